#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tracert/tracert_packet.h"

// The system side of the packet path: resolver, source address selection and
// raw IPv4 sockets. POSIX and Winsock differ only inside tracert_net.cpp.
namespace core::tracert::net {

struct Resolved {
    std::optional<uint32_t> addr;  // host order
    std::string error;             // the resolver's own text when it failed
};

Resolved resolve_ipv4(const std::string& name);

// The name the resolver gives for `addr`, or empty text.
std::string reverse_lookup(uint32_t addr);

// The local address the routing table would send from towards `dst` (no
// packet leaves: a datagram socket is only connected).
std::optional<uint32_t> source_for(uint32_t dst);

// Whether this process may open raw IPv4 sockets at all (administrator
// rights, CAP_NET_RAW).
bool raw_sockets_allowed();

// A sender of crafted IPv4 packets with the listeners that see the answers:
// every ICMP message for the host, and its TCP segments when asked for.
class ProbeSocket final {
  public:
    ProbeSocket() = default;
    ~ProbeSocket();
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    // Empty text on success, else why the sockets could not be opened.
    std::string open(uint32_t src, bool want_tcp);

    bool send(const std::vector<uint8_t>& packet, uint32_t dst);

    // The first received packet that answers `key`, waiting at most until `deadline`.
    std::optional<packet::Answer> wait(const packet::ProbeKey& key,
                                       std::chrono::steady_clock::time_point deadline);

#ifdef _WIN32
    // Winsock refuses hand-built TCP on raw sockets: the SYN comes from a
    // connect with the probe's TTL instead. `key` gets the local port the
    // system chose, so that a router's quote of the SYN is recognised.
    std::optional<packet::Answer> tcp_connect_probe(packet::ProbeKey& key,
                                                    std::chrono::steady_clock::time_point deadline);
#endif

  private:
    intptr_t send_ = -1;
    intptr_t icmp_ = -1;
    intptr_t tcp_ = -1;
};

}  // namespace core::tracert::net
