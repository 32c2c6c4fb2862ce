#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/connections/sock_diag.h"

namespace core::sockets {
namespace {

// Port 0 means the side has no endpoint, as in the text tables.
std::optional<Endpoint> endpoint(int family, const __be32* addr, __be16 port) {
    if (port == 0) return std::nullopt;
    char buf[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, addr, buf, sizeof buf)) return std::nullopt;
    return Endpoint{buf, ntohs(port)};
}

constexpr uint16_t kDump = NLM_F_REQUEST | NLM_F_DUMP;

bool send_dump(int fd, int family, int protocol, uint32_t seq) {
    if (family == AF_UNSPEC) {
        // Only the older request asks for both families at once: the kernel
        // then walks its TCP hash tables once instead of once per family.
        inet_diag_req req{};
        req.idiag_states = ~0u;
        return send_diag_request(fd, TCPDIAG_GETSOCK, kDump, seq, req);
    }
    inet_diag_req_v2 req{};
    req.sdiag_family = static_cast<uint8_t>(family);
    req.sdiag_protocol = static_cast<uint8_t>(protocol);
    req.idiag_states = ~0u;  // every state, TIME_WAIT and half-open ones included
    return send_diag_request(fd, SOCK_DIAG_BY_FAMILY, kDump, seq, req);
}

}  // namespace

int diag_open() {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return fd >= 0 ? fd : -errno;
}

int diag_table(int fd, int family, int protocol, std::vector<Socket>& out,
               std::vector<uint64_t>& inodes) {
    static uint32_t next_seq = 1;
    const uint32_t seq = __atomic_add_fetch(&next_seq, 1, __ATOMIC_RELAXED);
    const bool both = family == AF_UNSPEC;
    if (both && protocol != IPPROTO_TCP) return EINVAL;
    if (!send_dump(fd, family, protocol, seq)) return errno ? errno : EIO;
    const size_t first = out.size();
    const bool stream = protocol == IPPROTO_TCP;
    const uint16_t answer = both ? TCPDIAG_GETSOCK : SOCK_DIAG_BY_FAMILY;
    // Both families come mixed, in the kernel's hash order: the IPv6 rows
    // wait here so that the IPv4 ones come first, as in the per-family lists.
    std::vector<Socket> later;
    std::vector<uint64_t> later_inodes;
    // Large enough for the kernel's default dump chunk.
    alignas(nlmsghdr) char buf[32768];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        int err = n < 0 ? errno : (n == 0 ? EIO : 0);
        bool done = false;
        if (!err) {
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); netlink_message_fits(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != seq) continue;  // a late answer to an earlier request
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    err = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error ? -e->error
                                                                                     : EIO;
                    break;
                }
                if (h->nlmsg_type != answer || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                Socket s;
                s.stream = stream;
                s.local = endpoint(m->idiag_family, m->id.idiag_src, m->id.idiag_sport);
                s.remote = endpoint(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport);
                if (stream) s.state = tcp_state_name(m->idiag_state);
                const bool wait = both && m->idiag_family == AF_INET6;
                (wait ? later : out).push_back(std::move(s));
                (wait ? later_inodes : inodes).push_back(m->idiag_inode);
            }
        }
        if (err) {
            out.resize(first);
            inodes.resize(first);
            // Drain what is left of this dump so the next request starts clean.
            char sink[8192];
            while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            return err;
        }
        if (done) {
            out.insert(out.end(), std::make_move_iterator(later.begin()),
                       std::make_move_iterator(later.end()));
            inodes.insert(inodes.end(), later_inodes.begin(), later_inodes.end());
            return 0;
        }
    }
}

}  // namespace core::sockets
