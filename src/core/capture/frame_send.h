#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/base/error.h"
#include "core/net/socket.h"

// Whole Ethernet frames sent without the packet facility (frame_send_linux.cpp,
// frame_send_win.cpp): on Linux a packet socket does it with raw rights; on
// Windows only the facility (Npcap) can.
namespace core::capture::sys {

// Why a detection cannot run when no frame can be sent, naming what this
// system needs for it.
extern const char* const FRAMES_NEEDED;

// A socket that sends frames on `iface` as they are given, link header
// included. Fails with kind denied without the rights for it, and with kind
// unavailable where the system has no such socket.
Result<net::Socket> open_frame_socket(const std::string& iface);

// Sends one frame through a socket from open_frame_socket.
Status send_frame(const net::Socket& s, std::span<const uint8_t> frame);

}  // namespace core::capture::sys
