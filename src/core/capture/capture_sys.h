#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "core/base/error.h"
#include "core/net/netif.h"
#include "core/net/socket.h"

// The platform's sockets for the capture's raw path and the detector's
// ordinary-datagram path (capture_sys_linux.cpp, capture_sys_win.cpp).
namespace core::capture::sys {

// A socket that receives every IPv4 datagram from its IP header on: a packet
// socket for IPv4 without link header on Linux; a raw socket in receive-all
// mode bound to `bind_ip` on Windows. Waits at most `timeout_ms` per receive.
// Fails with kind denied when the system wants administrator rights.
Result<net::Socket> open_receive_all(const std::string& bind_ip, int timeout_ms);

// A raw ICMP socket (datagrams from their IP header on) that waits at most
// `timeout_ms` per receive.
Result<net::Socket> open_icmp(int timeout_ms);

// Bytes received from the receive-all socket, 0 when the time-out passed. On
// Linux the loopback's copy of a datagram as it was sent is skipped, so each
// datagram on it counts once.
Result<size_t> receive_datagram(const net::Socket& s, std::span<uint8_t> buffer);

// Whether the descriptor has something to read within `timeout_ms` (true
// also when that cannot be known: the read that follows finds out).
bool readable_within(int fd, int timeout_ms);

// The name of the interface with that system index ("" when none has it):
// what the cooked link header of a capture on every interface names.
std::string interface_name(uint32_t index);

// Creates `path` for writing (replacing a file of that name), or with
// `private_new` a new file only the user can read, refused when the name
// exists or is a link.
Result<std::FILE*> create_file(const std::string& path, bool private_new);

// A folder for the user's own temporary capture files that nobody else can
// read or replace: in the system's temporary folder, made when missing,
// checked to be a real folder owned by the user.
Result<std::string> private_temp_dir();

// This process's id, and whether a process with that id still runs.
uint64_t own_pid();
bool process_alive(uint64_t pid);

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
