#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/connections/services.h"

namespace core::connections {

std::string database_name(int port) {
    if (port < 0 || port > 65535) return {};
    const auto net_port = static_cast<int>(htons(static_cast<uint16_t>(port)));
    servent entry{};
    servent* found = nullptr;
    char buf[4096];
    if (getservbyport_r(net_port, nullptr, &entry, buf, sizeof buf, &found) != 0 || !found ||
        !found->s_name)
        return {};
    return found->s_name;
}

std::optional<std::unordered_map<int, std::string>> read_database() {
    std::unordered_map<int, std::string> database;
    setservent(0);
    servent entry{};
    servent* found = nullptr;
    std::vector<char> buf(16384);
    int rc = 0;
    while ((rc = getservent_r(&entry, buf.data(), buf.size(), &found)) == 0 && found)
        database.emplace(ntohs(static_cast<uint16_t>(found->s_port)), found->s_name);
    endservent();
    if (rc != 0 && rc != ENOENT) return std::nullopt;
    return database;
}

}  // namespace core::connections
