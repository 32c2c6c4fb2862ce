#include "core/net/tcp_probe.h"

#include <algorithm>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace core::tcpprobe {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) {
    closesocket(s);
}
bool in_progress() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
int poll_sockets(pollfd* fds, size_t n, int ms) {
    return WSAPoll(fds, ULONG(n), ms);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) {
    ::close(s);
}
bool in_progress() {
    return errno == EINPROGRESS;
}
int poll_sockets(pollfd* fds, size_t n, int ms) {
    return ::poll(fds, nfds_t(n), ms);
}
#endif

Socket open_nonblocking() {
#ifdef _WIN32
    Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return s;
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        close_socket(s);
        return kNoSocket;
    }
    return s;
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
}

bool connected_ok(Socket s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return false;
    return err == 0;
}

struct InFlight {
    Socket sock;
    size_t index;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace

void ensure_sockets() {
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

void probe(uint32_t ip, const std::vector<int>& ports, std::chrono::milliseconds timeout,
           size_t parallel, const std::function<void(size_t, bool)>& done) {
    using clock = std::chrono::steady_clock;
    ensure_sockets();
    parallel = std::max<size_t>(parallel, 1);
    std::vector<InFlight> flight;
    std::vector<pollfd> fds;
    size_t next = 0;

    while (next < ports.size() || !flight.empty()) {
        // Start connects until the window is full.
        while (next < ports.size() && flight.size() < parallel) {
            const size_t index = next;
            const int port = ports[index];
            if (port < 1 || port > 65535) {
                ++next;
                done(index, false);
                continue;
            }
            const Socket s = open_nonblocking();
            if (s == kNoSocket) {
                if (!flight.empty()) break;  // out of descriptors: wait for some to free up
                ++next;
                done(index, false);
                continue;
            }
            ++next;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(port));
            to.sin_addr.s_addr = htonl(ip);
            if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                close_socket(s);
                done(index, true);
            } else if (in_progress()) {
                flight.push_back({s, index, clock::now() + timeout});
            } else {
                close_socket(s);
                done(index, false);
            }
        }
        if (flight.empty()) continue;

        const auto now = clock::now();
        auto soonest = std::min_element(flight.begin(), flight.end(), [](auto& a, auto& b) {
                           return a.deadline < b.deadline;
                       })->deadline;
        const int wait_ms = int(std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count()));
        fds.resize(flight.size());
        for (size_t i = 0; i < flight.size(); ++i) fds[i] = pollfd{flight[i].sock, POLLOUT, 0};
        const int n = poll_sockets(fds.data(), fds.size(), wait_ms);

        const auto after = clock::now();
        std::vector<InFlight> still;
        still.reserve(flight.size());
        for (size_t i = 0; i < flight.size(); ++i) {
            const auto& f = flight[i];
            const bool answered = n > 0 && fds[i].revents != 0;
            if (answered) {
                const bool open = (fds[i].revents & POLLOUT) && connected_ok(f.sock);
                close_socket(f.sock);
                done(f.index, open);
            } else if (n < 0 || after >= f.deadline) {
                close_socket(f.sock);
                done(f.index, false);
            } else {
                still.push_back(f);
            }
        }
        flight.swap(still);
    }
}

}  // namespace core::tcpprobe
