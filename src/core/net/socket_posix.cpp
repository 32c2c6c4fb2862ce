#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/net/socket.h"
#include "core/net/socket_sys.h"

namespace core::net {
namespace {

sockaddr_in make_addr(uint32_t addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

int fd(const Socket& s) {
    return int(s.get());
}

static_assert(int(sys::Kind::stream) == SOCK_STREAM && int(sys::Kind::datagram) == SOCK_DGRAM &&
              int(sys::Kind::raw) == SOCK_RAW);

}  // namespace

namespace sys {

Result<Socket> open(Kind kind, int protocol) {
    const int f = ::socket(AF_INET, int(kind) | SOCK_CLOEXEC, protocol);
    if (f < 0) return last_error();
    return Socket(f);
}

Status set_timeout(const Socket& s, bool receive, int timeout_ms) {
    const int option = receive ? SO_RCVTIMEO : SO_SNDTIMEO;
    const timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (::setsockopt(fd(s), SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_error();
    return {};
}

}  // namespace sys

bool ensure_sockets() {
    return true;
}

void Socket::reset(Handle handle) {
    if (handle_ != kNoSocket) ::close(int(handle_));
    handle_ = handle;
}

Error last_error() {
    return sys::error_from_code(errno);
}

Error sys::error_from_code(int code) {
    return make_error(code == EPERM || code == EACCES ? ErrorKind::denied : ErrorKind::failed,
                      errno_text(code));
}

Status set_nonblocking(const Socket& s) {
    const int flags = ::fcntl(fd(s), F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd(s), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
    return {};
}

Status set_ttl(const Socket& s, int ttl) {
    if (::setsockopt(fd(s), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return last_error();
    return {};
}

Status set_receive_buffer(const Socket& s, int bytes) {
    if (::setsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return last_error();
    return {};
}

Status set_header_included(const Socket& s) {
    const int on = 1;
    if (::setsockopt(fd(s), IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0) return last_error();
    return {};
}

Status bind(const Socket& s, uint32_t addr, uint16_t port) {
    const sockaddr_in sa = make_addr(addr, port);
    if (::bind(fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return last_error();
    return {};
}

Result<bool> connect(const Socket& s, uint32_t addr, uint16_t port) {
    const sockaddr_in sa = make_addr(addr, port);
    if (::connect(fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    if (errno == EINPROGRESS) return false;
    return last_error();
}

std::optional<int> connect_error_code(const Socket& s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::nullopt;
    return err;
}

std::optional<Endpoint> local_endpoint(const Socket& s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return std::nullopt;
    return Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

Result<size_t> send_to(const Socket& s, std::span<const uint8_t> data, uint32_t addr,
                       uint16_t port) {
    const sockaddr_in to = make_addr(addr, port);
    const ssize_t sent = ::sendto(fd(s), data.data(), data.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) return last_error();
    return size_t(sent);
}

Result<size_t> receive(const Socket& s, std::span<uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::recv(fd(s), buffer.data(), buffer.size(), 0);
        if (n >= 0) return size_t(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t(0);
        return last_error();
    }
}

Result<Received> receive_from(const Socket& s, std::span<uint8_t> buffer) {
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd(s), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Received{};
            return last_error();
        }
        Received got{size_t(n), std::nullopt};
        if (from.sin_family == AF_INET) got.from = ntohl(from.sin_addr.s_addr);
        return got;
    }
}

int poll(std::span<Watch> watches, int timeout_ms) {
    std::vector<pollfd> fds(watches.size());
    for (size_t i = 0; i < watches.size(); ++i)
        fds[i] = pollfd{int(watches[i].handle), short(watches[i].for_write ? POLLOUT : POLLIN), 0};
    const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout_ms);
    for (size_t i = 0; i < watches.size(); ++i) {
        const short got = n > 0 ? fds[i].revents : 0;
        watches[i].woke = got != 0;
        watches[i].ready = (got & (watches[i].for_write ? POLLOUT : POLLIN)) != 0;
    }
    if (n < 0 && errno == EINTR) return 0;
    return n;
}

std::string tcp_service_name(uint16_t port) {
    servent entry{};
    servent* s = nullptr;
    char buf[4096];
    if (::getservbyport_r(htons(port), "tcp", &entry, buf, sizeof buf, &s) == 0 && s && s->s_name)
        return s->s_name;
    return {};
}

}  // namespace core::net

namespace core::net::sys {

std::string reverse_lookup(uint32_t addr) {
    const sockaddr_in sa = make_addr(addr, 0);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

Result<uint32_t> resolve_ipv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc == EAI_SYSTEM) return make_error(ErrorKind::failed, std::strerror(errno));
    if (rc != 0 || res == nullptr) return make_error(ErrorKind::not_found, ::gai_strerror(rc));
    const uint32_t addr =
        ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return addr;
}

}  // namespace core::net::sys
