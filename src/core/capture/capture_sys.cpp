#include "core/capture/capture_sys.h"
#include "core/base/ipaddr.h"

namespace core::capture::sys {

bool send_udp(const std::string& ip, uint16_t port, const uint8_t* data, size_t size) {
    const auto to = core::ip::parse_ipv4(ip);
    if (!to) return false;
    auto s = net::open_datagram();
    if (!s) return false;
    net::set_send_timeout(*s, 500);
    const auto sent = net::send_to(*s, {data, size}, *to, port);
    return sent && *sent == size;
}

}  // namespace core::capture::sys
