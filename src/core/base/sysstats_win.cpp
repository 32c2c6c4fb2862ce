#include <windows.h>

#include "core/base/sysstats.h"

namespace core::sysstats {
namespace {

uint64_t ticks(const FILETIME& ft) {
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

bool available() {
    FILETIME idle, kernel, user;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GetSystemTimes(&idle, &kernel, &user) && GlobalMemoryStatusEx(&status) &&
           status.ullTotalPhys > 0;
}

std::optional<CpuTimes> cpu_times() {
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    // Kernel time includes idle time.
    CpuTimes t;
    t.idle = ticks(idle);
    t.total = ticks(kernel) + ticks(user);
    return t;
}

Memory memory() {
    Memory m;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return m;
    m.total = status.ullTotalPhys;
    m.used = status.ullTotalPhys - status.ullAvailPhys;
    m.percent = m.total ? 100.0 * double(m.used) / double(m.total) : 0.0;
    return m;
}

}  // namespace core::sysstats
