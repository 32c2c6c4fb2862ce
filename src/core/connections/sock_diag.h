#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/connections/sockets.h"

// The kernel's socket diagnostics over netlink (Linux only): the same rows as
// the /proc/net tables, without the kernel printing and us parsing text.
namespace core::sockets {

// A netlink socket for the listing, or -errno.
int diag_open();

// Whether a whole netlink message starts at `h` with `left` bytes to go: the
// kernel's NLMSG_OK, without its comparison of a signed and an unsigned count.
inline bool netlink_message_fits(const nlmsghdr* h, int left) {
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

// One request of netlink type `type` with `flags` (a dump, or a request
// answered with an acknowledgement) carrying `req`, sent whole.
template <typename Request>
bool send_diag_request(int fd, uint16_t type, uint16_t flags, uint32_t seq, const Request& req) {
    struct {
        nlmsghdr nlh;
        Request req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = type;
    msg.nlh.nlmsg_flags = flags;
    msg.nlh.nlmsg_seq = seq;
    msg.req = req;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        const ssize_t n = ::sendto(fd, &msg, sizeof msg, 0,
                                   reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (n == static_cast<ssize_t>(sizeof msg)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Appends every socket of one family (AF_INET, AF_INET6) and protocol
// (IPPROTO_TCP, IPPROTO_UDP) to `out`, its inode beside it in `inodes`.
// AF_UNSPEC with IPPROTO_TCP: every TCP socket, the IPv4 ones first.
// 0, or the errno of the failure; on failure nothing is appended.
int diag_table(int fd, int family, int protocol, std::vector<Socket>& out,
               std::vector<uint64_t>& inodes);

}  // namespace core::sockets
