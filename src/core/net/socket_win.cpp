// winsock2 must come before the headers that build on it.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <vector>

#include "core/base/winutf.h"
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

SOCKET sock(const Socket& s) {
    return SOCKET(s.get());
}

std::string error_text(int code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? core::wide_to_utf8(std::wstring(buffer, n)) : "";
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "Error de socket " + std::to_string(code) : text;
}

static_assert(int(sys::Kind::stream) == SOCK_STREAM && int(sys::Kind::datagram) == SOCK_DGRAM &&
              int(sys::Kind::raw) == SOCK_RAW);

}  // namespace

namespace sys {

Result<Socket> open(Kind kind, int protocol) {
    ensure_sockets();
    const SOCKET s = ::socket(AF_INET, int(kind), protocol);
    if (s == INVALID_SOCKET) return last_error();
    return Socket(Handle(s));
}

Status set_timeout(const Socket& s, bool receive, int timeout_ms) {
    const int option = receive ? SO_RCVTIMEO : SO_SNDTIMEO;
    const DWORD ms = DWORD(timeout_ms);
    if (::setsockopt(sock(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) !=
        0)
        return last_error();
    return {};
}

}  // namespace sys

bool ensure_sockets() {
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

void Socket::reset(Handle handle) {
    if (handle_ != kNoSocket) ::closesocket(SOCKET(handle_));
    handle_ = handle;
}

Error last_error() {
    const int code = WSAGetLastError();
    Error error = sys::error_from_code(code);
    // Callers that word the error themselves still read the code afterwards.
    WSASetLastError(code);
    return error;
}

Error sys::error_from_code(int code) {
    return make_error(code == WSAEACCES ? ErrorKind::denied : ErrorKind::failed,
                      sys_error_text(sys_error_of_win32(DWORD(code)), error_text(code)));
}

Status set_nonblocking(const Socket& s) {
    u_long on = 1;
    if (::ioctlsocket(sock(s), FIONBIO, &on) != 0) return last_error();
    return {};
}

Status set_ttl(const Socket& s, int ttl) {
    const DWORD value = static_cast<DWORD>(ttl);
    if (::setsockopt(sock(s), IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&value),
                     sizeof value) != 0)
        return last_error();
    return {};
}

Status set_receive_buffer(const Socket& s, int bytes) {
    if (::setsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                     sizeof bytes) != 0)
        return last_error();
    return {};
}

Status set_header_included(const Socket& s) {
    const DWORD on = 1;
    if (::setsockopt(sock(s), IPPROTO_IP, IP_HDRINCL, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        return last_error();
    return {};
}

Status bind(const Socket& s, uint32_t addr, uint16_t port) {
    const sockaddr_in sa = make_addr(addr, port);
    if (::bind(sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return last_error();
    return {};
}

Result<bool> connect(const Socket& s, uint32_t addr, uint16_t port) {
    const sockaddr_in sa = make_addr(addr, port);
    if (::connect(sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    if (WSAGetLastError() == WSAEWOULDBLOCK) return false;
    return last_error();
}

std::optional<int> connect_error_code(const Socket& s) {
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return std::nullopt;
    return err;
}

std::optional<Endpoint> local_endpoint(const Socket& s) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (::getsockname(sock(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET)
        return std::nullopt;
    return Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

Result<size_t> send_to(const Socket& s, std::span<const uint8_t> data, uint32_t addr,
                       uint16_t port) {
    const sockaddr_in to = make_addr(addr, port);
    const int sent = ::sendto(sock(s), reinterpret_cast<const char*>(data.data()), int(data.size()),
                              0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == SOCKET_ERROR) return last_error();
    return size_t(sent);
}

Result<size_t> receive(const Socket& s, std::span<uint8_t> buffer) {
    const int n = ::recv(sock(s), reinterpret_cast<char*>(buffer.data()), int(buffer.size()), 0);
    if (n >= 0) return size_t(n);
    const int code = WSAGetLastError();
    if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK) return size_t(0);
    // A datagram larger than the buffer arrives cut; it is still a datagram.
    if (code == WSAEMSGSIZE) return buffer.size();
    return last_error();
}

Result<Received> receive_from(const Socket& s, std::span<uint8_t> buffer) {
    sockaddr_in from{};
    int from_len = sizeof from;
    int n = ::recvfrom(sock(s), reinterpret_cast<char*>(buffer.data()), int(buffer.size()), 0,
                       reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
        const int code = WSAGetLastError();
        if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK) return Received{};
        if (code != WSAEMSGSIZE) return last_error();
        n = int(buffer.size());
    }
    Received got{size_t(n), std::nullopt};
    if (from.sin_family == AF_INET) got.from = ntohl(from.sin_addr.s_addr);
    return got;
}

int poll(std::span<Watch> watches, int timeout_ms) {
    std::vector<WSAPOLLFD> fds(watches.size());
    for (size_t i = 0; i < watches.size(); ++i)
        fds[i] =
            WSAPOLLFD{SOCKET(watches[i].handle), short(watches[i].for_write ? POLLOUT : POLLIN), 0};
    const int n = WSAPoll(fds.data(), ULONG(fds.size()), timeout_ms);
    for (size_t i = 0; i < watches.size(); ++i) {
        const short got = n > 0 ? fds[i].revents : 0;
        watches[i].woke = got != 0;
        watches[i].ready = (got & (watches[i].for_write ? POLLOUT : POLLIN)) != 0;
    }
    return n == SOCKET_ERROR ? -1 : n;
}

std::string tcp_service_name(uint16_t port) {
    ensure_sockets();
    // Winsock keeps the answer per thread.
    const servent* s = ::getservbyport(htons(port), "tcp");
    return s && s->s_name ? std::string(s->s_name) : std::string();
}

}  // namespace core::net

namespace core::net::sys {

std::string reverse_lookup(uint32_t addr) {
    if (!ensure_sockets()) return {};
    const sockaddr_in sa = make_addr(addr, 0);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

Result<uint32_t> resolve_ipv4(const std::string& name) {
    if (!ensure_sockets()) return make_error(ErrorKind::unavailable, "Winsock no disponible");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr)
        return make_error(ErrorKind::not_found,
                          "No se pudo resolver " + name + " (error " + std::to_string(rc) + ")");
    const uint32_t addr =
        ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return addr;
}

}  // namespace core::net::sys
