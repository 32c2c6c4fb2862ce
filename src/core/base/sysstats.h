#pragma once

#include <cstdint>
#include <optional>

// The system statistics facility: machine-wide load figures (/proc on Linux,
// GetSystemTimes and GlobalMemoryStatusEx on Windows). The readings are the
// system's half (sysstats_linux.cpp, sysstats_win.cpp); what is made of them
// is common.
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

struct CpuTimes {
    uint64_t idle = 0;   // idle + iowait
    uint64_t total = 0;  // every field
};
// The CPU counters since the system started; none when it does not say.
std::optional<CpuTimes> cpu_times();

// Parsers over the files' text, for testing without /proc.
bool parse_proc_stat(const char* text, CpuTimes& out);
bool parse_meminfo(const char* text, Memory& out);

// Percentage of the interval between two readings that the CPUs were busy.
double busy_percent(const CpuTimes& before, const CpuTimes& after);

}  // namespace core::sysstats
