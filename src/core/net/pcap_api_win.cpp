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

DriverService driver_service() {
    // Asking for the state needs no rights beyond a user's.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return DriverService::absent;
    DriverService state = DriverService::absent;
    if (SC_HANDLE service = OpenServiceW(manager, L"npcap", SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status)) {
            const bool up = status.dwCurrentState == SERVICE_RUNNING ||
                            status.dwCurrentState == SERVICE_START_PENDING ||
                            status.dwCurrentState == SERVICE_CONTINUE_PENDING;
            state = up ? DriverService::running : DriverService::stopped;
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

}  // namespace core::pcap
