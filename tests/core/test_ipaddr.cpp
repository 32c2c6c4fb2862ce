#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/ipaddr.h"

namespace {

TEST(IpAddr, AddressText) {
    struct Case {
        const char* text;
        bool ipv4;
        bool ipv6;
    };
    const Case cases[] = {
        {"10.1.2.3", true, false},
        {"0.0.0.0", true, false},
        {"255.255.255.255", true, false},
        {"010.1.2.3", false, false},  // leading zero: octal to some readers
        {"256.1.2.3", false, false},
        {"1.2.3", false, false},
        {"1.2.3.4.", false, false},
        {" 1.2.3.4", false, false},
        {"1.2.3.4/32", false, false},
        {"::", false, true},
        {"::1", false, true},
        {"fe80::1:2", false, true},
        {"2001:0DB8:0000:0000:0000:FF00:0042:8329", false, true},
        {"::ffff:10.1.2.3", false, true},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"1::2::3", false, false},
        {"fe80::1%3", false, false},  // zone index
        {"12345::", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::ip::is_ipv4(c.text), c.ipv4) << c.text;
        EXPECT_EQ(core::ip::is_ipv6(c.text), c.ipv6) << c.text;
    }
    EXPECT_EQ(core::ip::parse_ipv4("10.55.1.1"), 0x0A370101u);
    EXPECT_EQ(core::ip::ipv4_text(0x0A370101u), "10.55.1.1");
    EXPECT_EQ(core::ip::prefix_mask(0), 0u);
    EXPECT_EQ(core::ip::prefix_mask(20), 0xFFFFF000u);
    EXPECT_EQ(core::ip::prefix_mask(32), 0xFFFFFFFFu);
}

TEST(IpAddr, NetworksAndTheirHostAddresses) {
    struct Case {
        const char* text;
        bool valid;
        const char* first;
        size_t count;
    };
    const Case cases[] = {
        {"192.168.1.77/24", true, "192.168.1.1", 254},  // host bits allowed
        {"10.0.0.4/30", true, "10.0.0.5", 2},
        {"10.0.0.4/31", true, "10.0.0.4", 2},
        {"10.0.0.9", true, "10.0.0.9", 1},  // bare address: /32
        {"10.0.0.9/32", true, "10.0.0.9", 1},
        {" 10.0.0.0/16 ", true, "10.0.0.1", 65534},
        {"10.0.0.0/255.255.255.252", true, "10.0.0.1", 2},
        {"10.0.0.0/255.0.255.0", false, "", 0},  // mask not contiguous
        {"10.0.0.0/33", false, "", 0},
        {"10.0.0/24", false, "", 0},
        {"10.0.0.0/", false, "", 0},
        {"10.0.0.0/-1", false, "", 0},
        {"10.0.0.256", false, "", 0},
        {"bogus", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto net = core::ip::parse_network(c.text);
        ASSERT_EQ(net.has_value(), c.valid) << c.text;
        if (!net) continue;
        const auto hosts = core::ip::host_addresses(*net);
        ASSERT_EQ(hosts.size(), c.count) << c.text;
        EXPECT_EQ(core::ip::ipv4_text(hosts.front()), c.first) << c.text;
        EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end()));
    }
}

}  // namespace
