// winsock2 must come before the headers that build on it.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>

#include "core/tracert.h"
#include "core/tracert/tracert_net.h"

namespace core::tracert {

std::vector<std::string> native_command(const std::string& target, int max_hops, int) {
    return {"tracert", "-d", "-w", "2000", "-h", std::to_string(max_hops), target};
}

namespace sys {
namespace {

namespace sock = core::net;

// Winsock refuses hand-built TCP on raw sockets: the SYN comes from a connect
// with the probe's TTL instead. `key` gets the local port the system chose,
// so that a router's quote of the SYN is recognised on `icmp`.
std::optional<packet::Answer> tcp_connect_probe(const sock::Socket& icmp, packet::ProbeKey& key,
                                                std::chrono::steady_clock::time_point deadline,
                                                const std::atomic<bool>* cancel) {
    using namespace std::chrono;
    auto opened = sock::open_stream();
    if (!opened) return std::nullopt;
    const sock::Socket& s = *opened;
    if (sock::set_nonblocking(s) || sock::set_ttl(s, key.ttl) || sock::bind(s, key.src))
        return std::nullopt;
    const auto bound = sock::local_endpoint(s);
    if (!bound) return std::nullopt;
    key.sport = bound->port;
    key.any_seq = true;
    const auto connected = sock::connect(s, key.dst, key.dport);
    if (!connected) return std::nullopt;
    if (*connected) return packet::Answer{key.dst, std::nullopt};

    static thread_local uint8_t buf[65536];
    for (;;) {
        const auto left =
            std::min<long long>(duration_cast<microseconds>(deadline - steady_clock::now()).count(),
                                kCancelSliceMs * 1000LL);
        if (left <= 0 || (cancel && cancel->load())) return std::nullopt;
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(SOCKET(icmp.get()), &readable);
        FD_SET(SOCKET(s.get()), &writable);
        FD_SET(SOCKET(s.get()), &failed);  // select, not WSAPoll: it reports a refused connect
        timeval tv{long(left / 1000000), long(left % 1000000)};
        if (::select(0, &readable, &writable, &failed, &tv) == SOCKET_ERROR) return std::nullopt;
        // Connected (SYN-ACK) or refused (RST): the destination answered.
        if (FD_ISSET(SOCKET(s.get()), &writable)) return packet::Answer{key.dst, std::nullopt};
        if (FD_ISSET(SOCKET(s.get()), &failed)) {
            if (sock::connect_error_code(s) == WSAECONNREFUSED)
                return packet::Answer{key.dst, std::nullopt};
            return std::nullopt;
        }
        if (FD_ISSET(SOCKET(icmp.get()), &readable)) {
            const auto n = sock::receive(icmp, buf);
            if (n && *n > 0)
                if (auto answer = packet::match_answer(buf, *n, key)) return answer;
        }
    }
}

}  // namespace

std::string last_error_text() {
    return "error de Winsock " + std::to_string(WSAGetLastError());
}

Status ProbeSocket::open_listeners(uint32_t src, bool) {
    // A Winsock raw socket receives only after it is bound to a local address.
    if (auto failed = core::net::bind(icmp_, src))
        return make_error(failed->kind, "No se pudo enlazar el socket ICMP: " + last_error_text());
    // Winsock delivers no TCP segments to raw sockets; a TCP trace sees only
    // the routers' ICMP errors.
    return {};
}

std::optional<packet::Answer> ProbeSocket::probe(packet::ProbeKey& key,
                                                 std::chrono::steady_clock::time_point deadline) {
    if (key.proto == packet::Proto::TCP) return tcp_connect_probe(icmp_, key, deadline, cancel_);
    if (!send(packet::build_probe(key), key.dst)) return std::nullopt;
    return wait(key, deadline);
}

}  // namespace sys
}  // namespace core::tracert
