#pragma once

#include <cstdint>
#include <string>

#include "core/base/types.h"

// Ending one TCP connection: the system's own call, per system.
namespace core::connections {

struct TcpEnds {
    bool v6 = false;
    std::string local_ip, remote_ip;
    uint16_t local_port = 0, remote_port = 0;
};

// "10.0.0.5:443 ↔ 10.0.0.9:51000", as the messages name a connection.
std::string ends_text(const TcpEnds& ends);

// close_tcp_linux.cpp / close_tcp_win.cpp.
OpResult close_tcp(const TcpEnds& ends);

}  // namespace core::connections
