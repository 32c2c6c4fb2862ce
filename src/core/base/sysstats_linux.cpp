#include <fstream>
#include <sstream>
#include <string>

#include "core/base/sysstats.h"

namespace core::sysstats {
namespace {

std::string slurp(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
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
