#include "core/hosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/platform.h"
#include "core/base/process.h"
#include "support/name_files.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using core::hosts::HostsEntry;
using core::hosts::LmhostsEntry;
using core::hosts::MacTableEntry;
namespace hosts = core::hosts;

const std::string& EOL = qvtest::kNameFileEol;

// Points both files into a fresh directory for the life of the test.
class NameFiles : public ::testing::Test {
  protected:
    std::filesystem::path hosts_file() const { return files_.hosts_file(); }
    std::filesystem::path lmhosts_file() const { return files_.lmhosts_file(); }

    qvtest::TempNameFiles files_;
    const qvtest::TempDir& dir_ = files_.dir();
};

TEST(NameFileDefaults, AreTheSystemFiles) {
    EXPECT_EQ(hosts::hosts_path(), hosts::HOSTS_PATH);
    EXPECT_EQ(hosts::lmhosts_path(), hosts::LMHOSTS_PATH);
#ifdef _WIN32
    EXPECT_STREQ(hosts::HOSTS_PATH, "C:\\Windows\\System32\\drivers\\etc\\hosts");
#else
    EXPECT_STREQ(hosts::HOSTS_PATH, "/etc/hosts");
    EXPECT_STREQ(hosts::LMHOSTS_PATH, "/etc/lmhosts");
#endif
}

TEST_F(NameFiles, ReadingHostsFollowsTheLineRules) {
    qvtest::write_file(hosts_file(),
                       "# a comment only\n"
                       "\n"
                       "lonely\n"
                       "  10.0.0.5   srv1 \t  srv1-alt   # test box  \r\n"
                       "127.0.0.1 localhost\n"
                       "10.0.0.7#glued name\n"
                       "::1 ip6-localhost ip6-loopback#c\n"
                       "10.0.0.8 nas # one # two");
    const auto r = hosts::read_hosts();
    ASSERT_TRUE(r.entries.has_value());
    EXPECT_EQ(r.message, "");
    const std::vector<HostsEntry> want = {
        {"10.0.0.5", "srv1 srv1-alt", "test box", 4},
        {"127.0.0.1", "localhost", "", 5},
        {"::1", "ip6-localhost ip6-loopback", "c", 7},
        {"10.0.0.8", "nas", "one # two", 8},
    };
    EXPECT_EQ(*r.entries, want);
}

TEST_F(NameFiles, ReadingReplacesInvalidUtf8AndSkipsAByteOrderMark) {
    qvtest::write_file(hosts_file(),
                       "\xEF\xBB\xBF"
                       "10.0.0.1 caf\xE9 # ni\xF1o\n10.0.0.2 b\xC3\xA9\n");
    const auto r = hosts::read_hosts();
    ASSERT_TRUE(r.entries.has_value());
    const std::vector<HostsEntry> want = {
        {"10.0.0.1", "caf\xEF\xBF\xBD", "ni\xEF\xBF\xBDo", 1},
        {"10.0.0.2", "b\xC3\xA9", "", 2},
    };
    EXPECT_EQ(*r.entries, want);
}

TEST_F(NameFiles, MissingFilesReadAsEmptyWithTheirMessages) {
    const auto h = hosts::read_hosts();
    ASSERT_TRUE(h.entries.has_value());
    EXPECT_TRUE(h.entries->empty());
    EXPECT_EQ(h.message, "Archivo no encontrado.");
    const auto l = hosts::read_lmhosts();
    ASSERT_TRUE(l.entries.has_value());
    EXPECT_TRUE(l.entries->empty());
    EXPECT_EQ(l.message, "lmhosts no encontrado.");
}

TEST_F(NameFiles, AddingToHostsAppendsExactBytes) {
    qvtest::write_file(hosts_file(), "127.0.0.1 localhost\n");
    auto r = hosts::add_hosts_entry("10.0.0.9", "nas", "Quorvel");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "Entrada 10.0.0.9 → nas añadida.");
    r = hosts::add_hosts_entry("10.0.0.10", "printer lp", "");
    EXPECT_TRUE(r.success);
    r = hosts::add_hosts_entry("10.0.0.11", "x");  // the default comment
    EXPECT_EQ(qvtest::read_file(hosts_file()), "127.0.0.1 localhost\n10.0.0.9\tnas\t# Quorvel" +
                                                   EOL + "10.0.0.10\tprinter lp" + EOL +
                                                   "10.0.0.11\tx\t# Quorvel" + EOL);
    const auto back = hosts::read_hosts();
    ASSERT_TRUE(back.entries.has_value());
    ASSERT_EQ(back.entries->size(), 4u);
    EXPECT_EQ((*back.entries)[1], (HostsEntry{"10.0.0.9", "nas", "Quorvel", 2}));
}

TEST_F(NameFiles, AppendersCreateAMissingFile) {
    EXPECT_TRUE(hosts::add_hosts_entry("10.0.0.9", "nas", "").success);
    EXPECT_EQ(qvtest::read_file(hosts_file()), "10.0.0.9\tnas" + EOL);
    const auto r = hosts::add_lmhosts_entry("10.0.0.3", "server1");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "Entrada LMHOSTS añadida.");
    EXPECT_EQ(qvtest::read_file(lmhosts_file()), "10.0.0.3\tSERVER1\t#PRE\t# Quorvel" + EOL);
}

// Paths are UTF-8 everywhere: on Windows a folder outside the ANSI code page
// works as any other.
TEST_F(NameFiles, PathsOutsideTheAnsiCodePage) {
    const std::filesystem::path folder = dir_.path() / std::filesystem::path(u8"Ωμέγα 日本 ñ");
    std::filesystem::create_directory(folder);
    const auto utf8 = [](const std::filesystem::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    };
    hosts::set_hosts_path(utf8(folder / "hosts"));
    hosts::set_lmhosts_path(utf8(folder / "lmhosts"));
    EXPECT_TRUE(hosts::add_hosts_entry("10.0.0.9", "nas").success);
    EXPECT_TRUE(hosts::add_hosts_entry("10.0.0.10", "nas2").success);
    EXPECT_TRUE(hosts::add_lmhosts_entry("10.0.0.9", "nas").success);
    EXPECT_TRUE(hosts::remove_hosts_entry("10.0.0.10").success);
    EXPECT_EQ(qvtest::read_file(folder / "hosts"), "10.0.0.9\tnas\t# Quorvel" + EOL);
    const auto back = hosts::read_lmhosts();
    ASSERT_TRUE(back.entries.has_value());
    EXPECT_EQ(back.entries->size(), 1u);
}

TEST_F(NameFiles, AddingToLmhostsUpperCasesAndKeepsAnEmptyTag) {
    qvtest::write_file(lmhosts_file(), "# header\n");
    EXPECT_TRUE(hosts::add_lmhosts_entry("10.0.0.4", "Nas-1", "").success);
    EXPECT_TRUE(hosts::add_lmhosts_entry("10.0.0.5", "dc", "#DOM").success);
    EXPECT_EQ(qvtest::read_file(lmhosts_file()), "# header\n10.0.0.4\tNAS-1\t\t# Quorvel" + EOL +
                                                     "10.0.0.5\tDC\t#DOM\t# Quorvel" + EOL);
    const auto r = hosts::read_lmhosts();
    ASSERT_TRUE(r.entries.has_value());
    const std::vector<LmhostsEntry> want = {{"10.0.0.4", "NAS-1", "#"}, {"10.0.0.5", "DC", "#DOM"}};
    EXPECT_EQ(*r.entries, want);
}

TEST_F(NameFiles, ReadingLmhostsFollowsTheLineRules) {
    qvtest::write_file(lmhosts_file(),
                       "#PRE directive\n"
                       "   # indented comment\n"
                       "10.0.0.1\n"
                       "10.0.0.2 server2 #PRE #DOM:LAB extra\n"
                       "\n"
                       "10.0.0.3 lower\n");
    const auto r = hosts::read_lmhosts();
    ASSERT_TRUE(r.entries.has_value());
    EXPECT_EQ(r.message, "");
    const std::vector<LmhostsEntry> want = {{"10.0.0.2", "server2", "#PRE"},
                                            {"10.0.0.3", "lower", ""}};
    EXPECT_EQ(*r.entries, want);
}

// Microsoft's own sample file quotes a name that holds blanks and an escaped
// last byte; the quotes, blanks and escape are read as written.
TEST_F(NameFiles, LmhostsQuotedNamesKeepTheirBlanksAndEscapes) {
    qvtest::write_file(
        lmhosts_file(),
        "102.54.94.97     rhino         #PRE #DOM:networking  #net group's DC\n"
        "102.54.94.102    \"appname  \\0x14\"                    #special app server\n"
        "10.0.0.3 \"glued\"#PRE tail\n"
        "10.0.0.4 \"two words\"\n"
        "10.0.0.5\t\"# not a comment\"\t#PRE\n"
        "10.0.0.6 \"unterminated name #PRE\n");
    const auto r = hosts::read_lmhosts();
    ASSERT_TRUE(r.entries.has_value());
    const std::vector<LmhostsEntry> want = {
        {"102.54.94.97", "rhino", "#PRE"},
        {"102.54.94.102", "\"appname  \\0x14\"", "#special"},
        {"10.0.0.3", "\"glued\"", "#PRE"},
        {"10.0.0.4", "\"two words\"", ""},
        {"10.0.0.5", "\"# not a comment\"", "#PRE"},
        {"10.0.0.6", "\"unterminated", "name"},
    };
    EXPECT_EQ(*r.entries, want);

    // Written in upper case, but the escape as it was given.
    qvtest::write_file(lmhosts_file(), "");
    ASSERT_TRUE(hosts::add_lmhosts_entry("10.0.0.7", "\"app  \\0x1b\"", "#PRE").success);
    EXPECT_EQ(qvtest::read_file(lmhosts_file()),
              "10.0.0.7\t\"APP  \\0x1b\"\t#PRE\t# Quorvel" + EOL);
    const auto back = hosts::read_lmhosts();
    ASSERT_TRUE(back.entries.has_value());
    EXPECT_EQ(*back.entries, (std::vector<LmhostsEntry>{{"10.0.0.7", "\"APP  \\0x1b\"", "#PRE"}}));
}

// Values that would add lines of their own to a system file are refused and
// nothing is written.
TEST_F(NameFiles, AppendersRefuseControlCharacters) {
    qvtest::write_file(hosts_file(), "127.0.0.1 localhost\n");
    qvtest::write_file(lmhosts_file(), "");
    struct Case {
        std::string ip, name, extra;
    };
    const Case cases[] = {{"10.0.0.1\n10.6.6.6", "evil", "x"},
                          {"10.0.0.1", "ok\r\n6.6.6.6 bank.example", "x"},
                          {"10.0.0.1", "ok", "c\nmore"},
                          {"10.0.0.1", "ok", std::string("c\0d", 3)},
                          {"10.0.0.1", "o\x7fk", ""}};
    for (const auto& c : cases) {
        const auto h = hosts::add_hosts_entry(c.ip, c.name, c.extra);
        EXPECT_FALSE(h.success);
        EXPECT_EQ(h.message,
                  "Los valores no pueden contener saltos de línea ni otros caracteres de control.");
        EXPECT_FALSE(hosts::add_lmhosts_entry(c.ip, c.name, c.extra).success);
    }
    EXPECT_EQ(qvtest::read_file(hosts_file()), "127.0.0.1 localhost\n");
    EXPECT_EQ(qvtest::read_file(lmhosts_file()), "");
}

// A file left without a final line end (by an editor, or by another tool)
// gets one before the entry, and every entry ends with one, so the next
// appender, ours or not, starts a line of its own.
TEST_F(NameFiles, AppendedEntriesEndTheirLineAndNeverJoinAnUnfinishedOne) {
    struct Case {
        std::string before, after;
    };
    const std::vector<Case> cases = {
        {"", "10.0.0.9\tnas" + EOL},
        {"127.0.0.1 localhost", "127.0.0.1 localhost" + EOL + "10.0.0.9\tnas" + EOL},
        {"127.0.0.1 localhost\n", "127.0.0.1 localhost\n10.0.0.9\tnas" + EOL},
        {"127.0.0.1 localhost\r\n", "127.0.0.1 localhost\r\n10.0.0.9\tnas" + EOL},
        {"# only a comment\r", "# only a comment\r10.0.0.9\tnas" + EOL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        qvtest::write_file(hosts_file(), c.before);
        ASSERT_TRUE(hosts::add_hosts_entry("10.0.0.9", "nas", "").success);
        EXPECT_EQ(qvtest::read_file(hosts_file()), c.after);
        // What another tool appends after us stays a line of its own.
        qvtest::write_file(hosts_file(), c.after + "10.0.0.8 other\n");
        const auto back = hosts::read_hosts();
        ASSERT_TRUE(back.entries.has_value());
        ASSERT_GE(back.entries->size(), 2u);
        EXPECT_EQ(back.entries->back().hostname, "other");
        EXPECT_EQ(back.entries->at(back.entries->size() - 2).hostname, "nas");
    }
}

// Only addresses go into the address column: the same rule as the firewall's.
TEST_F(NameFiles, AppendersRefuseWhatIsNotAnAddress) {
    qvtest::write_file(hosts_file(), "127.0.0.1 localhost\n");
    qvtest::write_file(lmhosts_file(), "");
    for (const std::string bad : {"abc", "10.0.0.256", "10.0.0.1/24", "010.0.0.1", "fe80::1%eth0",
                                  " 10.0.0.1", "nas.local"}) {
        SCOPED_TRACE(bad);
        const auto h = hosts::add_hosts_entry(bad, "nas", "");
        EXPECT_FALSE(h.success);
        EXPECT_EQ(h.message, "IP " + bad +
                                 " no válida: escriba una dirección IPv4 (como 192.168.1.10) o "
                                 "IPv6, sin nombres ni prefijos.");
        EXPECT_FALSE(hosts::add_lmhosts_entry(bad, "NAS").success);
    }
    EXPECT_EQ(qvtest::read_file(hosts_file()), "127.0.0.1 localhost\n");
    EXPECT_EQ(qvtest::read_file(lmhosts_file()), "");
    EXPECT_TRUE(hosts::add_hosts_entry("fe80::1", "v6", "").success);
    EXPECT_TRUE(hosts::add_hosts_entry("10.0.0.1", "v4", "").success);
}

TEST_F(NameFiles, RemovingDropsEveryLineOfTheAddressAndKeepsTheRest) {
    const std::string before =
        "# 10.0.0.1 in a comment stays\n"
        "10.0.0.1 a\n"
        "\n"
        "10.0.0.10 longer stays\n"
        "   10.0.0.1\tb c # indented\n"
        "10.0.0.1\n"              // only the address: not listed, still removed
        "10.0.0.1#glued stays\n"  // neither listed nor removed
        "10.0.0.1x stays\n"
        "\xFFraw \xE9 bytes\r\n"  // not UTF-8: back byte for byte
        "10.0.0.2 last";          // no line end: stays without one
    qvtest::write_file(hosts_file(), before);
    const auto r = hosts::remove_hosts_entry("10.0.0.1");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "Eliminadas 3 entradas para 10.0.0.1.");
    EXPECT_EQ(qvtest::read_file(hosts_file()),
              "# 10.0.0.1 in a comment stays" + EOL + EOL + "10.0.0.10 longer stays" + EOL +
                  "10.0.0.1#glued stays" + EOL + "10.0.0.1x stays" + EOL + "\xFFraw \xE9 bytes" +
                  EOL + "10.0.0.2 last");
}

TEST_F(NameFiles, RemovingNothingStillRewritesAndCountsZero) {
    qvtest::write_file(hosts_file(), "10.0.0.1 A\r\n");
    const auto r = hosts::remove_hosts_entry("10.0.0.9");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "Eliminadas 0 entradas para 10.0.0.9.");
    EXPECT_EQ(qvtest::read_file(hosts_file()), "10.0.0.1 A" + EOL);
    // Exact comparison: a differently written address is another address.
    EXPECT_EQ(hosts::remove_hosts_entry("10.0.0.01").message,
              "Eliminadas 0 entradas para 10.0.0.01.");
}

TEST_F(NameFiles, RemovingFromAMissingFileFailsWithoutCreatingIt) {
    const auto r = hosts::remove_hosts_entry("10.0.0.1");
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message, "");
    EXPECT_FALSE(std::filesystem::exists(hosts_file()));
}

#ifndef _WIN32
// Runs the body with the rights of an unprivileged user: as root, with the
// effective ids of "nobody" (the saved ids give root back afterwards).
class AsUnprivileged {
  public:
    AsUnprivileged() {
        if (::geteuid() != 0) return;
        ok_ = ::setresgid(-1, 65534, -1) == 0 && ::setresuid(-1, 65534, -1) == 0;
        dropped_ = true;
    }
    ~AsUnprivileged() {
        if (!dropped_) return;
        [[maybe_unused]] int rc = ::setresuid(-1, 0, -1);
        rc = ::setresgid(-1, 0, -1);
    }
    bool ok() const { return ok_; }

  private:
    bool ok_ = true;
    bool dropped_ = false;
};
#endif

std::string hosts_appender() {
#ifdef _WIN32
    // The build tree's path is the build host's; beside the test is where it is here.
    return core::executable_dir() + "\\qv_hosts_appender.exe";
#else
    return QV_HOSTS_APPENDER;
#endif
}

// Another copy of the program appends while this one removes: our writers
// take turns on the file's lock, so no appended line is lost to a rewrite.
TEST_F(NameFiles, RemovingKeepsWhatAnotherProcessAppendsMeanwhile) {
    constexpr int kAppended = 100;
    qvtest::write_file(hosts_file(), "127.0.0.1 localhost\n");
    std::atomic<bool> done{false};
    core::proc::RunResult child;
    std::thread writer([&] {
        child = core::proc::run(
            {hosts_appender(), hosts_file().string(), std::to_string(kAppended), "10"},
            std::chrono::minutes(5));
        done = true;
    });
    int removals = 0;
    int failures = 0;
    std::string failure;
    while (!done || removals < 20) {
        if (!hosts::add_hosts_entry("10.99.0.1", "doomed", "").success) ++failures;
        const auto r = hosts::remove_hosts_entry("10.99.0.1");
        ++removals;
        if (!r.success) {
            ++failures;
            failure = r.message;
        }
    }
    writer.join();
    ASSERT_TRUE(child.ok()) << child.error << child.err;
    EXPECT_EQ(failures, 0) << failure;
    const auto back = hosts::read_hosts();
    ASSERT_TRUE(back.entries.has_value());
    std::vector<std::string> names;
    for (const auto& e : *back.entries) names.push_back(e.hostname);
    std::vector<std::string> want = {"localhost"};
    for (int i = 0; i < kAppended; ++i) want.push_back("appended-" + std::to_string(i));
    EXPECT_EQ(names, want) << qvtest::read_file(hosts_file());
}

// Any program that may read a name file can lock it and keep the lock: a
// change waits a bounded time for it, then says who is in the way, and the
// file is left as it was.
TEST_F(NameFiles, ALockHeldByAnotherProgramIsWaitedForABoundedTime) {
    const std::string hosts_before = "10.0.0.1 a\n";
    const std::string lmhosts_before = "10.0.0.1 A\n";
    qvtest::write_file(hosts_file(), hosts_before);
    qvtest::write_file(lmhosts_file(), lmhosts_before);
    std::atomic<bool> stop{false};
    std::vector<core::proc::RunResult> held(2);
    std::vector<std::thread> holders;
    const std::vector<std::filesystem::path> files = {hosts_file(), lmhosts_file()};
    for (size_t i = 0; i < files.size(); ++i)
        holders.emplace_back([&, i] {
            held[i] = core::proc::run({hosts_appender(), files[i].string(), "hold", "120"},
                                      std::chrono::minutes(3), &stop);
        });
    // Both holders have their lock once their marks are there.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(std::filesystem::exists(hosts_file().string() + ".held") &&
             std::filesystem::exists(lmhosts_file().string() + ".held")) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool both_held = std::filesystem::exists(hosts_file().string() + ".held") &&
                           std::filesystem::exists(lmhosts_file().string() + ".held");

    const auto wait_before = hosts::lock_wait();
    hosts::set_lock_wait(std::chrono::milliseconds(300));
    const auto add_h = hosts::add_hosts_entry("10.0.0.2", "b", "");
    const auto remove_h = hosts::remove_hosts_entry("10.0.0.1");
    const auto add_l = hosts::add_lmhosts_entry("10.0.0.2", "b");
    hosts::set_lock_wait(wait_before);
    stop = true;
    for (auto& t : holders) t.join();

    ASSERT_TRUE(both_held) << held[0].err << held[1].err;
    const std::string hosts_locked =
        "Otro programa tiene bloqueado " + hosts_file().string() + "; vuelva a intentarlo.";
    for (const auto* r : {&add_h, &remove_h}) {
        EXPECT_FALSE(r->success);
        EXPECT_EQ(r->message, hosts_locked);
    }
    EXPECT_FALSE(add_l.success);
    EXPECT_EQ(add_l.message, "Otro programa tiene bloqueado " + lmhosts_file().string() +
                                 "; vuelva a intentarlo.");
    EXPECT_EQ(qvtest::read_file(hosts_file()), hosts_before);
    EXPECT_EQ(qvtest::read_file(lmhosts_file()), lmhosts_before);
    // Once the lock is let go, changes go through again.
    EXPECT_TRUE(hosts::remove_hosts_entry("10.0.0.1").success);
}

// Removal is refused on a file that is not writable by us, as adding is, even
// when its folder would let a new file take its place.
TEST_F(NameFiles, RemovingFromAReadOnlyFileIsRefusedLikeAdding) {
    const std::string before = "10.0.0.1 a\n10.0.0.2 b\n";
    qvtest::write_file(hosts_file(), before);
    namespace fs = std::filesystem;
    fs::permissions(hosts_file(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifndef _WIN32
    // Root writes whatever the mode says: the file and its folder become the
    // unprivileged user's, who then runs the operations.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(hosts_file().c_str(), 65534, 65534), 0);
    }
#endif
    core::OpResult add, remove;
    {
#ifndef _WIN32
        AsUnprivileged guard;
        ASSERT_TRUE(guard.ok()) << "cannot take the rights of an unprivileged user";
#endif
        add = hosts::add_hosts_entry("10.0.0.3", "c", "");
        remove = hosts::remove_hosts_entry("10.0.0.1");
    }
    fs::permissions(hosts_file(), fs::perms::owner_write, fs::perm_options::add);
    const std::string admin =
        std::string("Permiso denegado. Ejecutar como ") + core::kAdminWord + ".";
    EXPECT_FALSE(add.success);
    EXPECT_EQ(add.message, admin);
    EXPECT_FALSE(remove.success);
    EXPECT_EQ(remove.message, admin);
    EXPECT_EQ(qvtest::read_file(hosts_file()), before);
}

#ifndef _WIN32
// A file system with a few bytes left: an entry fits in part only.
class FullFileSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!disk_.failure().empty()) GTEST_SKIP() << disk_.failure();
        mount_ = disk_.path();
        hosts::set_hosts_path((mount_ / "hosts").string());
        hosts::set_lmhosts_path((mount_ / "lmhosts").string());
    }
    void TearDown() override {
        hosts::set_hosts_path(hosts::HOSTS_PATH);
        hosts::set_lmhosts_path(hosts::LMHOSTS_PATH);
    }

    // Takes every byte left, so that a write needing one more page fails.
    void fill() const { EXPECT_TRUE(disk_.fill()); }

    qvtest::TempDir dir_;
    qvtest::SmallTmpfs disk_{dir_ / "fs"};
    std::filesystem::path mount_;
};

TEST_F(FullFileSystem, AFailedAppendLeavesTheFileByteForByteAsItWas) {
    // Each file ends a few bytes short of a page: the start of an entry fits.
    const std::string hosts_before = "127.0.0.1 localhost\n" + std::string(4070, '#');
    const std::string lmhosts_before = "# lmhosts\n" + std::string(4080, '#');
    qvtest::write_file(mount_ / "hosts", hosts_before);
    qvtest::write_file(mount_ / "lmhosts", lmhosts_before);
    fill();
    const auto h = hosts::add_hosts_entry("10.0.0.77", "printer-lab-2", "planta baja");
    const auto l = hosts::add_lmhosts_entry("10.0.0.78", "printer-lab-3");
    EXPECT_FALSE(h.success);
    EXPECT_TRUE(h.message.starts_with("No se pudo escribir ")) << h.message;
    EXPECT_FALSE(l.success);
    EXPECT_EQ(qvtest::read_file(mount_ / "hosts"), hosts_before);
    EXPECT_EQ(qvtest::read_file(mount_ / "lmhosts"), lmhosts_before);
}
#endif

#ifndef _WIN32
TEST_F(NameFiles, RemovingKeepsPermissionsAndLeavesNoTemporaryFile) {
    qvtest::write_file(hosts_file(), "10.0.0.1 a\n10.0.0.2 b\n");
    ASSERT_EQ(::chmod(hosts_file().c_str(), 0640), 0);
    ASSERT_TRUE(hosts::remove_hosts_entry("10.0.0.1").success);
    struct stat st {};
    ASSERT_EQ(::stat(hosts_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(NameFiles, RemovingThroughASymlinkRewritesItsTarget) {
    const auto real = dir_ / "real-hosts";
    qvtest::write_file(real, "10.0.0.1 a\n10.0.0.2 b\n");
    std::filesystem::create_symlink(real, hosts_file());
    ASSERT_TRUE(hosts::remove_hosts_entry("10.0.0.1").success);
    EXPECT_TRUE(std::filesystem::is_symlink(hosts_file()));
    EXPECT_EQ(qvtest::read_file(real), "10.0.0.2 b\n");
}

TEST_F(NameFiles, OtherReadErrorsAreRefusedWithTheSystemText) {
    std::filesystem::create_directory(hosts_file());
    std::filesystem::create_directory(lmhosts_file());
    const auto h = hosts::read_hosts();
    EXPECT_FALSE(h.entries.has_value());
    EXPECT_NE(h.message.find(hosts_file().string()), std::string::npos) << h.message;
    EXPECT_FALSE(hosts::read_lmhosts().entries.has_value());
    const auto add = hosts::add_hosts_entry("10.0.0.1", "a", "");
    EXPECT_FALSE(add.success);
    EXPECT_NE(add.message, "");
}

TEST_F(NameFiles, RefusedPermissionGivesTheAdministratorMessage) {
    qvtest::write_file(hosts_file(), "10.0.0.1 a\n");
    qvtest::write_file(lmhosts_file(), "10.0.0.1 A\n");
    const std::string hosts_before = qvtest::read_file(hosts_file());
    // Files the unprivileged user may neither read nor write (as root they stay
    // root's own), in a directory it may not add to.
    const mode_t closed = ::geteuid() == 0 ? 0600 : 0000;
    ASSERT_EQ(::chmod(hosts_file().c_str(), closed), 0);
    ASSERT_EQ(::chmod(lmhosts_file().c_str(), closed), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    core::ReadResult<HostsEntry> h;
    core::ReadResult<LmhostsEntry> l;
    core::OpResult add_h, add_l, remove_h;
    {
        AsUnprivileged guard;
        if (!guard.ok()) GTEST_SKIP() << "cannot take the rights of an unprivileged user";
        if (::faccessat(AT_FDCWD, hosts_file().c_str(), R_OK, AT_EACCESS) == 0)
            GTEST_SKIP() << "this user can read any file; needs an unprivileged user or root";
        h = hosts::read_hosts();
        l = hosts::read_lmhosts();
        add_h = hosts::add_hosts_entry("10.0.0.2", "b", "");
        add_l = hosts::add_lmhosts_entry("10.0.0.2", "b");
        remove_h = hosts::remove_hosts_entry("10.0.0.1");
    }
    const std::string admin =
        std::string("Permiso denegado. Ejecutar como ") + core::kAdminWord + ".";
    EXPECT_FALSE(h.entries.has_value());
    EXPECT_EQ(h.message, admin);
    EXPECT_FALSE(l.entries.has_value());
    EXPECT_EQ(l.message, "Permiso denegado.");
    for (const auto* r : {&add_h, &add_l, &remove_h}) {
        EXPECT_FALSE(r->success);
        EXPECT_EQ(r->message, admin);
    }
    EXPECT_EQ(qvtest::read_file(hosts_file()), hosts_before);
}
#endif

#ifndef _WIN32
// A user who may write the file but not its folder: no new file can be put
// in its place, so a removal rewrites it where it is. Run as another process
// of an unprivileged user (root would ignore the folder's mode).
TEST_F(NameFiles, RemovingFromAFileInAFolderTheUserCannotWriteRewritesItInPlace) {
    const std::string before = "127.0.0.1 localhost\n10.0.0.1 a\n10.0.0.2 b # keep\n10.0.0.1 c\n";
    qvtest::write_file(hosts_file(), before);
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(hosts_file().c_str(), 65534, 65534), 0);
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ASSERT_EQ(::chmod(hosts_file().c_str(), 0640), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    struct stat st_before {};
    ASSERT_EQ(::stat(hosts_file().c_str(), &st_before), 0);
    const auto remove = [&](const std::string& ip) {
        std::vector<std::string> argv = as_user;
        for (const std::string& a :
             {hosts_appender(), hosts_file().string(), std::string("remove"), ip})
            argv.push_back(a);
        return core::proc::run(argv, std::chrono::seconds(30));
    };
    const auto r = remove("10.0.0.1");
    const auto appended = core::proc::run(
        [&] {
            std::vector<std::string> argv = as_user;
            for (const std::string& a :
                 {hosts_appender(), hosts_file().string(), std::string("1"), std::string("10")})
                argv.push_back(a);
            return argv;
        }(),
        std::chrono::seconds(30));
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    if (!r.ok() && r.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "cannot run as an unprivileged user: " << r.err;
    EXPECT_TRUE(r.ok()) << r.out << r.err;
    EXPECT_EQ(r.out, "Eliminadas 2 entradas para 10.0.0.1.");
    EXPECT_TRUE(appended.ok()) << appended.err;
    EXPECT_EQ(qvtest::read_file(hosts_file()),
              "127.0.0.1 localhost\n10.0.0.2 b # keep\n10.0.0.1\tappended-0" + EOL);
    struct stat st {};
    ASSERT_EQ(::stat(hosts_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, st_before.st_ino);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
    EXPECT_EQ(files, 1);
}

// In a container, or under `ip netns exec`, /etc/hosts is another file
// mounted over the name: no new file can take that name, so a removal
// rewrites the file itself. A private mount namespace stands for the
// container.
TEST_F(NameFiles, RemovingFromAFileMountedOverTheNameRewritesItInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file over another needs root";
    const auto mounted = dir_ / "etc-hosts";
    const std::string before =
        "127.0.0.1 localhost\n10.0.0.1 a\n# keep me\n10.0.0.2 b\n10.0.0.1 c\n::1 ip6-localhost";
    qvtest::write_file(mounted, before);
    qvtest::write_file(hosts_file(), "the name's own file\n");
    ASSERT_EQ(::chmod(mounted.c_str(), 0644), 0);
    struct stat st_before {};
    ASSERT_EQ(::stat(mounted.c_str(), &st_before), 0);
    const auto r = core::proc::run(
        {"unshare", "-m", "--propagation", "private", "--", "sh", "-c",
         "mount --bind \"$1\" \"$2\" || exit 97; exec \"$3\" \"$2\" remove 10.0.0.1", "sh",
         mounted.string(), hosts_file().string(), hosts_appender()},
        std::chrono::seconds(60));
    if (r.exit_code == 97 || (!r.ok() && r.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "cannot mount a file over another here: " << r.err;
    EXPECT_TRUE(r.ok()) << r.out << r.err;
    EXPECT_EQ(r.out, "Eliminadas 2 entradas para 10.0.0.1.");
    EXPECT_EQ(qvtest::read_file(mounted),
              "127.0.0.1 localhost\n# keep me\n10.0.0.2 b\n::1 ip6-localhost");
    EXPECT_EQ(qvtest::read_file(hosts_file()), "the name's own file\n");
    struct stat st {};
    ASSERT_EQ(::stat(mounted.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, st_before.st_ino);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Neither the new file nor the copy of the old content stays behind.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"etc-hosts", "hosts"}));
}

#endif

// ---- switch table ----

TEST(CiscoMac, ConvertsDottedToColonForm) {
    EXPECT_EQ(hosts::_cisco_mac_to_std("00a1.22aa.bbcc"), "00:A1:22:AA:BB:CC");
    EXPECT_EQ(hosts::_cisco_mac_to_std("FFFF.ffff.0000"), "FF:FF:FF:FF:00:00");
}

TEST(CiscoMac, ParsesOnlyTableRowsInOrder) {
    const std::string text =
        "show mac address-table\r\n"
        "          Mac Address Table\r\n"
        "-------------------------------------------\r\n"
        "\r\n"
        "Vlan    Mac Address       Type        Ports\r\n"
        "----    -----------       --------    -----\r\n"
        " All    0100.0ccc.cccc    STATIC      CPU\r\n"
        "  10    00a1.22aa.bbcc    DYNAMIC     Gi1/0/5\r\n"
        "\t20\tAABB.CCDD.EEFF\tSTATIC\tPo1  extra words\n"
        "1 0011.2233.4455 DYNAMIC\r"            // no port: nothing
        "30 0011.2233.44 DYNAMIC Gi1/0/1\n"     // short MAC
        "30 0011.2233.44556 DYNAMIC Gi1/0/1\n"  // MAC glued to more digits
        "40 0011.2233.445g DYNAMIC Gi1/0/1\n"   // not hexadecimal
        "x40 0011.2233.4455 DYNAMIC Gi1/0/1\n"
        "100 0050.56c0.0001 DYNAMIC Gi1/0/24\r\n"
        "Total Mac Addresses for this criterion: 4\r\n"
        "SW-LAB#";
    const std::vector<MacTableEntry> want = {
        {"10", "00:A1:22:AA:BB:CC", "DYNAMIC", "Gi1/0/5"},
        {"20", "AA:BB:CC:DD:EE:FF", "STATIC", "Po1"},
        {"100", "00:50:56:C0:00:01", "DYNAMIC", "Gi1/0/24"},
    };
    EXPECT_EQ(hosts::parse_mac_table(text), want);
    EXPECT_TRUE(hosts::parse_mac_table("% Invalid input detected at '^' marker.\r\nSW>").empty());
    EXPECT_TRUE(hosts::parse_mac_table("").empty());
}

TEST(KnownHostsStore, DefaultsToTheUsersDataDirectoryAndIsSettable) {
    const std::string def = hosts::known_hosts_path();
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_TRUE(def.ends_with(sep + "known_hosts")) << def;
#ifdef _WIN32
    // %APPDATA%\Quorvel (the variable is in the ANSI code page: an ASCII one here).
    if (const char* appdata = std::getenv("APPDATA")) {
        EXPECT_EQ(def, std::string(appdata) + "\\Quorvel\\known_hosts");
    }
#else
    EXPECT_NE(def.find("quorvel"), std::string::npos);
#endif
    hosts::set_known_hosts_path("/x/y");
    EXPECT_EQ(hosts::known_hosts_path(), "/x/y");
    hosts::set_known_hosts_path(def);
}

}  // namespace
