#pragma once

#include <string>
#include <vector>

#include "core/net/netif.h"

// The interface listing's system half (netif_linux.cpp, netif_win.cpp) defines
// list(); this is what it shares with the common half.
namespace core::netif {

// The entry called `name` in `list`, appended (device = name) when missing.
Interface& entry(std::vector<Interface>& list, const std::string& name);

}  // namespace core::netif
