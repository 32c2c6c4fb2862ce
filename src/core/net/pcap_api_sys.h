#pragma once

#include <string>

#include "core/base/dynlib.h"
#include "core/net/pcap_api.h"

// Where each system keeps the packet library (pcap_api_posix.cpp,
// pcap_api_win.cpp).
namespace core::pcap {

using ResolveAll = bool (*)(const DynLib& lib, Api& api, std::string& missing);

// The packet library loaded from the system's usual places, its table filled
// by `resolve_all`.
Facility<Api> load_library(ResolveAll resolve_all);

}  // namespace core::pcap
