#pragma once

#include <cstdint>

// The system statistics facility: machine-wide load figures (/proc on Linux,
// GetSystemTimes and GlobalMemoryStatusEx on Windows).
namespace core::sysstats {

// True when the figures can be read at all on this system.
bool available();

// CPU utilisation in percent since the previous call, without waiting. The
// first call measures since the system started.
double cpu_percent();

struct Memory {
    double percent = 0.0;  // in use, 0-100
    uint64_t used = 0;     // bytes in use
    uint64_t total = 0;    // bytes in all
};
Memory memory();

// Parsers over the files' text, for testing without /proc.
struct CpuTimes {
    uint64_t idle = 0;   // idle + iowait
    uint64_t total = 0;  // every field
};
bool parse_proc_stat(const char* text, CpuTimes& out);
bool parse_meminfo(const char* text, Memory& out);

// Percentage of the interval between two readings that the CPUs were busy.
double busy_percent(const CpuTimes& before, const CpuTimes& after);

}  // namespace core::sysstats
