#include <cstdio>
#include <cstring>
#include <string>

#include "core/base/platform.h"
#include "core/firewall.h"

namespace core::firewall {
namespace {

constexpr int CAP_NET_ADMIN_BIT = 12;

// The effective capabilities from /proc/self/status ("CapEff:\t0000003fffffffff").
// Read with the C library: a C++ stream would build the standard locale at
// start-up for this one line.
bool has_net_admin() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return false;
    bool admin = false;
    char line[256];
    // A line longer than the buffer comes in pieces: only a line's first
    // piece can name the field.
    for (bool line_start = true; std::fgets(line, sizeof line, status);) {
        const bool first_piece = line_start;
        line_start = std::strchr(line, '\n') != nullptr;
        if (!first_piece || std::strncmp(line, "CapEff:", 7) != 0) continue;
        try {
            const unsigned long long caps = std::stoull(std::string(line + 7), nullptr, 16);
            admin = (caps >> CAP_NET_ADMIN_BIT) & 1u;
        } catch (...) {
            admin = false;
        }
        break;
    }
    std::fclose(status);
    return admin;
}

}  // namespace

bool is_admin() {
    return core::is_admin() || has_net_admin();
}

}  // namespace core::firewall
