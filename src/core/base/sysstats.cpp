#include "core/base/sysstats.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace core::sysstats {
namespace {

std::mutex g_cpu_mutex;
CpuTimes g_previous;

}  // namespace

bool parse_proc_stat(const char* text, CpuTimes& out) {
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice"
    if (std::strncmp(text, "cpu ", 4) != 0) return false;
    unsigned long long f[10] = {};
    const int n = std::sscanf(text + 4, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &f[0],
                              &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9]);
    if (n < 4) return false;
    // guest and guest_nice are already counted in user and nice.
    out.total = f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + f[7];
    out.idle = f[3] + f[4];
    return true;
}

bool parse_meminfo(const char* text, Memory& out) {
    unsigned long long total = 0, available = 0, free_kb = 0, buffers = 0, cached = 0;
    bool have_total = false, have_available = false;
    // "Key:   value kB", one per line; scanned without a C++ stream (see
    // sysstats_linux.cpp).
    for (const std::string_view view : text::lines(text)) {
        const std::string line(view);
        char name[64];
        unsigned long long value = 0;
        if (std::sscanf(line.c_str(), "%63s %llu", name, &value) != 2) continue;
        const std::string_view key = name;
        if (key == "MemTotal:")
            total = value, have_total = true;
        else if (key == "MemAvailable:")
            available = value, have_available = true;
        else if (key == "MemFree:")
            free_kb = value;
        else if (key == "Buffers:")
            buffers = value;
        else if (key == "Cached:")
            cached = value;
    }
    if (!have_total || total == 0) return false;
    if (!have_available) available = free_kb + buffers + cached;
    if (available > total) available = total;
    out.total = total * 1024;
    out.used = (total - available) * 1024;
    out.percent = 100.0 * double(total - available) / double(total);
    return true;
}

double busy_percent(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return 0.0;
    const double total = double(after.total - before.total);
    const double idle = after.idle >= before.idle ? double(after.idle - before.idle) : 0.0;
    double busy = 100.0 * (total - idle) / total;
    if (busy < 0.0) busy = 0.0;
    if (busy > 100.0) busy = 100.0;
    return busy;
}

double cpu_percent() {
    const std::optional<CpuTimes> now = cpu_times();
    if (!now) return 0.0;
    std::lock_guard lock(g_cpu_mutex);
    const double busy = busy_percent(g_previous, *now);
    g_previous = *now;
    return busy;
}

}  // namespace core::sysstats
