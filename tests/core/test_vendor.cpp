#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/scanner/vendor.h"
#include "support/test_support.h"

namespace {

TEST(Vendor, LongestPrefixWinsAndFormatsAgree) {
    qvtest::TempDir tmp;
    qvtest::write_file(tmp / "manuf",
                       "# comment\n"
                       "00:00:0C\tCisco\tCisco Systems, Inc\n"
                       "00:1B:C5\tIEEERegi\tIEEE Registration Authority\n"
                       "00:1B:C5:00:10:00/36\tOpenRBco\tOpenRB.com, Direct SIA\n"
                       "70:B3:D5:4E:00:00/28\tBlock28\r\n"
                       "bad line without tab\n");
    core::vendor::Database db;
    ASSERT_TRUE(db.load((tmp / "manuf").string()));
    struct Case {
        const char* mac;
        const char* vendor;
    };
    const Case cases[] = {
        // The long name where the line has one, else the short one.
        {"00:00:0C:12:34:56", "Cisco Systems, Inc"},
        {"00-00-0c-12-34-56", "Cisco Systems, Inc"},
        {"0000.0c12.3456", "Cisco Systems, Inc"},
        {"00:1B:C5:00:10:FF", "OpenRB.com, Direct SIA"},
        {"00:1B:C5:00:20:00", "IEEE Registration Authority"},
        {"70:B3:D5:4E:FF:01", "Block28"},
        {"70:B3:D5:5E:00:01", ""},
        {"N/A", ""},
        {"00:00:0C:12:34", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(db.lookup(c.mac), c.vendor) << c.mac;
}

TEST(Vendor, LoadsFromAPathOutsideTheAnsiCodePage) {
    qvtest::TempDir tmp;
    // Paths are UTF-8 text; "✓" has no place in any ANSI code page.
    const std::string dir = tmp.path().string() + "/Fabricantes José ✓";
    const std::filesystem::path wide(std::u8string(dir.begin(), dir.end()));
    std::filesystem::create_directories(wide);
    qvtest::write_file(wide / "manuf", "00:00:0C\tCisco\tCisco Systems, Inc\n");
    core::vendor::Database db;
    ASSERT_TRUE(db.load(dir + "/manuf"));
    EXPECT_EQ(db.lookup("00:00:0C:12:34:56"), "Cisco Systems, Inc");
}

TEST(Vendor, MissingFileLoadsNothing) {
    core::vendor::Database db;
    EXPECT_FALSE(db.load("/nonexistent/quorvel/manuf"));
    EXPECT_EQ(db.lookup("00:00:0C:12:34:56"), "");
}

TEST(Vendor, PackagedDatabaseGivesShortNamesFromManyThreads) {
#ifdef _WIN32
    if (!core::vendor::available()) GTEST_SKIP() << "no OUI database (manuf) beside the program";
#else
    if (!core::vendor::available()) GTEST_SKIP() << "no OUI database installed (libwireshark-data)";
#endif
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k)
                if (core::vendor::lookup("00:00:0C:AA:BB:CC") != "Cisco Systems, Inc") ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
