#pragma once

#include <cstdint>
#include <string>

#include "core/net/socket.h"

// What each platform's socket file gives the shared one (socket.cpp).
namespace core::net::sys {

// The BSD type numbers, which Winsock shares.
enum class Kind : int { stream = 1, datagram = 2, raw = 3 };

// An IPv4 socket of that kind (close-on-exec on POSIX).
Result<Socket> open(Kind kind, int protocol);

// The system's error number (errno, or a WSA code) as an Error.
Error error_from_code(int code);

// SO_RCVTIMEO (`receive`) or SO_SNDTIMEO, each system in its own unit.
Status set_timeout(const Socket& s, bool receive, int timeout_ms);

// The resolver asked directly, for as long as it takes: socket.cpp puts the
// limit and the memory around these.
std::string reverse_lookup(uint32_t addr);
Result<uint32_t> resolve_ipv4(const std::string& name);

}  // namespace core::net::sys
