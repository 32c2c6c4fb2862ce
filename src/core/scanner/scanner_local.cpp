#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>

#include "core/base/process.h"
#include "core/base/text.h"
#include "core/net/netif.h"
#include "core/net/pcap_api.h"
#include "core/scanner.h"
#include "core/scanner/vendor.h"

namespace core::scanner {

bool PACKET_DRIVER_AVAILABLE = core::pcap::api() != nullptr;
bool VENDOR_DB_AVAILABLE = core::vendor::available();

namespace {

const std::regex kDottedQuad(R"(\d+\.\d+\.\d+\.\d+)");

}  // namespace

std::vector<InterfaceInfo> get_local_interfaces() {
    std::vector<InterfaceInfo> out;
    for (const auto& iface : netif::list()) {
        if (!iface.has_link_state || !iface.up) continue;
        for (const auto& addr : iface.addresses) {
            if (!addr.ipv4 || addr.address.rfind("127.", 0) == 0) continue;
            out.push_back(
                {iface.name, addr.address, addr.netmask.empty() ? "255.255.255.0" : addr.netmask});
        }
    }
    return out;
}

std::string ip_to_network(const std::string& ip, const std::string& netmask) {
    if (const auto net = ip::parse_network(ip + "/" + netmask); net && ip::is_ipv4(netmask))
        return ip::ipv4_text(net->address) + "/" + std::to_string(net->prefix);
    std::string first_three;
    std::istringstream parts(ip);
    std::string part;
    for (int i = 0; i < 3 && std::getline(parts, part, '.'); ++i)
        first_three += (i ? "." : "") + part;
    return first_three + ".0/24";
}

std::optional<std::string> parse_gateway_ipconfig(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Default Gateway") == std::string::npos &&
            line.find("Puerta de enlace") == std::string::npos)
            continue;
        std::smatch m;
        if (std::regex_search(line, m, kDottedQuad)) return m.str();
    }
    return std::nullopt;
}

std::optional<std::string> parse_gateway_ip_route(const std::string& output) {
    static const std::regex route(R"(default via (\d+\.\d+\.\d+\.\d+))");
    std::smatch m;
    if (std::regex_search(output, m, route)) return m.str(1);
    return std::nullopt;
}

std::optional<std::string> get_gateway() {
    using namespace std::chrono_literals;
#ifdef _WIN32
    const std::vector<std::string> argv = {"ipconfig"};
    auto* parse = &parse_gateway_ipconfig;
#else
    const std::vector<std::string> argv = {"ip", "route"};
    auto* parse = &parse_gateway_ip_route;
#endif
    const auto r = proc::run(argv, 30s);
    if (!r.started || r.timed_out) return std::nullopt;
    return parse(text::decode(r.out));
}

}  // namespace core::scanner
