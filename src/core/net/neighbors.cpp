#include <cstdlib>
#include <string>

#include "core/base/ipaddr.h"
#include "core/base/text.h"
#include "core/net/neighbors.h"

namespace core::net {

std::vector<Neighbor> parse_proc_net_arp_all(std::string_view text) {
    // Kernel flag ATF_COM: the entry holds a resolved address.
    constexpr unsigned long kComplete = 0x2;
    constexpr Mac kNone{};
    std::vector<Neighbor> out;
    bool header = true;
    for (std::string_view line : text::lines(text)) {
        if (header) {  // "IP address  HW type  Flags  HW address  Mask  Device"
            header = false;
            continue;
        }
        const auto ip_field = text::next_field(line, text::kBlanks);
        text::next_field(line, text::kBlanks);  // hardware type
        const std::string flags(text::next_field(line, text::kBlanks));
        const auto mac_field = text::next_field(line, text::kBlanks);
        const auto address = ip::parse_ipv4(ip_field);
        if (!address) continue;
        char* flags_end = nullptr;
        const unsigned long f = std::strtoul(flags.c_str(), &flags_end, 16);
        if (flags.empty() || *flags_end != '\0' || !(f & kComplete)) continue;
        const auto mac = parse_mac(mac_field);
        if (mac && *mac != kNone) out.push_back({*address, *mac});
    }
    return out;
}

std::optional<Mac> parse_proc_net_arp(std::string_view text, uint32_t address) {
    for (const Neighbor& n : parse_proc_net_arp_all(text))
        if (n.address == address) return n.mac;
    return std::nullopt;
}

}  // namespace core::net
