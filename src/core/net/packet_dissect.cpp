#include "core/net/packet_dissect.h"

#include <algorithm>

#include "core/net/bytes.h"

namespace core::dissect {

using net::ByteReader;

namespace {

bool is_tag(uint16_t type) {
    return type == ETHERTYPE_VLAN || type == ETHERTYPE_QINQ || type == ETHERTYPE_QINQ_OLD;
}

// 802.1Q / 802.1ad tags sit before the real type: reads through them. A tag
// cut by the capture stops the walk there and says so; `type` stays the tag's.
bool read_tags(ByteReader& in, uint16_t& type) {
    while (is_tag(type)) {
        ByteReader tag = in;
        if (!tag.skip(2)) return false;  // priority and VLAN id
        const auto inner = tag.u16();
        if (!inner) return false;
        type = *inner;
        in = tag;
    }
    return true;
}

// The cooked headers' address field: an Ethernet address when the hardware
// type (ARPHRD_ETHER, 1) and the length say so.
std::optional<net::Mac> cooked_address(uint16_t hardware_type, uint8_t length, Bytes address) {
    if (hardware_type != 1 || length != 6) return std::nullopt;
    ByteReader in(address);
    return net::read_mac(in);
}

std::optional<Cooked> cooked_rest(ByteReader& in, Cooked cooked) {
    cooked.truncated = !read_tags(in, cooked.ethertype);
    cooked.payload = in.rest();
    return cooked;
}

// The loopback header's address family, as an Ethernet type: AF_INET is 2
// everywhere, AF_INET6 differs by system (24 on NetBSD, OpenBSD and Npcap, 28
// on FreeBSD and DragonFly, 30 on Darwin). 0 for any other family.
uint16_t loopback_ethertype(uint32_t family) {
    switch (family) {
        case 2:
            return ETHERTYPE_IPV4;
        case 24:
        case 28:
        case 30:
            return ETHERTYPE_IPV6;
        default:
            return 0;
    }
}

// NULL writes the family in the capturing host's order, which a file does not
// record: the families are small numbers, so a value whose low half is empty
// and high half is not was written the other way round. LOOP is big-endian,
// but gets the same tolerance.
LinkFrame parse_loopback(int linktype, Bytes frame) {
    LinkFrame out;
    ByteReader in(frame);
    const auto header = in.bytes(4);
    if (!header) {
        out.truncated = true;
        return out;
    }
    const auto& b = *header;
    const uint32_t big = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    const uint32_t little =
        uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    uint32_t family = linktype == LINKTYPE_LOOP ? big : little;
    if ((family & 0xFFFF) == 0 && (family >> 16) != 0)
        family = linktype == LINKTYPE_LOOP ? little : big;
    out.ethertype = loopback_ethertype(family);
    out.network = in.rest();
    return out;
}

}  // namespace

LinkFrame parse_link(int linktype, Bytes frame) {
    LinkFrame out;
    if (linktype == LINKTYPE_ETHERNET) {
        auto link = parse_ethernet(frame);
        if (!link) {
            out.truncated = true;
            return out;
        }
        out.ethertype = link->ethertype;
        out.truncated = link->truncated;
        out.network = link->payload;
        out.ethernet = link;
    } else if (linktype == LINKTYPE_LINUX_SLL || linktype == LINKTYPE_LINUX_SLL2) {
        auto link =
            linktype == LINKTYPE_LINUX_SLL ? parse_linux_sll(frame) : parse_linux_sll2(frame);
        if (!link) {
            out.truncated = true;
            return out;
        }
        out.ethertype = link->ethertype;
        out.truncated = link->truncated;
        out.cooked_source = link->source;
        out.interface_index = link->interface_index;
        out.network = link->payload;
    } else if (linktype == LINKTYPE_RAW || linktype == LINKTYPE_RAW_BSD ||
               linktype == LINKTYPE_RAW_OPENBSD) {
        ByteReader in(frame);
        const auto first = in.u8();
        const int version = first ? *first >> 4 : 0;
        out.ethertype = version == 4 ? ETHERTYPE_IPV4 : version == 6 ? ETHERTYPE_IPV6 : 0;
        out.truncated = out.ethertype == 0;
        out.network = frame;
    } else if (linktype == LINKTYPE_NULL || linktype == LINKTYPE_LOOP) {
        out = parse_loopback(linktype, frame);
    }
    return out;
}

std::optional<Ethernet> parse_ethernet(Bytes frame) {
    ByteReader in(frame);
    const auto destination = net::read_mac(in);
    const auto source = net::read_mac(in);
    const auto type = in.u16();
    if (!destination || !source || !type) return std::nullopt;
    Ethernet eth;
    eth.destination = *destination;
    eth.source = *source;
    eth.ethertype = *type;
    eth.truncated = !read_tags(in, eth.ethertype);
    eth.payload = in.rest();
    return eth;
}

std::optional<Cooked> parse_linux_sll(Bytes frame) {
    // packet type, hardware type, address length, 8 bytes of address, protocol
    ByteReader in(frame);
    const bool packet_type = in.skip(2);
    const auto hardware_type = in.u16();
    const auto length = in.u16();
    const auto address = in.bytes(8);
    const auto type = in.u16();
    if (!packet_type || !hardware_type || !length || !address || !type) return std::nullopt;
    Cooked sll;
    sll.ethertype = *type;
    sll.source =
        cooked_address(*hardware_type, uint8_t(std::min<uint16_t>(*length, 255)), *address);
    return cooked_rest(in, sll);
}

std::optional<Cooked> parse_linux_sll2(Bytes frame) {
    // protocol, reserved, interface index, hardware type, packet type,
    // address length, 8 bytes of address
    ByteReader in(frame);
    const auto type = in.u16();
    const bool reserved = in.skip(2);
    const auto index = in.u32();
    const auto hardware_type = in.u16();
    const bool packet_type = in.skip(1);
    const auto length = in.u8();
    const auto address = in.bytes(8);
    if (!type || !reserved || !index || !hardware_type || !packet_type || !length || !address)
        return std::nullopt;
    Cooked sll;
    sll.ethertype = *type;
    sll.interface_index = *index;
    sll.source = cooked_address(*hardware_type, *length, *address);
    return cooked_rest(in, sll);
}

std::optional<Ipv4> parse_ipv4(Bytes packet) {
    ByteReader in(packet);
    const auto version_ihl = in.u8();
    const bool tos = in.skip(1);
    const auto total_length = in.u16();
    const bool id = in.skip(2);
    const auto fragment = in.u16();
    const bool ttl = in.skip(1);
    const auto protocol = in.u8();
    const bool checksum = in.skip(2);
    const auto source = in.u32();
    const auto destination = in.u32();
    if (!version_ihl || !tos || !total_length || !id || !fragment || !ttl || !protocol ||
        !checksum || !source || !destination || (*version_ihl >> 4) != 4)
        return std::nullopt;
    Ipv4 ip;
    ip.ihl_bytes = uint8_t((*version_ihl & 0x0F) * 4);
    if (ip.ihl_bytes < 20 || !in.seek(ip.ihl_bytes)) return std::nullopt;
    ip.total_length = *total_length;
    ip.fragment_offset = *fragment & 0x1FFF;
    ip.protocol = *protocol;
    ip.source = *source;
    ip.destination = *destination;
    // Ethernet pads short frames: the payload ends where the datagram says,
    // unless the capture holds less.
    size_t length = in.remaining();
    if (ip.total_length >= ip.ihl_bytes && ip.total_length < packet.size())
        length = ip.total_length - ip.ihl_bytes;
    const auto payload = in.bytes(length);
    if (!payload) return std::nullopt;
    ip.payload = *payload;
    return ip;
}

namespace {
// An extension header cut by the capture: the upper layer is not there.
Ipv6 truncated(Ipv6 ip) {
    ip.next_header = 59;  // "no next header"
    ip.truncated = true;
    ip.payload = {};
    return ip;
}

Ipv6Address read_ipv6_address(Bytes sixteen) {
    Ipv6Address a{};
    std::copy(sixteen.begin(), sixteen.end(), a.begin());
    return a;
}
}  // namespace

std::optional<Ipv6> parse_ipv6(Bytes packet) {
    ByteReader in(packet);
    const auto version = in.u8();
    const bool flow = in.skip(3);
    const auto payload_length = in.u16();
    const auto next_header = in.u8();
    const bool hop_limit = in.skip(1);
    const auto source = in.bytes(16);
    const auto destination = in.bytes(16);
    if (!version || !flow || !payload_length || !next_header || !hop_limit || !source ||
        !destination || (*version >> 4) != 6)
        return std::nullopt;
    Ipv6 ip;
    ip.source = read_ipv6_address(*source);
    ip.destination = read_ipv6_address(*destination);
    ip.next_header = *next_header;
    // The datagram ends where its header says, unless the capture holds less
    // (a zero length is a jumbogram's: its length sits in an option).
    const auto after_header = in.rest();
    const size_t length = *payload_length == 0 ? after_header.size() : *payload_length;
    ByteReader body(after_header.first(std::min(after_header.size(), length)));
    // Walk the extension headers that carry a length field to the upper layer.
    for (int hops = 0; hops < 8; ++hops) {
        const uint8_t nh = ip.next_header;
        // hop-by-hop, routing, destination options, mobility, HIP, shim6
        if (nh == 0 || nh == 43 || nh == 60 || nh == 135 || nh == 139 || nh == 140) {
            if (body.remaining() < 8) return truncated(ip);
            const auto next = body.u8();
            const auto units = body.u8();  // in 8 bytes, the first 8 not counted
            if (!next || !units || !body.skip((size_t(*units) + 1) * 8 - 2)) return truncated(ip);
            ip.next_header = *next;
        } else if (nh == 51) {  // authentication header: its length is in 4 bytes, less 2
            const auto next = body.u8();
            const auto units = body.u8();
            if (!next || !units || !body.skip((size_t(*units) + 2) * 4 - 2)) return truncated(ip);
            ip.next_header = *next;
        } else if (nh == 44) {  // fragment
            const auto header = body.bytes(8);
            if (!header) return truncated(ip);
            ByteReader fragment(*header);
            const auto next = fragment.u8();
            const bool reserved = fragment.skip(1);
            const auto offset = fragment.u16();
            if (!next || !reserved || !offset) return truncated(ip);
            ip.next_header = *next;
            if ((*offset & 0xFFF8) != 0) ip.first_fragment = false;
        } else {
            break;
        }
    }
    ip.payload = body.rest();
    return ip;
}

std::optional<Tcp> parse_tcp(Bytes segment) {
    ByteReader in(segment);
    const auto source_port = in.u16();
    const auto destination_port = in.u16();
    const bool numbers = in.skip(8);  // sequence and acknowledgement
    const auto offset_ns = in.u8();
    const auto flags = in.u8();
    const bool rest_of_header = in.skip(6);  // window, checksum, urgent pointer
    if (!source_port || !destination_port || !numbers || !offset_ns || !flags || !rest_of_header)
        return std::nullopt;
    Tcp tcp;
    tcp.source_port = *source_port;
    tcp.destination_port = *destination_port;
    tcp.flags = uint16_t(((*offset_ns & 0x01) << 8) | *flags);
    return tcp;
}

std::optional<Udp> parse_udp(Bytes datagram) {
    ByteReader in(datagram);
    const auto source_port = in.u16();
    const auto destination_port = in.u16();
    const bool rest_of_header = in.skip(4);  // length, checksum
    if (!source_port || !destination_port || !rest_of_header) return std::nullopt;
    return Udp{*source_port, *destination_port};
}

std::optional<Icmp> parse_icmp(Bytes message) {
    ByteReader in(message);
    const auto type = in.u8();
    const auto code = in.u8();
    const auto rest = in.rest();
    if (!type || !code || rest.size() < 2) return std::nullopt;  // no room for the checksum
    return Icmp{*type, *code, rest};
}

std::optional<Arp> parse_arp(Bytes message) {
    ByteReader in(message);
    const auto hardware_type = in.u16();
    const auto protocol_type = in.u16();
    const auto hardware_length = in.u8();
    const auto protocol_length = in.u8();
    const auto operation = in.u16();
    if (!hardware_type || !protocol_type || !hardware_length || !protocol_length || !operation)
        return std::nullopt;
    const auto sha = in.bytes(*hardware_length);
    const auto spa = in.bytes(*protocol_length);
    const auto tha = in.bytes(*hardware_length);
    const auto tpa = in.bytes(*protocol_length);
    if (!sha || !spa || !tha || !tpa) return std::nullopt;
    return Arp{*hardware_type, *protocol_type, *operation, *sha, *spa, *tha, *tpa};
}

std::string ipv6_text(const Ipv6Address& a) {
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = uint16_t((a[2 * i] << 8) | a[2 * i + 1]);
    // The longest run of zero groups, at least two long, becomes "::".
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > best_length) best = i, best_length = j - i;
        i = j;
    }
    // ::ffff:a.b.c.d keeps its IPv4 part readable.
    const bool mapped = best == 0 && best_length == 5 && groups[5] == 0xFFFF;
    std::string out;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < (mapped ? 6 : 8); ++i) {
        if (i == best) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int nibble = (groups[i] >> shift) & 15;
            if (nibble || started || shift == 0) {
                out += digits[nibble];
                started = true;
            }
        }
    }
    if (mapped) {
        out += ':';
        for (int i = 12; i < 16; ++i) {
            if (i > 12) out += '.';
            out += std::to_string(a[i]);
        }
    }
    return out;
}

std::string hex_text(Bytes bytes, size_t max_bytes) {
    static const char* digits = "0123456789abcdef";
    const Bytes shown = bytes.first(std::min(bytes.size(), max_bytes));
    std::string out(shown.size() * 2, '\0');
    for (size_t i = 0; i < shown.size(); ++i) {
        out[2 * i] = digits[shown[i] >> 4];
        out[2 * i + 1] = digits[shown[i] & 15];
    }
    return out;
}

}  // namespace core::dissect
