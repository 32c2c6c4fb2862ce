#include "core/tracert/tracert_packet.h"

#include <span>

#include "core/net/bytes.h"
#include "core/net/checksum.h"
#include "core/net/packet_dissect.h"

namespace core::tracert::packet {

namespace {

using dissect::Bytes;
using net::ByteReader;
using net::ByteWriter;

constexpr size_t IP_HLEN = 20;
constexpr size_t ICMP_HLEN = 8;
constexpr size_t UDP_HLEN = 8;
constexpr size_t TCP_HLEN = 20;
constexpr uint8_t ICMP_ECHO_REPLY = 0;
constexpr uint8_t ICMP_UNREACH = 3;
constexpr uint8_t ICMP_ECHO = 8;
constexpr uint8_t ICMP_TIME_EXCEEDED = 11;
constexpr uint8_t ICMP_PARAM_PROBLEM = 12;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_RST = 0x04;
constexpr uint8_t TCP_ACK = 0x10;
constexpr char PAYLOAD[] = "Quorvel traceroute probe";
constexpr size_t PAYLOAD_LEN = sizeof PAYLOAD - 1;

// The pseudo header's sum for UDP and TCP checksums.
uint32_t pseudo_sum(const ProbeKey& key, size_t l4_len) {
    return (key.src >> 16) + (key.src & 0xffff) + (key.dst >> 16) + (key.dst & 0xffff) +
           uint32_t(key.proto) + uint32_t(l4_len);
}

// The packet a router quoted: its IPv4 header and at least the 8 bytes after
// it, which hold the ports or the echo identifier. The quoted header's total
// length is the probe's, not the quote's, so the bytes after the header are
// taken as they came.
bool quotes_probe(Bytes quote, const ProbeKey& key) {
    const auto ip = dissect::parse_ipv4(quote);
    if (!ip || ip->protocol != uint8_t(key.proto) || ip->destination != key.dst) return false;
    ByteReader after(quote);
    if (!after.skip(ip->ihl_bytes)) return false;
    const auto head = after.bytes(8);
    if (!head) return false;
    ByteReader l4(*head);
    switch (key.proto) {
        case Proto::ICMP:
            return l4.u8() == ICMP_ECHO && l4.skip(3) && l4.u16() == key.icmp_id &&
                   l4.u16() == key.icmp_seq;
        case Proto::UDP:
            return l4.u16() == key.sport && l4.u16() == key.dport;
        case Proto::TCP:
            if (l4.u16() != key.sport || l4.u16() != key.dport) return false;
            return key.any_seq || l4.u32() == key.tcp_seq;
    }
    return false;
}

std::optional<Answer> match_icmp(const dissect::Ipv4& ip, const ProbeKey& key) {
    ByteReader in(ip.payload);
    const auto type = in.u8();
    const bool code_checksum = in.skip(3);
    const auto id = in.u16();
    const auto seq = in.u16();
    if (!type || !code_checksum || !id || !seq) return std::nullopt;
    if (*type == ICMP_ECHO_REPLY) {
        if (key.proto == Proto::ICMP && ip.source == key.dst && *id == key.icmp_id &&
            *seq == key.icmp_seq)
            return Answer{ip.source, *type};
        return std::nullopt;
    }
    if (*type == ICMP_UNREACH || *type == ICMP_TIME_EXCEEDED || *type == ICMP_PARAM_PROBLEM) {
        if (quotes_probe(in.rest(), key)) return Answer{ip.source, *type};
    }
    return std::nullopt;
}

std::optional<Answer> match_tcp(const dissect::Ipv4& ip, const ProbeKey& key) {
    if (key.proto != Proto::TCP) return std::nullopt;
    ByteReader in(ip.payload);
    const auto sport = in.u16();
    const auto dport = in.u16();
    const bool seq = in.skip(4);
    const auto ack = in.u32();
    const bool offset = in.skip(1);
    const auto flags = in.u8();
    const bool rest_of_header = in.skip(6);
    if (!sport || !dport || !seq || !ack || !offset || !flags || !rest_of_header)
        return std::nullopt;
    if (ip.source != key.dst || *sport != key.dport || *dport != key.sport) return std::nullopt;
    // Both answers to a SYN acknowledge exactly its sequence number + 1.
    const bool syn_ack = (*flags & (TCP_SYN | TCP_ACK)) == (TCP_SYN | TCP_ACK);
    const bool rst = (*flags & (TCP_RST | TCP_ACK)) == (TCP_RST | TCP_ACK);
    if ((syn_ack || rst) && *ack == key.tcp_seq + 1) return Answer{ip.source, std::nullopt};
    return std::nullopt;
}

}  // namespace

ProbeKey make_key(Proto proto, uint32_t src, uint32_t dst, uint8_t ttl, uint16_t id, uint16_t sport,
                  uint32_t seq_base, uint16_t ip_id) {
    ProbeKey key;
    key.proto = proto;
    key.src = src;
    key.dst = dst;
    key.ttl = ttl;
    key.ip_id = uint16_t(ip_id + ttl);
    key.icmp_id = id;
    key.icmp_seq = uint16_t(seq_base + ttl);
    key.sport = sport;
    key.dport = proto == Proto::UDP ? uint16_t(UDP_BASE_PORT + ttl) : TCP_PORT;
    key.tcp_seq = seq_base + ttl;
    return key;
}

std::vector<uint8_t> build_probe(const ProbeKey& key) {
    size_t l4_len = 0;
    switch (key.proto) {
        case Proto::ICMP:
            l4_len = ICMP_HLEN + PAYLOAD_LEN;
            break;
        case Proto::UDP:
            l4_len = UDP_HLEN + PAYLOAD_LEN;
            break;
        case Proto::TCP:
            l4_len = TCP_HLEN;
            break;
    }
    const Bytes payload{reinterpret_cast<const uint8_t*>(PAYLOAD), PAYLOAD_LEN};
    std::vector<uint8_t> pkt(IP_HLEN + l4_len, 0);
    // Two writers, so that each checksum covers what its own writer wrote.
    const auto whole = std::span(pkt);
    ByteWriter ip(whole.first(IP_HLEN));
    ByteWriter l4(whole.subspan(IP_HLEN));

    ip.u8(0x45);  // version 4, no options
    ip.u8(0);
    ip.u16(uint16_t(pkt.size()));
    ip.u16(key.ip_id);
    ip.u16(0);  // flags, fragment offset
    ip.u8(key.ttl);
    ip.u8(uint8_t(key.proto));
    ip.u16(0);  // checksum, below
    ip.u32(key.src);
    ip.u32(key.dst);
    ip.patch16(10, core::net::internet_checksum(ip.written()));

    switch (key.proto) {
        case Proto::ICMP:
            l4.u8(ICMP_ECHO);
            l4.u8(0);
            l4.u16(0);  // checksum, below
            l4.u16(key.icmp_id);
            l4.u16(key.icmp_seq);
            l4.bytes(payload);
            l4.patch16(2, core::net::internet_checksum(l4.written()));
            break;
        case Proto::UDP:
            l4.u16(key.sport);
            l4.u16(key.dport);
            l4.u16(uint16_t(l4_len));
            l4.u16(0);  // checksum: none without a source address to cover
            l4.bytes(payload);
            if (key.src != 0) {
                uint16_t sum = core::net::internet_checksum(l4.written(), pseudo_sum(key, l4_len));
                l4.patch16(6, sum == 0 ? 0xffff : sum);
            }
            break;
        case Proto::TCP:
            l4.u16(key.sport);
            l4.u16(key.dport);
            l4.u32(key.tcp_seq);
            l4.u32(0);  // acknowledgement
            l4.u8(uint8_t((TCP_HLEN / 4) << 4));
            l4.u8(TCP_SYN);
            l4.u16(64240);  // window
            l4.u16(0);      // checksum, below
            l4.u16(0);      // urgent pointer
            l4.patch16(16, core::net::internet_checksum(l4.written(), pseudo_sum(key, l4_len)));
            break;
    }
    if (!ip.ok() || !l4.ok()) return {};
    return pkt;
}

std::optional<Answer> match_answer(const uint8_t* ip, size_t len, const ProbeKey& key) {
    if (!ip) return std::nullopt;
    // Trusts the header's own length over what the socket handed over.
    const auto header = dissect::parse_ipv4({ip, len});
    if (!header) return std::nullopt;
    switch (header->protocol) {
        case uint8_t(Proto::ICMP):
            return match_icmp(*header, key);
        case uint8_t(Proto::TCP):
            return match_tcp(*header, key);
        default:
            return std::nullopt;
    }
}

}  // namespace core::tracert::packet
