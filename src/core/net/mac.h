#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/bytes.h"

// One Ethernet hardware address, as every part of the program holds it.
namespace core::net {

using Mac = std::array<uint8_t, 6>;

// Discovered hosts and the switch's table show "00:1A:2B:3C:4D:5E"; captured
// frames show "aa:bb:cc:dd:ee:ff", as capture tools print them.
enum class MacCase { upper, lower };

std::string mac_text(const Mac& mac, MacCase letters);

// The next six bytes as an address; nothing when fewer are left.
std::optional<Mac> read_mac(ByteReader& in);

// An address as the systems and devices we read print it, in either case:
// "0011.2233.4455" (Cisco), "00:11:22:33:44:55" (neighbour tables, capture
// tools) and "00-11-22-33-44-55" (Windows). The whole text must be the
// address; anything else gives nothing.
std::optional<Mac> parse_mac(std::string_view text);

// The first bytes of an address, as vendor lists write a block of them:
// "00:1A:2B", "00-1A-2B-3C", "001A.2B3C.4D5E", "001a2b". Hexadecimal digits in
// whole bytes, one to six of them, with ':', '-' and '.' passed over wherever
// they stand. The bytes not given are zero.
struct MacPrefix {
    Mac mac{};
    size_t bytes = 0;
};
std::optional<MacPrefix> parse_mac_prefix(std::string_view text);

}  // namespace core::net
