#include "core/net/socket.h"

#include "core/net/socket_sys.h"

namespace core::net {

Result<Socket> open_raw(int protocol) {
    return sys::open(sys::Kind::raw, protocol);
}

Result<Socket> open_datagram() {
    return sys::open(sys::Kind::datagram, kProtoUdp);
}

Result<Socket> open_stream() {
    return sys::open(sys::Kind::stream, kProtoTcp);
}

Status set_receive_timeout(const Socket& s, int timeout_ms) {
    return sys::set_timeout(s, true, timeout_ms);
}

Status set_send_timeout(const Socket& s, int timeout_ms) {
    return sys::set_timeout(s, false, timeout_ms);
}

std::optional<uint32_t> route_source(uint32_t dst) {
    auto s = open_datagram();
    if (!s) return std::nullopt;
    // The discard port: connecting a datagram socket sends nothing.
    const auto connected = connect(*s, dst, 9);
    if (!connected) return std::nullopt;
    const auto local = local_endpoint(*s);
    if (!local) return std::nullopt;
    return local->addr;
}

}  // namespace core::net
