#include "core/tracert/tracert_net.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace core::tracert::net {

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
constexpr intptr_t NO_SOCKET = -1;

// Winsock must be started once per process before any call.
bool winsock_ready() {
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}
void close_socket(intptr_t s) {
    closesocket(socket_t(s));
}
std::string last_error_text() {
    return "error de Winsock " + std::to_string(WSAGetLastError());
}
#else
using socket_t = int;
constexpr intptr_t NO_SOCKET = -1;
bool winsock_ready() {
    return true;
}
void close_socket(intptr_t s) {
    ::close(int(s));
}
std::string last_error_text() {
    return std::strerror(errno);
}
#endif

sockaddr_in make_addr(uint32_t addr, uint16_t port = 0) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

intptr_t raw_socket(int protocol) {
    const socket_t s = ::socket(AF_INET, SOCK_RAW, protocol);
#ifdef _WIN32
    return s == INVALID_SOCKET ? NO_SOCKET : intptr_t(s);
#else
    return s;
#endif
}

}  // namespace

Resolved resolve_ipv4(const std::string& name) {
    Resolved out;
    if (!winsock_ready()) {
        out.error = "Winsock no disponible";
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
#ifdef _WIN32
        out.error = "No se pudo resolver " + name + " (error " + std::to_string(rc) + ")";
#else
        out.error = rc == EAI_SYSTEM ? last_error_text() : ::gai_strerror(rc);
#endif
        return out;
    }
    out.addr = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return out;
}

std::string reverse_lookup(uint32_t addr) {
    if (!winsock_ready()) return {};
    const sockaddr_in sa = make_addr(addr);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

std::optional<uint32_t> source_for(uint32_t dst) {
    if (!winsock_ready()) return std::nullopt;
    const socket_t s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#ifdef _WIN32
    if (s == INVALID_SOCKET) return std::nullopt;
#else
    if (s < 0) return std::nullopt;
#endif
    std::optional<uint32_t> out;
    const sockaddr_in peer = make_addr(dst, 33434);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        out = ntohl(local.sin_addr.s_addr);
    close_socket(intptr_t(s));
    return out;
}

bool raw_sockets_allowed() {
    if (!winsock_ready()) return false;
    const intptr_t s = raw_socket(IPPROTO_ICMP);
    if (s == NO_SOCKET) return false;
    close_socket(s);
    return true;
}

ProbeSocket::~ProbeSocket() {
    for (intptr_t s : {send_, icmp_, tcp_})
        if (s != NO_SOCKET) close_socket(s);
}

std::string ProbeSocket::open(uint32_t src, bool want_tcp) {
    if (!winsock_ready()) return "Winsock no disponible";
    send_ = raw_socket(IPPROTO_RAW);
    icmp_ = raw_socket(IPPROTO_ICMP);
    if (send_ == NO_SOCKET || icmp_ == NO_SOCKET)
        return "No se pudo abrir un socket raw: " + last_error_text();
    const int on = 1;
    if (::setsockopt(socket_t(send_), IPPROTO_IP, IP_HDRINCL, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        return "IP_HDRINCL rechazado: " + last_error_text();
#ifdef _WIN32
    // A Winsock raw socket receives only after it is bound to a local address.
    const sockaddr_in local = make_addr(src);
    if (::bind(socket_t(icmp_), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return "No se pudo enlazar el socket ICMP: " + last_error_text();
    // Winsock delivers no TCP segments to raw sockets; a TCP trace sees only
    // the routers' ICMP errors.
    (void)want_tcp;
#else
    (void)src;
    if (want_tcp) {
        tcp_ = raw_socket(IPPROTO_TCP);
        if (tcp_ == NO_SOCKET) return "No se pudo abrir un socket raw TCP: " + last_error_text();
    }
#endif
    return {};
}

bool ProbeSocket::send(const std::vector<uint8_t>& packet, uint32_t dst) {
    const sockaddr_in to = make_addr(dst);
    const auto sent =
        ::sendto(socket_t(send_), reinterpret_cast<const char*>(packet.data()), int(packet.size()),
                 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent >= 0 && size_t(sent) == packet.size();
}

std::optional<packet::Answer> ProbeSocket::wait(const packet::ProbeKey& key,
                                                std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
#ifdef _WIN32
    WSAPOLLFD fds[2] = {};
#else
    pollfd fds[2] = {};
#endif
    int nfds = 0;
    for (intptr_t s : {icmp_, tcp_}) {
        if (s == NO_SOCKET) continue;
        fds[nfds].fd = socket_t(s);
        fds[nfds].events = POLLIN;
        ++nfds;
    }
    static thread_local uint8_t buf[65536];
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
#ifdef _WIN32
        const int ready = WSAPoll(fds, ULONG(nfds), int(left));
#else
        const int ready = ::poll(fds, nfds_t(nfds), int(left));
        if (ready < 0 && errno == EINTR) continue;
#endif
        if (ready < 0) return std::nullopt;
        if (ready == 0) continue;
        for (int i = 0; i < nfds; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const auto n = ::recv(fds[i].fd, reinterpret_cast<char*>(buf), int(sizeof buf), 0);
            if (n <= 0) continue;
            if (auto answer = packet::match_answer(buf, size_t(n), key)) return answer;
        }
    }
}

#ifdef _WIN32
std::optional<packet::Answer> ProbeSocket::tcp_connect_probe(
    packet::ProbeKey& key, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return std::nullopt;
    struct Closer {
        SOCKET s;
        ~Closer() { closesocket(s); }
    } closer{s};
    u_long nonblocking = 1;
    const DWORD ttl = key.ttl;
    const sockaddr_in local = make_addr(key.src);
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0 ||
        ::setsockopt(s, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return std::nullopt;
    sockaddr_in bound{};
    int len = sizeof bound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return std::nullopt;
    key.sport = ntohs(bound.sin_port);
    key.any_seq = true;
    const sockaddr_in peer = make_addr(key.dst, key.dport);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return packet::Answer{key.dst, std::nullopt};
    if (WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;

    static thread_local uint8_t buf[65536];
    for (;;) {
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(SOCKET(icmp_), &readable);
        FD_SET(s, &writable);
        FD_SET(s, &failed);  // select, not WSAPoll: it reports a refused connect
        timeval tv{long(left / 1000000), long(left % 1000000)};
        if (::select(0, &readable, &writable, &failed, &tv) == SOCKET_ERROR) return std::nullopt;
        // Connected (SYN-ACK) or refused (RST): the destination answered.
        if (FD_ISSET(s, &writable)) return packet::Answer{key.dst, std::nullopt};
        if (FD_ISSET(s, &failed)) {
            int err = 0;
            int err_len = sizeof err;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &err_len);
            if (err == WSAECONNREFUSED) return packet::Answer{key.dst, std::nullopt};
            return std::nullopt;
        }
        if (FD_ISSET(SOCKET(icmp_), &readable)) {
            const int n = ::recv(SOCKET(icmp_), reinterpret_cast<char*>(buf), int(sizeof buf), 0);
            if (n > 0)
                if (auto answer = packet::match_answer(buf, size_t(n), key)) return answer;
        }
    }
}
#endif

}  // namespace core::tracert::net
