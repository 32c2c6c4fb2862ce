#pragma once

// What the firewall labs share: the two ends of the veth pair, sockets made
// in the client namespace, and a connect that tells whether it got through.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/base/process.h"
#include "support/test_support.h"

namespace qvlab {

inline const char* const SERVER_IP = "10.33.0.1";
inline const char* const CLIENT_IP = "10.33.0.2";
inline const char* const SERVER_IP6 = "fd33::1";
inline const char* const CLIENT_IP6 = "fd33::2";

// Never an nft run in the machine's own namespace: only in the lab's, which
// this process must be in.
inline bool in_lab_namespace() {
    const char* lab = std::getenv("QV3_LAB_NS");
    if (!lab) return false;
    struct stat own {
    }, named{};
    return ::stat("/proc/self/ns/net", &own) == 0 &&
           ::stat((std::string("/var/run/netns/") + lab).c_str(), &named) == 0 &&
           own.st_ino == named.st_ino && own.st_dev == named.st_dev;
}

#define REQUIRE_LAB()                                                                        \
    do {                                                                                     \
        if (!qvtest::running_as_root()) GTEST_SKIP() << "needs root for namespaces and nft"; \
        if (!qvlab::in_lab_namespace())                                                      \
            GTEST_SKIP() << "run through tests/lab/firewall/lab.sh (own namespace)";         \
    } while (0)

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&&) = delete;
};

// A TCP socket (IPv6 with `v6`) made in the client namespace: a thread of
// its own enters it, and the socket stays there whichever thread uses it.
inline Fd client_socket(bool v6 = false) {
    int fd = -1;
    std::thread([&] {
        const std::string path = std::string("/var/run/netns/") + std::getenv("QV3_CLIENT_NS");
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
            fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (ns >= 0) ::close(ns);
    }).join();
    return Fd(fd);
}

inline bool is_v6(const char* ip) {
    return std::string(ip).find(':') != std::string::npos;
}

inline sockaddr_storage address(const char* ip, int port, socklen_t& len) {
    sockaddr_storage ss{};
    if (is_v6(ip)) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, ip, &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &a->sin_addr);
        len = sizeof *a;
    }
    return ss;
}

// A listener on `ip`, port chosen by the system.
inline int listen_on(const Fd& s, const char* ip) {
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = 0;
    auto a = address(ip, 0, len);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(s.fd, 16) != 0)
        return -1;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    return is_v6(ip) ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Whether `s` connects to ip:port; a dropped SYN gives up after a second.
inline bool connects(Fd s, const char* ip, int port) {
    ::fcntl(s.fd, F_SETFL, O_NONBLOCK);
    socklen_t len = 0;
    const auto a = address(ip, port, len);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), len) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{s.fd, POLLOUT, 0};
    if (::poll(&p, 1, 1000) != 1) return false;
    int err = 0;
    socklen_t err_len = sizeof err;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &err_len);
    return err == 0;
}

inline std::string run(const std::vector<std::string>& argv) {
    const auto r = core::proc::run(argv, std::chrono::seconds(10));
    return r.out + r.err;
}

}  // namespace qvlab
