#include <string>
#include <string_view>

#include "core/base/platform.h"
#include "core/base/system_file.h"
#include "core/base/text.h"
#include "core/firewall.h"

namespace core::firewall {
namespace {

constexpr int CAP_NET_ADMIN_BIT = 12;

// The effective capabilities from /proc/self/status ("CapEff:\t0000003fffffffff").
bool has_net_admin() {
    std::string status;
    if (read_system_file("/proc/self/status", status) != 0) return false;
    for (const std::string_view line : text::lines(status)) {
        if (!line.starts_with("CapEff:")) continue;
        try {
            const unsigned long long caps = std::stoull(std::string(line.substr(7)), nullptr, 16);
            return (caps >> CAP_NET_ADMIN_BIT) & 1u;
        } catch (...) {
            return false;
        }
    }
    return false;
}

}  // namespace

bool is_admin() {
    return core::is_admin() || has_net_admin();
}

}  // namespace core::firewall
