#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace core::net
