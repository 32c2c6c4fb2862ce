#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/net/netif.h"

// The platform's sockets for the capture's raw path and the detector's
// ordinary-datagram path (capture_sys_posix.cpp, capture_sys_win.cpp).
namespace core::capture::sys {

using sock_t = intptr_t;  // a file descriptor, or a Windows SOCKET
inline constexpr sock_t BAD_SOCKET = -1;

struct SysError {
    bool denied = false;  // the system refused for lack of rights
    std::string text;
};

// A socket that receives every IPv4 datagram from its IP header on: a packet
// socket for IPv4 without link header on Linux; a raw socket in receive-all
// mode bound to `bind_ip` on Windows. Waits at most `timeout_ms` per receive.
sock_t open_receive_all(const std::string& bind_ip, int timeout_ms, SysError& err);
void close_receive_all(sock_t s);

// A raw ICMP socket (datagrams from their IP header on).
sock_t open_icmp(int timeout_ms, SysError& err);
void close_socket(sock_t s);

// Bytes received (> 0); 0 when the time-out passed; -1 on failure.
long receive(sock_t s, uint8_t* buffer, size_t capacity, SysError& err);

// receive() that also gives the sender's IPv4 address as text.
long receive_from(sock_t s, uint8_t* buffer, size_t capacity, std::string& source, SysError& err);

// receive() for the receive-all socket: on Linux the loopback's copy of a
// datagram as it was sent is skipped, so each datagram on it counts once.
long receive_datagram(sock_t s, uint8_t* buffer, size_t capacity, SysError& err);

// One ordinary UDP datagram; failures are the caller's to ignore.
bool send_udp(const std::string& ip, uint16_t port, const uint8_t* data, size_t size);

// The interface's own MAC address.
inline std::optional<std::array<uint8_t, 6>> interface_mac(const std::string& name) {
    const auto iface = netif::find(name);
    return iface ? iface->mac : std::nullopt;
}

// The facility's device name for an interface (the same name on Linux; the
// NPF device of the adapter with that connection name on Windows).
inline std::string pcap_device(const std::string& name) {
    const auto iface = netif::find(name);
    return iface ? iface->device : name;
}

}  // namespace core::capture::sys
