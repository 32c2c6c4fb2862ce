#include <gtest/gtest.h>

#include <chrono>

#include "core/base/sysstats.h"

namespace {

TEST(SysStats, ProcStatAndMeminfoParse) {
    core::sysstats::CpuTimes t;
    ASSERT_TRUE(
        core::sysstats::parse_proc_stat("cpu  100 5 50 800 40 3 2 0 7 0\ncpu0 1 2 3 4\n", t));
    EXPECT_EQ(t.total, 1000u);  // guest time is already inside user
    EXPECT_EQ(t.idle, 840u);
    EXPECT_FALSE(core::sysstats::parse_proc_stat("intr 1 2 3", t));

    core::sysstats::Memory m;
    ASSERT_TRUE(core::sysstats::parse_meminfo(
        "MemTotal:        8388608 kB\nMemFree:  100 kB\nMemAvailable:    5242880 kB\n", m));
    EXPECT_EQ(m.total, 8589934592u);
    EXPECT_EQ(m.used, 3221225472u);
    EXPECT_DOUBLE_EQ(m.percent, 37.5);
    // Without MemAvailable (older kernels) what is free, buffered or cached
    // counts as available; a line without a figure is passed over.
    ASSERT_TRUE(core::sysstats::parse_meminfo(
        "MemTotal: 1000 kB\nHugePages:\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 100 kB", m));
    EXPECT_EQ(m.used, 750u * 1024);
}

TEST(SysStats, BusyPercentBetweenReadings) {
    using core::sysstats::CpuTimes;
    EXPECT_DOUBLE_EQ(core::sysstats::busy_percent({100, 1000}, {200, 1100}), 0.0);
    EXPECT_DOUBLE_EQ(core::sysstats::busy_percent({100, 1000}, {100, 1100}), 100.0);
    EXPECT_DOUBLE_EQ(core::sysstats::busy_percent({100, 1000}, {150, 1100}), 50.0);
    EXPECT_DOUBLE_EQ(core::sysstats::busy_percent({100, 1000}, {100, 1000}), 0.0);
}

TEST(SysStats, LiveFiguresAreSane) {
    ASSERT_TRUE(core::sysstats::available());
    core::sysstats::cpu_percent();
    const double cpu = core::sysstats::cpu_percent();
    EXPECT_GE(cpu, 0.0);
    EXPECT_LE(cpu, 100.0);
    const auto m = core::sysstats::memory();
    EXPECT_GT(m.total, 0u);
    EXPECT_LE(m.used, m.total);
    EXPECT_GT(m.percent, 0.0);
    EXPECT_LE(m.percent, 100.0);
}

TEST(SysStats, BusyCpuShowsInTheNextReading) {
    core::sysstats::cpu_percent();
    // Half a second of one busy core is well above the counters' tick on any
    // machine, however many cores share it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    volatile unsigned long spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    EXPECT_GT(core::sysstats::cpu_percent(), 0.0);
}

}  // namespace
