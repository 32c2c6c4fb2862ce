#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/net/mac.h"

// Small header parsers for captured frames. Each takes the bytes that were
// really captured and never reads past them: a header that does not fit is
// absent (nullopt), not guessed.
namespace core::dissect {

using Bytes = std::span<const uint8_t>;

constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_ARP = 0x0806;
constexpr uint16_t ETHERTYPE_VLAN = 0x8100;
constexpr uint16_t ETHERTYPE_QINQ = 0x88A8;      // 802.1ad service tag
constexpr uint16_t ETHERTYPE_QINQ_OLD = 0x9100;  // before 802.1ad had a number
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;

constexpr uint8_t IPPROTO_ICMP_ = 1;
constexpr uint8_t IPPROTO_TCP_ = 6;
constexpr uint8_t IPPROTO_UDP_ = 17;
constexpr uint8_t IPPROTO_ICMPV6_ = 58;

struct Ethernet {
    net::Mac destination{};
    net::Mac source{};
    uint16_t ethertype = 0;  // after any 802.1Q / 802.1ad tags
    bool truncated = false;  // a tag cut by the capture: `ethertype` is still the tag's
    Bytes payload;
};

struct Ipv4 {
    uint8_t ihl_bytes = 0;  // header length in bytes
    uint16_t total_length = 0;
    uint16_t fragment_offset = 0;  // in 8-byte units
    uint8_t protocol = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    Bytes payload;  // what was captured after the header, cut to total_length
};

using Ipv6Address = std::array<uint8_t, 16>;

struct Ipv6 {
    Ipv6Address source{};
    Ipv6Address destination{};
    uint8_t next_header = 0;  // the upper-layer protocol after the extension headers
    bool first_fragment = true;
    bool truncated = false;  // an extension header cut: next_header is 59, no payload
    Bytes payload;
};

// An ARP message; the addresses are as long as the message says.
struct Arp {
    uint16_t hardware_type = 0;
    uint16_t protocol_type = 0;
    uint16_t operation = 0;
    Bytes sender_hardware;
    Bytes sender_protocol;
    Bytes target_hardware;
    Bytes target_protocol;
};

struct Tcp {
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
    uint16_t flags = 0;  // 9 bits: FIN (bit 0) ... NS (bit 8)
};

struct Udp {
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
};

struct Icmp {
    uint8_t type = 0;
    uint8_t code = 0;
    Bytes rest;  // the bytes after type and code
};

// Where the network layer of a captured frame starts, by the capture's link
// type (Ethernet, Linux cooked, raw IP, BSD/Npcap loopback). `ethernet` only
// for Ethernet frames.
struct LinkFrame {
    std::optional<Ethernet> ethernet;
    uint16_t ethertype = 0;  // 0 when the link layer is unknown or cut
    // The link header (or a tag in it) was cut, or raw IP carries no IP version.
    bool truncated = false;
    // Linux cooked headers: the sender's Ethernet address when the header
    // holds one, and (cooked v2) the interface index; 0 when unknown.
    std::optional<net::Mac> cooked_source;
    uint32_t interface_index = 0;
    Bytes network;
};
// Loopback: a 4-byte address family before the datagram, in the capturing
// host's byte order (NULL) or in network order (LOOP).
constexpr int LINKTYPE_NULL = 0;
constexpr int LINKTYPE_ETHERNET = 1;
constexpr int LINKTYPE_RAW_BSD = 12;
constexpr int LINKTYPE_RAW_OPENBSD = 14;
constexpr int LINKTYPE_RAW = 101;
constexpr int LINKTYPE_LOOP = 108;
constexpr int LINKTYPE_LINUX_SLL = 113;
constexpr int LINKTYPE_LINUX_SLL2 = 276;
LinkFrame parse_link(int linktype, Bytes frame);

std::optional<Ethernet> parse_ethernet(Bytes frame);
// Linux "cooked" captures (the "any" device): the protocol, the sender's
// address when it is an Ethernet one, no destination; the second version
// also names the interface.
struct Cooked {
    uint16_t ethertype = 0;  // after any 802.1Q / 802.1ad tags
    bool truncated = false;  // a tag cut by the capture
    std::optional<net::Mac> source;
    uint32_t interface_index = 0;  // 0 in the first version
    Bytes payload;
};
std::optional<Cooked> parse_linux_sll(Bytes frame);
std::optional<Cooked> parse_linux_sll2(Bytes frame);
std::optional<Ipv4> parse_ipv4(Bytes packet);
std::optional<Ipv6> parse_ipv6(Bytes packet);
std::optional<Tcp> parse_tcp(Bytes segment);
std::optional<Udp> parse_udp(Bytes datagram);
std::optional<Icmp> parse_icmp(Bytes message);
std::optional<Arp> parse_arp(Bytes message);

// RFC 5952 text: lower case, the longest run of two or more zero groups as
// "::" (the first of equal runs), an IPv4-mapped address with a dotted tail.
std::string ipv6_text(const Ipv6Address& address);

std::string hex_text(Bytes bytes, size_t max_bytes);  // lower case, at most max_bytes bytes

}  // namespace core::dissect
