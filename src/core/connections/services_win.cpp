#include <winsock2.h>

#include <cstdint>

#include "core/connections/services.h"
#include "core/net/socket.h"

namespace core::connections {

std::string database_name(int port) {
    if (port < 0 || port > 65535) return {};
    const auto net_port = static_cast<int>(htons(static_cast<uint16_t>(port)));
    if (!net::ensure_sockets()) return {};
    const servent* s = getservbyport(net_port, nullptr);
    return s && s->s_name ? s->s_name : std::string();
}

// Winsock reads the database only port by port.
std::optional<std::unordered_map<int, std::string>> read_database() {
    return std::nullopt;
}

}  // namespace core::connections
