#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/capture/capture_sys.h"

#include <net/if.h>

#include <linux/if_ether.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

namespace core::capture::sys {
namespace {

// A freshly opened socket with its receive time-out.
Result<net::Socket> with_timeout(int fd, int timeout_ms) {
    if (fd < 0) return net::last_error();
    net::Socket s(fd);
    if (auto failed = net::set_receive_timeout(s, timeout_ms)) return *failed;
    return s;
}

}  // namespace

Result<net::Socket> open_receive_all(const std::string&, int timeout_ms) {
    // Linux refuses an IPv4 raw socket for protocol 0; its receive-all is a
    // packet socket that hands over IPv4 datagrams without the link header,
    // sent and received, on every interface.
    return with_timeout(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)), timeout_ms);
}

Result<net::Socket> open_icmp(int timeout_ms) {
    auto s = net::open_raw(net::kProtoIcmp);
    if (!s) return s.error();
    if (auto failed = net::set_receive_timeout(*s, timeout_ms)) return *failed;
    return s;
}

Result<size_t> receive_datagram(const net::Socket& s, std::span<uint8_t> buffer) {
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(int(s.get()), buffer.data(), buffer.size(), MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t(0);
            return net::last_error();
        }
        if (from.sll_pkttype == PACKET_OUTGOING && from.sll_hatype == ARPHRD_LOOPBACK) continue;
        return std::min(size_t(n), buffer.size());
    }
}

bool readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, std::max(timeout_ms, 0));
    return n != 0;
}

std::string interface_name(uint32_t index) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(index, name) ? name : "";
}

}  // namespace core::capture::sys
