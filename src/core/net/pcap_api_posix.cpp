#include "core/net/pcap_api_sys.h"

namespace core::pcap {

Facility<Api> load_library(ResolveAll resolve_all) {
    return load_facility<Api>({"libpcap.so.0.8", "libpcap.so.1", "libpcap.so"}, resolve_all);
}

// libpcap opens the kernel's packet sockets itself: no service to ask.
DriverService driver_service() {
    return DriverService::absent;
}

}  // namespace core::pcap
