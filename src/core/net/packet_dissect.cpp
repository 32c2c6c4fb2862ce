#include "core/net/packet_dissect.h"

#include <algorithm>

#include "core/net/bytes.h"

namespace core::dissect {

using net::ByteReader;

LinkFrame parse_link(int linktype, Bytes frame) {
    LinkFrame out;
    if (linktype == LINKTYPE_ETHERNET || linktype == LINKTYPE_LINUX_SLL) {
        auto link = linktype == LINKTYPE_ETHERNET ? parse_ethernet(frame) : parse_linux_sll(frame);
        if (!link) return out;
        out.ethertype = link->ethertype;
        out.network = link->payload;
        if (linktype == LINKTYPE_ETHERNET) out.ethernet = link;
    } else if (linktype == LINKTYPE_RAW || linktype == LINKTYPE_RAW_BSD) {
        ByteReader in(frame);
        if (const auto first = in.u8()) {
            const int version = *first >> 4;
            out.ethertype = version == 4 ? ETHERTYPE_IPV4 : version == 6 ? ETHERTYPE_IPV6 : 0;
            out.network = frame;
        }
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
    // 802.1Q / QinQ tags sit between the addresses and the real type; a tag
    // cut by the capture is left as the payload.
    while (eth.ethertype == ETHERTYPE_VLAN || eth.ethertype == 0x88A8) {
        ByteReader tag = in;
        if (!tag.skip(2)) break;  // priority and VLAN id
        const auto inner = tag.u16();
        if (!inner) break;
        eth.ethertype = *inner;
        in = tag;
    }
    eth.payload = in.rest();
    return eth;
}

std::optional<Ethernet> parse_linux_sll(Bytes frame) {
    ByteReader in(frame);
    if (!in.skip(14)) return std::nullopt;  // packet type, address type and address
    const auto type = in.u16();
    if (!type) return std::nullopt;
    Ethernet sll;
    sll.ethertype = *type;
    sll.payload = in.rest();
    return sll;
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
    ip.payload = {};
    return ip;
}
}  // namespace

std::optional<Ipv6> parse_ipv6(Bytes packet) {
    ByteReader in(packet);
    const auto version = in.u8();
    const bool flow = in.skip(3);
    const auto payload_length = in.u16();
    const auto next_header = in.u8();
    const bool rest_of_header = in.skip(1 + 32);  // hop limit, addresses
    if (!version || !flow || !payload_length || !next_header || !rest_of_header ||
        (*version >> 4) != 6)
        return std::nullopt;
    Ipv6 ip;
    ip.next_header = *next_header;
    // The datagram ends where its header says, unless the capture holds less.
    const auto after_header = in.rest();
    ByteReader body(after_header.first(std::min(after_header.size(), size_t(*payload_length))));
    // Walk the extension headers that carry a length field to the upper layer.
    for (int hops = 0; hops < 8; ++hops) {
        const uint8_t nh = ip.next_header;
        if (nh == 0 || nh == 43 || nh == 60) {  // hop-by-hop, routing, destination options
            if (body.remaining() < 8) return truncated(ip);
            const auto next = body.u8();
            const auto units = body.u8();  // in 8 bytes, the first 8 not counted
            if (!next || !units || !body.skip((size_t(*units) + 1) * 8 - 2)) return truncated(ip);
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

std::string hex_text(Bytes bytes, size_t max_bytes) {
    static const char* digits = "0123456789abcdef";
    ByteReader in(bytes.first(std::min(bytes.size(), max_bytes)));
    std::string out;
    out.reserve(in.remaining() * 2);
    while (const auto b = in.u8()) {
        out += digits[*b >> 4];
        out += digits[*b & 15];
    }
    return out;
}

uint16_t internet_checksum(Bytes bytes, uint32_t seed) {
    uint32_t sum = seed;
    ByteReader in(bytes);
    while (const auto word = in.u16()) sum += *word;
    if (const auto odd = in.u8()) sum += uint32_t(*odd) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

}  // namespace core::dissect
