// winsock2 must come before the headers that build on it.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>
// clang-format on

#include "core/base/ipaddr.h"
#include "core/capture/capture_sys.h"

namespace core::capture::sys {

Result<net::Socket> open_receive_all(const std::string& bind_ip, int timeout_ms) {
    auto s = net::open_raw(net::kProtoIp);
    if (!s) return s.error();
    // Receive-all mode is accepted only on a socket bound to one local address.
    const uint32_t local = core::ip::parse_ipv4(bind_ip).value_or(INADDR_ANY);
    if (auto failed = net::bind(*s, local)) return *failed;
    if (auto failed = net::set_header_included(*s)) return *failed;
    DWORD on = RCVALL_ON, returned = 0;
    if (WSAIoctl(SOCKET(s->get()), SIO_RCVALL, &on, sizeof on, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
        return net::last_error();
    if (auto failed = net::set_receive_timeout(*s, timeout_ms)) return *failed;
    return s;
}

Result<net::Socket> open_icmp(int timeout_ms) {
    auto s = net::open_raw(net::kProtoIcmp);
    if (!s) return s.error();
    // Windows delivers to a raw socket only once it is bound.
    if (auto failed = net::bind(*s, INADDR_ANY)) return *failed;
    if (auto failed = net::set_receive_timeout(*s, timeout_ms)) return *failed;
    return s;
}

Result<size_t> receive_datagram(const net::Socket& s, std::span<uint8_t> buffer) {
    return net::receive(s, buffer);
}

bool readable_within(int, int) {
    // No descriptor to wait on: the driver's own reads end at their time-out.
    return true;
}

std::string interface_name(uint32_t) {
    // Windows captures every adapter through a handle of its own, each named
    // by its adapter: no frame names its interface by index.
    return "";
}

}  // namespace core::capture::sys
