#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/capture.h"

// One captured frame, read two ways over the same walk of its headers:
// classify_frame for counting every packet (no allocation, no text), and
// describe_frame for the packets that become rows. Both agree on the counter
// key and on the two flags for every input.
//
// How the engine counts a frame (driver path):
//   ++stats[key]; ++stats["total"];
//   if (icmp_error) ++stats["icmp_errors"];
//   if (truncated)  ++stats["parse_errors"];
// A truncated frame is still a row and still counted under its key: the row
// shows what could be read before the cut.
namespace core::capture {

struct FrameClass {
    // The counter key, a string literal: "TCP", "UDP", "ICMP", "ICMPv6",
    // "ARP", "IP" (an IPv4 or IPv6 datagram whose upper layer has no name
    // here, or a later fragment) or "?" (no network layer we read).
    const char* key = "?";
    // ICMP destination unreachable or time exceeded, IPv4 (types 3, 11) or
    // IPv6 (types 1, 3): what the error counter counts.
    bool icmp_error = false;
    // A header the frame announces was cut by the capture or contradicts
    // itself (a length shorter than its own fixed part, an IP version that
    // is not the one announced): nothing after it is read.
    bool truncated = false;
    // The interface index the link header names (Linux cooked v2, the "any"
    // device's newer header); 0 when the header has none.
    uint32_t interface_index = 0;
};

struct FrameDescription {
    PacketInfo info;  // `time` is now; a file reader sets the frame's own
    bool icmp_error = false;
    bool truncated = false;
    uint32_t interface_index = 0;
};

// Link types as the capture facility names them: Ethernet (1), raw IP (12,
// 14, 101), Linux cooked (113), cooked v2 (276) and loopback (0 and 108, as
// BSD systems and Npcap's loopback adapter give it). Any other gives "?", as
// does a loopback frame of an address family other than IPv4 and IPv6.
FrameClass classify_frame(int linktype, std::span<const uint8_t> frame);
FrameDescription describe_frame(int linktype, std::span<const uint8_t> frame, uint32_t wire_length);

// The raw path's key for an IPv4 datagram's protocol: "TCP", "UDP", "ICMP",
// else the protocol number in decimal ("2" for IGMP). A string literal.
const char* raw_protocol_key(uint8_t protocol);

// ICMPv6 type names as rows show them.
std::string icmpv6_name(int type);

}  // namespace core::capture
