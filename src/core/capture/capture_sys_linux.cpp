#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/capture/capture_sys.h"

#ifdef __linux__
#include <linux/if_ether.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#endif

namespace core::capture::sys {
namespace {

void fail(SysError& err) {
    err.denied = errno == EPERM || errno == EACCES;
    err.text = std::strerror(errno);
}

bool set_timeout(int fd, int timeout_ms, SysError& err) {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) return true;
    fail(err);
    return false;
}

// A freshly opened socket with its receive time-out, or BAD_SOCKET.
sock_t with_timeout(int fd, int timeout_ms, SysError& err) {
    if (fd < 0) {
        fail(err);
        return BAD_SOCKET;
    }
    if (!set_timeout(fd, timeout_ms, err)) {
        close(fd);
        return BAD_SOCKET;
    }
    return fd;
}

}  // namespace

sock_t open_receive_all(const std::string&, int timeout_ms, SysError& err) {
#ifdef __linux__
    // Linux refuses an IPv4 raw socket for protocol 0; its receive-all is a
    // packet socket that hands over IPv4 datagrams without the link header,
    // sent and received, on every interface.
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
#else
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_IP);
#endif
    return with_timeout(fd, timeout_ms, err);
}

void close_receive_all(sock_t s) {
    close_socket(s);
}

sock_t open_icmp(int timeout_ms, SysError& err) {
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    return with_timeout(fd, timeout_ms, err);
}

void close_socket(sock_t s) {
    if (s != BAD_SOCKET) close(int(s));
}

long receive(sock_t s, uint8_t* buffer, size_t capacity, SysError& err) {
    for (;;) {
        ssize_t n = recv(int(s), buffer, capacity, 0);
        if (n >= 0) return n == 0 ? 0 : long(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        fail(err);
        return -1;
    }
}

long receive_from(sock_t s, uint8_t* buffer, size_t capacity, std::string& source, SysError& err) {
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n =
            recvfrom(int(s), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            fail(err);
            return -1;
        }
        char text[INET_ADDRSTRLEN] = {};
        source = from.sin_family == AF_INET && inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)
                     ? text
                     : "";
        return long(n);
    }
}

long receive_datagram(sock_t s, uint8_t* buffer, size_t capacity, SysError& err) {
#ifdef __linux__
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(int(s), buffer, capacity, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            fail(err);
            return -1;
        }
        if (from.sll_pkttype == PACKET_OUTGOING && from.sll_hatype == ARPHRD_LOOPBACK) continue;
        return long(std::min(size_t(n), capacity));
    }
#else
    return receive(s, buffer, capacity, err);
#endif
}

bool send_udp(const std::string& ip, uint16_t port, const uint8_t* data, size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval tv{0, 500000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok =
        sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(size);
    close(fd);
    return ok;
}

}  // namespace core::capture::sys
