#include <fstream>
#include <sstream>

#include "core/net/neighbors.h"

namespace core::net {

std::optional<Mac> neighbor_mac(uint32_t address) {
    // Readable by every user, and per network namespace.
    std::ifstream in("/proc/net/arp");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse_proc_net_arp(text.str(), address);
}

}  // namespace core::net
