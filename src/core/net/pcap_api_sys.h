#pragma once

#include <string>

#include "core/base/dynlib.h"
#include "core/net/packet_driver.h"
#include "core/net/pcap_api.h"

// Where each system keeps the packet library (pcap_api_posix.cpp,
// pcap_api_win.cpp).
namespace core::pcap {

using ResolveAll = bool (*)(const DynLib& lib, Api& api, std::string& missing);

// The packet library loaded from the system's usual places, its table filled
// by `resolve_all`.
Facility<Api> load_library(ResolveAll resolve_all);

// Whether the library works through a driver run as a system service, whose
// state then explains a library that is missing or lists no device.
#ifdef _WIN32
constexpr bool kDriverService = true;
#else
constexpr bool kDriverService = false;
#endif

// The driver service's state (where kDriverService holds).
DriverService driver_service();

}  // namespace core::pcap
