#include <fstream>
#include <sstream>

#include "core/net/neighbors.h"

namespace core::net {

namespace {

// Readable by every user, and per network namespace.
std::optional<std::string> read_proc_net_arp() {
    std::ifstream in("/proc/net/arp");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<Mac> neighbor_mac(uint32_t address) {
    const auto text = read_proc_net_arp();
    if (!text) return std::nullopt;
    return parse_proc_net_arp(*text, address);
}

std::vector<Neighbor> neighbor_table() {
    const auto text = read_proc_net_arp();
    if (!text) return {};
    return parse_proc_net_arp_all(*text);
}

}  // namespace core::net
