#include "core/tracert/tracert_packet.h"

#include "core/net/packet_dissect.h"

namespace core::tracert::packet {

namespace {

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

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}
uint16_t get16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t get32(const uint8_t* p) {
    return (uint32_t(get16(p)) << 16) | get16(p + 2);
}

// The pseudo header's sum for UDP and TCP checksums.
uint32_t pseudo_sum(const ProbeKey& key, size_t l4_len) {
    return (key.src >> 16) + (key.src & 0xffff) + (key.dst >> 16) + (key.dst & 0xffff) +
           uint32_t(key.proto) + uint32_t(l4_len);
}

// An IPv4 header inside `len` bytes: its length, or 0 when it is not one.
size_t ip_header_len(const uint8_t* ip, size_t len) {
    if (len < IP_HLEN || (ip[0] >> 4) != 4) return 0;
    const size_t ihl = size_t(ip[0] & 0x0f) * 4;
    return ihl >= IP_HLEN && ihl <= len ? ihl : 0;
}

// The packet a router quoted: its IPv4 header and at least the 8 bytes after
// it, which hold the ports or the echo identifier.
bool quotes_probe(const uint8_t* ip, size_t len, const ProbeKey& key) {
    const size_t ihl = ip_header_len(ip, len);
    if (ihl == 0 || len < ihl + 8) return false;
    if (ip[9] != uint8_t(key.proto) || get32(ip + 16) != key.dst) return false;
    const uint8_t* l4 = ip + ihl;
    switch (key.proto) {
        case Proto::ICMP:
            return l4[0] == ICMP_ECHO && get16(l4 + 4) == key.icmp_id &&
                   get16(l4 + 6) == key.icmp_seq;
        case Proto::UDP:
            return get16(l4) == key.sport && get16(l4 + 2) == key.dport;
        case Proto::TCP:
            return get16(l4) == key.sport && get16(l4 + 2) == key.dport &&
                   (key.any_seq || get32(l4 + 4) == key.tcp_seq);
    }
    return false;
}

std::optional<Answer> match_icmp(const uint8_t* ip, size_t ihl, size_t len, const ProbeKey& key) {
    if (len < ihl + ICMP_HLEN) return std::nullopt;
    const uint8_t* icmp = ip + ihl;
    const uint32_t src = get32(ip + 12);
    const uint8_t type = icmp[0];
    if (type == ICMP_ECHO_REPLY) {
        if (key.proto == Proto::ICMP && src == key.dst && get16(icmp + 4) == key.icmp_id &&
            get16(icmp + 6) == key.icmp_seq)
            return Answer{src, type};
        return std::nullopt;
    }
    if (type == ICMP_UNREACH || type == ICMP_TIME_EXCEEDED || type == ICMP_PARAM_PROBLEM) {
        if (quotes_probe(icmp + ICMP_HLEN, len - ihl - ICMP_HLEN, key)) return Answer{src, type};
    }
    return std::nullopt;
}

std::optional<Answer> match_tcp(const uint8_t* ip, size_t ihl, size_t len, const ProbeKey& key) {
    if (key.proto != Proto::TCP || len < ihl + TCP_HLEN) return std::nullopt;
    const uint8_t* tcp = ip + ihl;
    const uint32_t src = get32(ip + 12);
    if (src != key.dst || get16(tcp) != key.dport || get16(tcp + 2) != key.sport)
        return std::nullopt;
    const uint8_t flags = tcp[13];
    // Both answers to a SYN acknowledge exactly its sequence number + 1.
    const bool syn_ack = (flags & (TCP_SYN | TCP_ACK)) == (TCP_SYN | TCP_ACK);
    const bool rst = (flags & (TCP_RST | TCP_ACK)) == (TCP_RST | TCP_ACK);
    if ((syn_ack || rst) && get32(tcp + 8) == key.tcp_seq + 1) return Answer{src, std::nullopt};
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
    std::vector<uint8_t> pkt(IP_HLEN + l4_len, 0);
    uint8_t* ip = pkt.data();
    ip[0] = 0x45;
    put16(ip + 2, uint16_t(pkt.size()));
    put16(ip + 4, key.ip_id);
    ip[8] = key.ttl;
    ip[9] = uint8_t(key.proto);
    put32(ip + 12, key.src);
    put32(ip + 16, key.dst);
    put16(ip + 10, dissect::internet_checksum({ip, IP_HLEN}));

    uint8_t* l4 = ip + IP_HLEN;
    switch (key.proto) {
        case Proto::ICMP:
            l4[0] = ICMP_ECHO;
            put16(l4 + 4, key.icmp_id);
            put16(l4 + 6, key.icmp_seq);
            for (size_t i = 0; i < PAYLOAD_LEN; ++i) l4[ICMP_HLEN + i] = uint8_t(PAYLOAD[i]);
            put16(l4 + 2, dissect::internet_checksum({l4, l4_len}));
            break;
        case Proto::UDP:
            put16(l4, key.sport);
            put16(l4 + 2, key.dport);
            put16(l4 + 4, uint16_t(l4_len));
            for (size_t i = 0; i < PAYLOAD_LEN; ++i) l4[UDP_HLEN + i] = uint8_t(PAYLOAD[i]);
            if (key.src != 0) {
                uint16_t sum = dissect::internet_checksum({l4, l4_len}, pseudo_sum(key, l4_len));
                put16(l4 + 6, sum == 0 ? 0xffff : sum);
            }
            break;
        case Proto::TCP:
            put16(l4, key.sport);
            put16(l4 + 2, key.dport);
            put32(l4 + 4, key.tcp_seq);
            l4[12] = uint8_t((TCP_HLEN / 4) << 4);
            l4[13] = TCP_SYN;
            put16(l4 + 14, 64240);  // window
            put16(l4 + 16, dissect::internet_checksum({l4, l4_len}, pseudo_sum(key, l4_len)));
            break;
    }
    return pkt;
}

std::optional<Answer> match_answer(const uint8_t* ip, size_t len, const ProbeKey& key) {
    const size_t ihl = ip_header_len(ip, len);
    if (ihl == 0) return std::nullopt;
    // Trust the header's own length over what the socket handed over.
    const size_t total = get16(ip + 2);
    if (total >= ihl && total < len) len = total;
    switch (ip[9]) {
        case uint8_t(Proto::ICMP):
            return match_icmp(ip, ihl, len, key);
        case uint8_t(Proto::TCP):
            return match_tcp(ip, ihl, len, key);
        default:
            return std::nullopt;
    }
}

}  // namespace core::tracert::packet
