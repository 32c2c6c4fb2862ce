#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/net/mac.h"

// The system's IPv4 neighbour table (the ARP cache), read directly: no child
// process and no name look-up stand between a pinged host and its MAC.
namespace core::net {

// The hardware address the table holds for `address` (host order), when the
// entry is resolved; nothing for a missing, incomplete or failed entry.
// neighbors_linux.cpp reads the kernel's table, neighbors_win.cpp asks
// GetIpNetTable2.
std::optional<Mac> neighbor_mac(uint32_t address);

// The resolved entry for `address` in the text of Linux's /proc/net/arp.
std::optional<Mac> parse_proc_net_arp(std::string_view text, uint32_t address);

// One resolved entry of the table.
struct Neighbor {
    uint32_t address = 0;  // host order
    Mac mac{};

    bool operator==(const Neighbor&) const = default;
};

// Every resolved entry of the table, as it stands: read, never refreshed by
// asking anyone. Empty when the table cannot be read.
std::vector<Neighbor> neighbor_table();

// The resolved entries in the text of Linux's /proc/net/arp, in its order.
std::vector<Neighbor> parse_proc_net_arp_all(std::string_view text);

}  // namespace core::net
