#include "core/net/netif.h"

#include <algorithm>

#include "core/base/platform.h"
#include "core/net/netif_sys.h"

namespace core::netif {

Interface& entry(std::vector<Interface>& list, const std::string& name) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Interface& i) { return i.name == name; });
    if (it != list.end()) return *it;
    Interface fresh;
    fresh.name = name;
    fresh.device = name;
    list.push_back(fresh);
    return list.back();
}

std::optional<Interface> find(const std::string& name) {
    for (auto& i : list()) {
        if (i.name == name || i.device == name) return i;
        if (kOnWindows && i.device == "\\Device\\NPF_" + name) return i;
    }
    return std::nullopt;
}

}  // namespace core::netif
