#include <chrono>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "core/base/platform.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/net/netif.h"
#include "core/net/pcap_api.h"
#include "core/scanner.h"
#include "core/scanner/vendor.h"

namespace core::scanner {

FacilityFlag PACKET_DRIVER_AVAILABLE{[] { return core::pcap::api() != nullptr; }};
FacilityFlag VENDOR_DB_AVAILABLE{[] { return core::vendor::available(); }};
bool ECHO_SOCKET_AVAILABLE = true;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the four dot-joined runs of digits that start `text`, 0 when
// it does not start with them. One pass: a line of any length is safe.
size_t dotted_quad_at(std::string_view text) {
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos == text.size() || text[pos] != '.') return 0;
            ++pos;
        }
        const size_t from = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        if (pos == from) return 0;
    }
    return pos;
}

// The first dotted quad anywhere in `text`. Only the start of a run of
// digits can begin one, so each run is tried once.
std::optional<std::string> find_dotted_quad(std::string_view text) {
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (!is_digit(text[pos]) || (pos > 0 && is_digit(text[pos - 1]))) continue;
        if (const size_t n = dotted_quad_at(text.substr(pos)))
            return std::string(text.substr(pos, n));
    }
    return std::nullopt;
}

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
    for (const std::string_view line : text::lines(output)) {
        if (line.find("Default Gateway") == std::string::npos &&
            line.find("Puerta de enlace") == std::string::npos)
            continue;
        if (auto found = find_dotted_quad(line)) return found;
    }
    return std::nullopt;
}

std::optional<std::string> parse_gateway_ip_route(const std::string& output) {
    constexpr std::string_view kDefault = "default via ";
    const std::string_view text = output;
    for (size_t at = text.find(kDefault); at != std::string_view::npos;
         at = text.find(kDefault, at + 1)) {
        const std::string_view rest = text.substr(at + kDefault.size());
        if (const size_t n = dotted_quad_at(rest)) return std::string(rest.substr(0, n));
    }
    return std::nullopt;
}

std::optional<std::string> get_gateway() {
    using namespace std::chrono_literals;
    const std::vector<std::string> argv =
        kOnWindows ? std::vector<std::string>{"ipconfig"} : std::vector<std::string>{"ip", "route"};
    auto* parse = kOnWindows ? &parse_gateway_ipconfig : &parse_gateway_ip_route;
    const auto r = proc::run(argv, 30s);
    if (!r.started || r.timed_out) return std::nullopt;
    return parse(text::decode(r.out));
}

}  // namespace core::scanner
