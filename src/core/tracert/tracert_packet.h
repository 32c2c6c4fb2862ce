#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The bytes of one traceroute probe and the test that tells its answer apart
// from every other packet on the host (other traces, pings, unrelated ICMP).
// Addresses and ports are in host order; the wire is built in network order.
namespace core::tracert::packet {

enum class Proto : uint8_t { ICMP = 1, TCP = 6, UDP = 17 };

constexpr uint16_t UDP_BASE_PORT = 33434;
constexpr uint16_t TCP_PORT = 80;

// What identifies one probe: the fields an answer echoes back or quotes.
struct ProbeKey {
    Proto proto = Proto::ICMP;
    uint32_t src = 0;
    uint32_t dst = 0;
    uint8_t ttl = 1;
    uint16_t ip_id = 0;
    uint16_t icmp_id = 0;   // ICMP echo
    uint16_t icmp_seq = 0;  // ICMP echo
    uint16_t sport = 0;     // UDP, TCP
    uint16_t dport = 0;     // UDP: 33434 + TTL; TCP: 80
    uint32_t tcp_seq = 0;   // TCP
    bool any_seq = false;   // TCP: the system chose the sequence number (a connect probe)
};

// The key of the probe for one TTL. `id`, `seq_base`, `sport` and `ip_id`
// are chosen once per trace at random so that concurrent traces differ.
ProbeKey make_key(Proto proto, uint32_t src, uint32_t dst, uint8_t ttl, uint16_t id, uint16_t sport,
                  uint32_t seq_base, uint16_t ip_id);

// A whole IPv4 packet (header included) for a raw IP_HDRINCL socket.
std::vector<uint8_t> build_probe(const ProbeKey& key);

struct Answer {
    uint32_t src = 0;
    std::optional<int> icmp_type;  // outer ICMP type; none for a TCP answer
};

// `ip` is a received IPv4 packet, header included. Accepts a router's ICMP
// error quoting the probe, the destination's echo reply, and its SYN-ACK or
// RST to the probe's SYN.
std::optional<Answer> match_answer(const uint8_t* ip, size_t len, const ProbeKey& key);

}  // namespace core::tracert::packet
