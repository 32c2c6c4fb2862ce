#include "core/capture/frame_info.h"

#include <algorithm>
#include <optional>

#include "core/base/ipaddr.h"
#include "core/net/bytes.h"
#include "core/net/mac.h"
#include "core/net/packet_dissect.h"

namespace core::capture {

namespace {

namespace d = core::dissect;

constexpr size_t kRawBytes = 32;  // the byte excerpt of a record

// Every header of one frame that could be read, and what it counts as. The
// one walk behind both the counting and the rows, so the two cannot differ.
struct Walk {
    d::LinkFrame link;
    FrameClass cls;
    std::optional<d::Ipv4> ipv4;
    std::optional<d::Ipv6> ipv6;
    std::optional<d::Arp> arp;
    std::optional<d::Tcp> tcp;
    std::optional<d::Udp> udp;
    std::optional<d::Icmp> icmp;
};

// The upper layer of a datagram's first (or only) fragment.
void walk_transport(Walk& w, uint8_t protocol, d::Bytes payload, bool v6) {
    if (protocol == d::IPPROTO_TCP_) {
        w.tcp = d::parse_tcp(payload);
        if (w.tcp) w.cls.key = "TCP";
        w.cls.truncated = !w.tcp;
    } else if (protocol == d::IPPROTO_UDP_) {
        w.udp = d::parse_udp(payload);
        if (w.udp) w.cls.key = "UDP";
        w.cls.truncated = !w.udp;
    } else if (protocol == (v6 ? d::IPPROTO_ICMPV6_ : d::IPPROTO_ICMP_)) {
        w.icmp = d::parse_icmp(payload);
        w.cls.truncated = !w.icmp;
        if (!w.icmp) return;
        w.cls.key = v6 ? "ICMPv6" : "ICMP";
        const uint8_t type = w.icmp->type;
        w.cls.icmp_error = v6 ? (type == 1 || type == 3) : (type == 3 || type == 11);
    }
}

Walk walk(int linktype, d::Bytes frame) {
    Walk w;
    w.link = d::parse_link(linktype, frame);
    w.cls.interface_index = w.link.interface_index;
    w.cls.truncated = w.link.truncated;
    if (w.link.truncated) return w;
    switch (w.link.ethertype) {
        case d::ETHERTYPE_IPV4:
            w.ipv4 = d::parse_ipv4(w.link.network);
            if (!w.ipv4) {
                w.cls.truncated = true;
                return w;
            }
            w.cls.key = "IP";
            // Only a datagram's first fragment carries its transport header.
            if (w.ipv4->fragment_offset == 0)
                walk_transport(w, w.ipv4->protocol, w.ipv4->payload, false);
            break;
        case d::ETHERTYPE_IPV6:
            w.ipv6 = d::parse_ipv6(w.link.network);
            if (!w.ipv6) {
                w.cls.truncated = true;
                return w;
            }
            w.cls.key = "IP";
            w.cls.truncated = w.ipv6->truncated;
            if (!w.ipv6->truncated && w.ipv6->first_fragment)
                walk_transport(w, w.ipv6->next_header, w.ipv6->payload, true);
            break;
        case d::ETHERTYPE_ARP:
            w.arp = d::parse_arp(w.link.network);
            if (w.arp) w.cls.key = "ARP";
            w.cls.truncated = !w.arp;
            break;
        default:
            break;
    }
    return w;
}

std::string tcp_flags(uint16_t flags) {
    static const char letters[] = "FSRPAUECN";
    std::string out = "Flags=";
    for (int bit = 0; bit < 9; ++bit)
        if (flags & (1u << bit)) out += letters[bit];
    return out;
}

// Hardware addresses as captured frames show them: lower-case pairs and colons.
std::string hardware_text(d::Bytes address) {
    static const char* digits = "0123456789abcdef";
    net::ByteReader in(address);
    std::string out;
    while (const auto b = in.u8()) {
        if (!out.empty()) out += ':';
        out += digits[*b >> 4];
        out += digits[*b & 15];
    }
    return out;
}

std::optional<std::string> arp_ipv4(const d::Arp& arp, d::Bytes address) {
    if (arp.protocol_type != d::ETHERTYPE_IPV4 || address.size() != 4) return std::nullopt;
    net::ByteReader in(address);
    return ip::ipv4_text(in.u32().value_or(0));
}

void describe_arp(PacketInfo& p, const d::Arp& arp) {
    const auto sender = arp_ipv4(arp, arp.sender_protocol);
    const auto target = arp_ipv4(arp, arp.target_protocol);
    if (sender) p.src_ip = *sender;
    if (target) p.dst_ip = *target;
    switch (arp.operation) {
        case 1:
            p.info = sender && target ? "¿Quién tiene " + *target + "? Dile a " + *sender
                                      : "Petición ARP";
            break;
        case 2:
            p.info = sender && !arp.sender_hardware.empty()
                         ? *sender + " está en " + hardware_text(arp.sender_hardware)
                         : "Respuesta ARP";
            break;
        case 3:
            p.info = "Petición RARP";
            break;
        case 4:
            p.info = "Respuesta RARP";
            break;
        default:
            p.info = "ARP, operación " + std::to_string(arp.operation);
            break;
    }
}

struct ProtocolKeys {
    char text[256][4] = {};
    constexpr ProtocolKeys() {
        for (int n = 0; n < 256; ++n) {
            int at = 0;
            if (n >= 100) text[n][at++] = char('0' + n / 100);
            if (n >= 10) text[n][at++] = char('0' + n / 10 % 10);
            text[n][at] = char('0' + n % 10);
        }
    }
};
constexpr ProtocolKeys kProtocolKeys;

}  // namespace

std::string icmpv6_name(int type) {
    switch (type) {
        case 1:
            return "Destino inalcanzable";
        case 2:
            return "Paquete demasiado grande";
        case 3:
            return "Tiempo excedido";
        case 4:
            return "Problema de parámetros";
        case 128:
            return "Solicitud de eco";
        case 129:
            return "Respuesta de eco";
        case 130:
            return "Consulta MLD";
        case 131:
            return "Informe MLD";
        case 132:
            return "Fin de escucha MLD";
        case 133:
            return "Solicitud de router";
        case 134:
            return "Anuncio de router";
        case 135:
            return "Solicitud de vecino";
        case 136:
            return "Anuncio de vecino";
        case 137:
            return "Redirección";
        case 143:
            return "Informe MLDv2";
        default:
            return "type=" + std::to_string(type);
    }
}

const char* raw_protocol_key(uint8_t protocol) {
    switch (protocol) {
        case d::IPPROTO_TCP_:
            return "TCP";
        case d::IPPROTO_UDP_:
            return "UDP";
        case d::IPPROTO_ICMP_:
            return "ICMP";
        default:
            return kProtocolKeys.text[protocol];
    }
}

FrameClass classify_frame(int linktype, std::span<const uint8_t> frame) {
    return walk(linktype, frame).cls;
}

FrameDescription describe_frame(int linktype, std::span<const uint8_t> frame,
                                uint32_t wire_length) {
    const Walk w = walk(linktype, frame);
    FrameDescription out;
    out.icmp_error = w.cls.icmp_error;
    out.truncated = w.cls.truncated;
    out.interface_index = w.cls.interface_index;
    PacketInfo& p = out.info;
    stamp_now(p);
    p.proto = w.cls.key;
    p.length = int(std::max<uint32_t>(wire_length, uint32_t(frame.size())));
    p.raw = d::hex_text(frame, kRawBytes);

    if (w.link.ethernet) {
        p.src_mac = net::mac_text(w.link.ethernet->source, net::MacCase::lower);
        p.dst_mac = net::mac_text(w.link.ethernet->destination, net::MacCase::lower);
    } else if (w.link.cooked_source) {
        p.src_mac = net::mac_text(*w.link.cooked_source, net::MacCase::lower);
    }
    if (w.ipv4) {
        p.src_ip = ip::ipv4_text(w.ipv4->source);
        p.dst_ip = ip::ipv4_text(w.ipv4->destination);
    } else if (w.ipv6) {
        p.src_ip = d::ipv6_text(w.ipv6->source);
        p.dst_ip = d::ipv6_text(w.ipv6->destination);
    } else if (w.arp) {
        describe_arp(p, *w.arp);
    }
    if (w.tcp) {
        p.src_port = w.tcp->source_port;
        p.dst_port = w.tcp->destination_port;
        p.info = tcp_flags(w.tcp->flags);
    } else if (w.udp) {
        p.src_port = w.udp->source_port;
        p.dst_port = w.udp->destination_port;
    } else if (w.icmp) {
        p.info = w.ipv6 ? icmpv6_name(w.icmp->type) : icmp_name_driver(w.icmp->type);
    }
    return out;
}

}  // namespace core::capture
