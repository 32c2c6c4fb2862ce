#include <cstdlib>
#include <string>

#include "core/base/ipaddr.h"
#include "core/net/neighbors.h"

namespace core::net {
namespace {

// "aa:bb:cc:dd:ee:ff" exactly.
std::optional<Mac> parse_colon_mac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    Mac mac{};
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
        const std::string pair(text.substr(i * 3, 2));
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2 || pair[0] == '+' || pair[0] == '-') return std::nullopt;
        mac[i] = uint8_t(v);
    }
    return mac;
}

std::string_view next_field(std::string_view line, size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const size_t from = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    return line.substr(from, pos - from);
}

}  // namespace

std::optional<Mac> parse_proc_net_arp(std::string_view text, uint32_t address) {
    // Kernel flag ATF_COM: the entry holds a resolved address.
    constexpr unsigned long kComplete = 0x2;
    constexpr Mac kNone{};
    size_t start = 0;
    bool header = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (header) {  // "IP address  HW type  Flags  HW address  Mask  Device"
            header = false;
            continue;
        }
        size_t pos = 0;
        const auto ip_field = next_field(line, pos);
        next_field(line, pos);  // hardware type
        const std::string flags(next_field(line, pos));
        const auto mac_field = next_field(line, pos);
        if (ip::parse_ipv4(ip_field) != address) continue;
        char* flags_end = nullptr;
        const unsigned long f = std::strtoul(flags.c_str(), &flags_end, 16);
        if (flags.empty() || *flags_end != '\0' || !(f & kComplete)) continue;
        const auto mac = parse_colon_mac(mac_field);
        if (mac && *mac != kNone) return mac;
    }
    return std::nullopt;
}

}  // namespace core::net
