#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/connections/close_tcp.h"
#include "core/connections/sock_diag.h"

namespace core::connections {
namespace {

// The kernel's answer to one destroy request: 0 or an errno.
int destroy(const inet_diag_req_v2& req) {
    const int fd = sockets::diag_open();
    if (fd < 0) return -fd;
    // The kernel answers at once; a second is only a guard.
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int err = 0;
    if (!sockets::send_diag_request(fd, SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, 1, req)) {
        err = errno ? errno : EIO;
    } else {
        alignas(nlmsghdr) char buf[4096];
        ssize_t n;
        do n = ::recv(fd, buf, sizeof buf, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            err = errno;
        } else {
            err = EIO;
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); sockets::netlink_message_fits(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    continue;
                err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                break;
            }
        }
    }
    ::close(fd);
    return err;
}

}  // namespace

OpResult close_tcp(const TcpEnds& ends) {
    inet_diag_req_v2 req{};
    req.sdiag_family = ends.v6 ? AF_INET6 : AF_INET;
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(ends.local_port);
    req.id.idiag_dport = htons(ends.remote_port);
    req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (inet_pton(req.sdiag_family, ends.local_ip.c_str(), req.id.idiag_src) != 1 ||
        inet_pton(req.sdiag_family, ends.remote_ip.c_str(), req.id.idiag_dst) != 1)
        return {false, "La conexión no tiene direcciones válidas."};
    const std::string name = ends_text(ends);
    switch (const int err = destroy(req)) {
        case 0:
            return {true, "Conexión cerrada: " + name + "."};
        case ENOENT:
            return {false, "La conexión " + name + " ya no existe."};
        case EPERM:
        case EACCES:
            return {false, "Cerrar una conexión requiere privilegios de root (CAP_NET_ADMIN)."};
        case EOPNOTSUPP:
        case EINVAL:  // kernels older than the destroy request
            return {false,
                    "Este kernel no permite cerrar conexiones: falta "
                    "CONFIG_INET_DIAG_DESTROY."};
        default:
            return {false,
                    "No se pudo cerrar la conexión " + name + ": " + std::strerror(err) + "."};
    }
}

}  // namespace core::connections
