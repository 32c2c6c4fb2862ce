#include <windows.h>

#include "core/net/pcap_api_sys.h"

namespace core::pcap {

Facility<Api> load_library(ResolveAll resolve_all) {
    // Npcap keeps its DLLs in System32\\Npcap, outside the default search.
    char sys[MAX_PATH];
    std::string npcap = "wpcap.dll";
    if (GetSystemDirectoryA(sys, MAX_PATH)) npcap = std::string(sys) + "\\Npcap\\wpcap.dll";
    return load_facility<Api>({npcap.c_str(), "wpcap.dll"}, resolve_all);
}

}  // namespace core::pcap
