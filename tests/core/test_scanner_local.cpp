#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/scanner.h"

namespace {

TEST(ScannerLocal, IpToNetwork) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* network;
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.0/24"},
        {"10.0.0.5", "255.255.255.255", "10.0.0.5/32"},
        {"172.16.5.200", "255.255.240.0", "172.16.0.0/20"},
        {"169.254.3.4", "255.255.0.0", "169.254.0.0/16"},
        {"10.1.2.3", "0.0.0.0", "0.0.0.0/0"},
        {"10.1.2.3", "255.0.255.0", "10.1.2.0/24"},  // not contiguous: /24 fallback
        {"10.1.2.3", "bogus", "10.1.2.0/24"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::scanner::ip_to_network(c.ip, c.mask), c.network) << c.ip << " " << c.mask;
}

TEST(ScannerLocal, GatewayFromIpRoute) {
    EXPECT_EQ(core::scanner::parse_gateway_ip_route(
                  "10.9.0.0/24 dev eth1 proto kernel scope link src 10.9.0.2\n"
                  "default via 10.9.0.1 dev eth1 proto dhcp metric 100\n"
                  "default via 10.8.0.1 dev eth2\n"),
              "10.9.0.1");
    EXPECT_EQ(core::scanner::parse_gateway_ip_route("10.9.0.0/24 dev eth1\n"), std::nullopt);
    EXPECT_EQ(core::scanner::parse_gateway_ip_route("default dev tun0 scope link\n"), std::nullopt);
}

TEST(ScannerLocal, GatewayFromIpconfigInEnglishAndSpanish) {
    const std::string english =
        "Ethernet adapter Ethernet:\r\n"
        "   IPv4 Address. . . . . . . . . . . : 192.168.1.34\r\n"
        "   Default Gateway . . . . . . . . . : fe80::1%12\r\n"
        "                                       192.168.1.1\r\n"
        "Wireless LAN adapter Wi-Fi:\r\n"
        "   Default Gateway . . . . . . . . . : 10.0.0.1\r\n";
    // The IPv6-only line is passed over and its continuation is not read.
    EXPECT_EQ(core::scanner::parse_gateway_ipconfig(english), "10.0.0.1");
    const std::string spanish =
        "Adaptador de Ethernet Ethernet:\r\n"
        "   Puerta de enlace predeterminada . . . . . : 192.168.0.1\r\n";
    EXPECT_EQ(core::scanner::parse_gateway_ipconfig(spanish), "192.168.0.1");
    EXPECT_EQ(core::scanner::parse_gateway_ipconfig("   Standardgateway . . . : 192.168.0.1\r\n"),
              std::nullopt);
}

// Lines far longer than any tool prints, each read in one pass: no case may
// exhaust the stack, and what is found is a piece of the input.
TEST(ScannerLocal, GatewayParsersTakeLinesOfAnyLength) {
    const std::string blanks(50000, ' '), digits(50000, '7');
    const std::string long_address = std::string(50000, '1') + ".2.3.4";
    struct Case {
        const char* what;
        std::string output;
        std::optional<std::string> ip_route, ipconfig;
    };
    const Case cases[] = {
        {"blanks", blanks, std::nullopt, std::nullopt},
        {"digits", digits, std::nullopt, std::nullopt},
        {"dots", std::string(50000, '.'), std::nullopt, std::nullopt},
        {"digits after the keywords", "default via " + digits + "\nDefault Gateway " + digits,
         std::nullopt, std::nullopt},
        {"blanks before the address",
         "default via " + blanks +
             "10.9.0.9\ndefault via 10.9.0.1 dev eth1\n"
             "   Default Gateway . . . :" +
             blanks + "192.168.1.1\r\n",
         "10.9.0.1", "192.168.1.1"},
        {"an address of 50 000 digits",
         "default via " + long_address + " dev eth1\nPuerta de enlace . : " + long_address,
         long_address, long_address},
        {"dotted runs before the address",
         "Default Gateway " + std::string(30000, '1') + std::string(10000, '.') + " 10.0.0.1",
         std::nullopt, "10.0.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::scanner::parse_gateway_ip_route(c.output), c.ip_route) << c.what;
        EXPECT_EQ(core::scanner::parse_gateway_ipconfig(c.output), c.ipconfig) << c.what;
    }
}

TEST(ScannerLocal, InterfacesAreUpIpv4AndNotLoopback) {
    for (const auto& i : core::scanner::get_local_interfaces()) {
        EXPECT_FALSE(i.name.empty());
        EXPECT_NE(i.ip.rfind("127.", 0), 0u) << i.ip;
        EXPECT_EQ(i.ip.find(':'), std::string::npos) << i.ip;
        EXPECT_FALSE(i.netmask.empty());
    }
}

}  // namespace
