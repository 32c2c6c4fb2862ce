#include "core/net/packet_dissect.h"

#include <algorithm>

namespace core::dissect {

LinkFrame parse_link(int linktype, Bytes frame) {
    LinkFrame out;
    if (linktype == LINKTYPE_ETHERNET || linktype == LINKTYPE_LINUX_SLL) {
        auto link = linktype == LINKTYPE_ETHERNET ? parse_ethernet(frame) : parse_linux_sll(frame);
        if (!link) return out;
        out.ethertype = link->ethertype;
        out.network = link->payload;
        if (linktype == LINKTYPE_ETHERNET) out.ethernet = link;
    } else if ((linktype == LINKTYPE_RAW || linktype == LINKTYPE_RAW_BSD) && !frame.empty()) {
        int version = frame[0] >> 4;
        out.ethertype = version == 4 ? ETHERTYPE_IPV4 : version == 6 ? ETHERTYPE_IPV6 : 0;
        out.network = frame;
    }
    return out;
}

std::optional<Ethernet> parse_ethernet(Bytes frame) {
    if (frame.size() < 14) return std::nullopt;
    Ethernet eth;
    std::copy_n(frame.data(), 6, eth.destination.begin());
    std::copy_n(frame.data() + 6, 6, eth.source.begin());
    size_t offset = 12;
    eth.ethertype = be16(frame.data() + offset);
    // 802.1Q / QinQ tags sit between the addresses and the real type.
    while ((eth.ethertype == ETHERTYPE_VLAN || eth.ethertype == 0x88A8) &&
           frame.size() >= offset + 6) {
        offset += 4;
        eth.ethertype = be16(frame.data() + offset);
    }
    eth.payload = frame.subspan(offset + 2);
    return eth;
}

std::optional<Ethernet> parse_linux_sll(Bytes frame) {
    if (frame.size() < 16) return std::nullopt;
    Ethernet sll;
    sll.ethertype = be16(frame.data() + 14);
    sll.payload = frame.subspan(16);
    return sll;
}

std::optional<Ipv4> parse_ipv4(Bytes packet) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4) return std::nullopt;
    Ipv4 ip;
    ip.ihl_bytes = uint8_t((packet[0] & 0x0F) * 4);
    if (ip.ihl_bytes < 20 || packet.size() < ip.ihl_bytes) return std::nullopt;
    ip.total_length = be16(packet.data() + 2);
    ip.fragment_offset = be16(packet.data() + 6) & 0x1FFF;
    ip.protocol = packet[9];
    ip.source = be32(packet.data() + 12);
    ip.destination = be32(packet.data() + 16);
    // Ethernet pads short frames: the payload ends where the datagram says,
    // unless the capture holds less.
    size_t end = packet.size();
    if (ip.total_length >= ip.ihl_bytes && ip.total_length < end) end = ip.total_length;
    ip.payload = packet.subspan(ip.ihl_bytes, end - ip.ihl_bytes);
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
    if (packet.size() < 40 || (packet[0] >> 4) != 6) return std::nullopt;
    Ipv6 ip;
    ip.next_header = packet[6];
    size_t end = std::min(packet.size(), size_t(40) + be16(packet.data() + 4));
    size_t offset = 40;
    // Walk the extension headers that carry a length field to the upper layer.
    for (int hops = 0; hops < 8; ++hops) {
        uint8_t nh = ip.next_header;
        if (nh == 0 || nh == 43 || nh == 60) {  // hop-by-hop, routing, destination options
            if (end < offset + 8) return truncated(ip);
            ip.next_header = packet[offset];
            offset += (size_t(packet[offset + 1]) + 1) * 8;
        } else if (nh == 44) {  // fragment
            if (end < offset + 8) return truncated(ip);
            ip.next_header = packet[offset];
            if ((be16(packet.data() + offset + 2) & 0xFFF8) != 0) ip.first_fragment = false;
            offset += 8;
        } else {
            break;
        }
        if (offset > end) return truncated(ip);
    }
    ip.payload = packet.subspan(offset, end - offset);
    return ip;
}

std::optional<Tcp> parse_tcp(Bytes segment) {
    if (segment.size() < 20) return std::nullopt;
    Tcp tcp;
    tcp.source_port = be16(segment.data());
    tcp.destination_port = be16(segment.data() + 2);
    tcp.flags = uint16_t(((segment[12] & 0x01) << 8) | segment[13]);
    return tcp;
}

std::optional<Udp> parse_udp(Bytes datagram) {
    if (datagram.size() < 8) return std::nullopt;
    return Udp{be16(datagram.data()), be16(datagram.data() + 2)};
}

std::optional<Icmp> parse_icmp(Bytes message) {
    if (message.size() < 4) return std::nullopt;
    return Icmp{message[0], message[1], message.subspan(2)};
}

std::string mac_text(const Mac& mac) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i) out += ':';
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 15];
    }
    return out;
}

std::string hex_text(Bytes bytes, size_t max_bytes) {
    static const char* digits = "0123456789abcdef";
    size_t n = std::min(bytes.size(), max_bytes);
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

uint16_t internet_checksum(Bytes bytes, uint32_t seed) {
    uint32_t sum = seed;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += be16(bytes.data() + i);
    if (i < bytes.size()) sum += uint32_t(bytes[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

}  // namespace core::dissect
