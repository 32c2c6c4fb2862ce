#include <string>

#include "core/base/sysstats.h"
#include "core/base/system_file.h"

namespace core::sysstats {
namespace {

// A file that cannot be opened gives empty text, which the parsers refuse.
std::string slurp(const char* path) {
    std::string text;
    read_system_file(path, text);
    return text;
}

}  // namespace

bool available() {
    CpuTimes cpu;
    Memory mem;
    return parse_proc_stat(slurp("/proc/stat").c_str(), cpu) &&
           parse_meminfo(slurp("/proc/meminfo").c_str(), mem);
}

std::optional<CpuTimes> cpu_times() {
    CpuTimes t;
    if (!parse_proc_stat(slurp("/proc/stat").c_str(), t)) return std::nullopt;
    return t;
}

Memory memory() {
    Memory m;
    parse_meminfo(slurp("/proc/meminfo").c_str(), m);
    return m;
}

}  // namespace core::sysstats
