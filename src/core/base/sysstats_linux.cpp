#include <cstdio>
#include <string>

#include "core/base/sysstats.h"

namespace core::sysstats {
namespace {

// Read with the C library, not a C++ stream: the first stream of a process
// builds the whole standard locale, which a start-up reading two files has
// no use for.
std::string slurp(const char* path) {
    std::string text;
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
    std::fclose(in);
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
