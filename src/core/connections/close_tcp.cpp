#include "core/connections/close_tcp.h"

#include "core/connections.h"

namespace core::connections {

std::string ends_text(const TcpEnds& e) {
    const auto end = [&](const std::string& ip, int port) {
        return (e.v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
    };
    return end(e.local_ip, e.local_port) + " ↔ " + end(e.remote_ip, e.remote_port);
}

bool closable(const ConnectionInfo& c) {
    return c.proto == "TCP" && c.state != "LISTEN" && !c.remote_ip.empty() && c.remote_port > 0 &&
           c.remote_port <= 65535 && c.local_port > 0 && c.local_port <= 65535;
}

OpResult close_connection(const ConnectionInfo& c) {
    if (!closable(c)) return {false, "Solo se puede cerrar una conexión TCP con sus dos extremos."};
    TcpEnds ends;
    ends.v6 = c.family == "IPv6" || c.local_ip.find(':') != std::string::npos;
    ends.local_ip = c.local_ip;
    ends.remote_ip = c.remote_ip;
    ends.local_port = static_cast<uint16_t>(c.local_port);
    ends.remote_port = static_cast<uint16_t>(c.remote_port);
    return close_tcp(ends);
}

}  // namespace core::connections
