#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/base/platform.h"
#include "core/base/process.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
// The child's C runtime writes text mode; the runner hands over the raw bytes.
constexpr const char* NL = "\r\n";

// The build tree's path is the build host's; beside the test is where it is here.
std::string echo_args() {
    return core::executable_dir() + "\\qv_echo_args.exe";
}
#else
constexpr const char* NL = "\n";

std::string echo_args() {
    return QV_ECHO_ARGS;
}
#endif

// Runs argv with `limit`, asking it to stop after `delay`.
core::proc::RunResult run_stopped_after(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds limit,
                                        std::chrono::milliseconds delay) {
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(delay);
        stop = true;
    });
    auto r = core::proc::run(argv, limit, &stop);
    stopper.join();
    return r;
}

std::string lines(std::initializer_list<std::string> items) {
    std::string out;
    for (const auto& item : items) out += item + NL;
    return out;
}

TEST(Process, ArgumentsArriveWholeAndOutputsStaySeparate) {
    const auto r =
        core::proc::run({echo_args(), "two words", "a \"quoted\" arg", "", "tail\\"}, 10s);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, lines({"[two words]", "[a \"quoted\" arg]", "[]", "[tail\\]"}));
    EXPECT_EQ(r.err, lines({"stderr-line"}));
}

TEST(Process, MissingProgramIsAClearError) {
    const auto r = core::proc::run({"quorvel-no-such-program", "x"}, 5s);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "No se encontró el programa 'quorvel-no-such-program'.");
#ifdef _WIN32
    const auto in_missing_dir = core::proc::run({"C:\\quorvel-no-such-dir\\tool.exe"}, 5s);
    EXPECT_FALSE(in_missing_dir.started);
    EXPECT_EQ(in_missing_dir.error,
              "No se encontró el programa 'C:\\quorvel-no-such-dir\\tool.exe'.");
#endif
}

// Callers ask first whether a tool exists at all, to tell a system without
// it apart from a run that failed: the answer must agree with run().
TEST(Process, FindProgramAgreesWithRun) {
    EXPECT_EQ(core::proc::find_program("quorvel-no-such-program"), std::nullopt);
    EXPECT_EQ(core::proc::find_program(""), std::nullopt);
    EXPECT_EQ(core::proc::find_program(echo_args()), echo_args());
#ifdef _WIN32
    EXPECT_EQ(core::proc::find_program("ping"), core::proc::system_tool_path("ping"));
    EXPECT_EQ(core::proc::find_program("C:\\quorvel-no-such-dir\\tool.exe"), std::nullopt);
#else
    qvtest::FakeProgram fake("qv-findable", "exit 0\n");
    EXPECT_EQ(core::proc::find_program("qv-findable"), (fake.dir() / "qv-findable").string());
    // Neither a file that cannot be run nor a folder is a program.
    qvtest::write_file(fake.dir() / "qv-not-runnable", "exit 0\n");
    std::filesystem::create_directory(fake.dir() / "qv-a-folder");
    for (const char* name : {"qv-not-runnable", "qv-a-folder"}) {
        EXPECT_EQ(core::proc::find_program(name), std::nullopt) << name;
        EXPECT_FALSE(core::proc::run({name}, 5s).ok()) << name;
    }
    EXPECT_EQ(core::proc::find_program("/quorvel-no-such-dir/tool"), std::nullopt);
#endif
}

// Sweeps start many children at once. A slow child must not hold the pipes
// of a quick sibling started in the same instant (it would, had it inherited
// them), or the quick one's run would last as long as the slow one. The slow
// ones here last until every quick run has returned; one that gives up
// waiting for that (code 3) shows a quick sibling held back.
TEST(Process, ConcurrentChildrenKeepTheirOwnPipes) {
    constexpr int kPairs = 8;
    qvtest::TempDir tmp;
    const std::string release = (tmp / "release").string();
    std::vector<std::thread> quick_threads, slow_threads;
    std::vector<core::proc::RunResult> quick(kPairs), slow(kPairs);
    std::atomic<int> ready{0};
    const auto start_together = [&] {
        ++ready;
        while (ready < 2 * kPairs) std::this_thread::yield();
    };
    for (int i = 0; i < kPairs; ++i) {
        slow_threads.emplace_back([&, i] {
            start_together();
            slow[i] = core::proc::run({echo_args(), "until:" + release}, 90s);
        });
        quick_threads.emplace_back([&, i] {
            start_together();
            quick[i] = core::proc::run({echo_args(), "quick"}, 90s);
        });
    }
    for (auto& t : quick_threads) t.join();
    qvtest::write_file(release, "");
    for (auto& t : slow_threads) t.join();
    for (int i = 0; i < kPairs; ++i) {
        EXPECT_TRUE(quick[i].ok()) << i << quick[i].error;
        EXPECT_EQ(quick[i].out, lines({"[quick]"}));
        EXPECT_TRUE(slow[i].ok()) << "a quick child waited for slow sibling " << i << ": "
                                  << slow[i].error << " code " << slow[i].exit_code;
    }
}

TEST(Process, PingCommandWaitsInEachSystemsUnit) {
    using Args = std::vector<std::string>;
    struct Case {
        std::chrono::seconds wait;
        Args windows, posix;
    };
    const Case cases[] = {
        {1s,
         {"ping", "-n", "1", "-w", "1000", "10.9.8.7"},
         {"ping", "-c", "1", "-W", "1", "10.9.8.7"}},
        {3s,
         {"ping", "-n", "1", "-w", "3000", "10.9.8.7"},
         {"ping", "-c", "1", "-W", "3", "10.9.8.7"}},
        // iputils waits in whole seconds: one at least.
        {0s,
         {"ping", "-n", "1", "-w", "0", "10.9.8.7"},
         {"ping", "-c", "1", "-W", "1", "10.9.8.7"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::proc::ping_command("10.9.8.7", c.wait),
                  core::kOnWindows ? c.windows : c.posix)
            << c.wait.count();
}

TEST(Process, PingReplyTimeIsTheOnePingPrinted) {
    struct Case {
        const char* output;
        std::optional<double> ms;
    };
    const Case cases[] = {
        {"PING 10.9.8.7 (10.9.8.7) 56(84) bytes of data.\n"
         "64 bytes from 10.9.8.7: icmp_seq=1 ttl=64 time=0.412 ms\n\n"
         "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
         "rtt min/avg/max/mdev = 0.412/0.412/0.412/0.000 ms\n",
         0.412},
        {"Respuesta desde 10.9.8.7: bytes=32 tiempo=3ms TTL=128\r\n", 3.0},
        {"Reply from 10.9.8.7: bytes=32 time<1ms TTL=128\r\n", 1.0},
        {"64 bytes from 10.9.8.7: icmp_seq=1 ttl=64 time=12,5 ms\n", 12.5},
        // No reply line: the summaries alone give nothing.
        {"1 packets transmitted, 0 received, 100% packet loss, time 0ms\n", std::nullopt},
        {"Paquetes: enviados = 1, recibidos = 0, perdidos = 1\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ms = core::proc::ping_reply_ms(c.output);
        ASSERT_EQ(ms.has_value(), c.ms.has_value()) << c.output;
        if (ms) {
            EXPECT_NEAR(*ms, *c.ms, 1e-9) << c.output;
        }
    }
}

#ifdef _WIN32
TEST(Process, ProgramPathWithBlanksAndExitCode) {
    qvtest::TempDir tmp;
    const auto dir = tmp / "dir with blanks";
    std::filesystem::create_directories(dir);
    const auto program = dir / "echo args.exe";
    std::filesystem::copy_file(echo_args(), program);
    const auto marker = tmp / "finished";
    qvtest::ScopedEnv exit_code("QV_EXIT", "7");
    qvtest::ScopedEnv mark("QV_MARK", marker.string());
    const auto r = core::proc::run({program.string(), "C:\\my dir\\", "x"}, 10s);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.out, lines({"[C:\\my dir\\]", "[x]"}));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

// Past the limit, or on a stop, the child and the copy it started both end.
TEST(Process, OverrunOrStopKillsTheChildAndWhatItStarted) {
    for (const bool stop : {false, true}) {
        qvtest::TempDir tmp;
        const auto marker = tmp / "grandchild-survived";
        qvtest::ScopedEnv spawn("QV_SPAWN", "3000");  // the grandchild's own sleep
        qvtest::ScopedEnv sleep("QV_SLEEP_MS", "60000");
        qvtest::ScopedEnv mark("QV_MARK", marker.string());
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = stop ? run_stopped_after({echo_args(), "child"}, 60s, 1500ms)
                            : core::proc::run({echo_args(), "child"}, 2s);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(r.started) << stop;
        EXPECT_EQ(r.timed_out, !stop);
        EXPECT_EQ(r.cancelled, stop);
        EXPECT_FALSE(r.ok()) << stop;
        EXPECT_EQ(r.exit_code, -1) << stop;
        if (!stop) {
            EXPECT_EQ(r.error, "'" + echo_args() + "' no terminó en 2 s y fue detenido.");
        }
        // Both were running when the limit or the stop struck.
        EXPECT_NE(r.out.find("[child]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("[grandchild]"), std::string::npos) << r.out;
        EXPECT_LT(took, 20s) << stop;
        std::this_thread::sleep_for(4s);
        EXPECT_FALSE(std::filesystem::exists(marker)) << stop;
    }
}

TEST(Process, SystemToolsAreFoundByBareName) {
    // As ipconfig, netsh, ping and arp are run: no directory, no ".exe".
    const auto r = core::proc::run({"hostname"}, 10s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_FALSE(r.out.empty());
}

TEST(Process, SystemToolsComeFromTheSystemFolder) {
    char dir[MAX_PATH];
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const std::string system(dir, n);
    EXPECT_EQ(core::proc::system_tool_path("ping"), system + "\\ping.exe");
    EXPECT_EQ(core::proc::system_tool_path("cmd.exe"), system + "\\cmd.exe");
    EXPECT_EQ(core::proc::system_tool_path("quorvel-no-such-program"), std::nullopt);
    EXPECT_EQ(core::proc::system_tool_path(system + "\\ping.exe"), std::nullopt);  // not bare
    EXPECT_EQ(core::proc::system_tool_path(""), std::nullopt);
}

// Windows looks in the current folder before the system folder: a copy
// planted there under a system tool's name must not be what runs.
TEST(Process, PlantedCopyOfASystemToolIsNotRun) {
    qvtest::TempDir tmp;
    std::filesystem::copy_file(echo_args(), tmp / "hostname.exe");
    const auto old_dir = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    const auto r = core::proc::run({"hostname"}, 10s);
    std::filesystem::current_path(old_dir);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.err.find("stderr-line"), std::string::npos) << "the planted copy ran";
    EXPECT_FALSE(r.out.empty());
}

// A child that exits while its own child keeps the pipes open: the run ends
// with the child, with its exit code, and the grandchild is ended too.
TEST(Process, GrandchildHoldingThePipeEndsWithTheChild) {
    qvtest::TempDir tmp;
    const auto marker = tmp / "grandchild-survived";
    qvtest::ScopedEnv spawn("QV_SPAWN", "3000");  // the grandchild's own sleep
    qvtest::ScopedEnv mark("QV_SPAWN_MARK", marker.string());
    qvtest::ScopedEnv exit_code("QV_EXIT", "3");
    const auto r = core::proc::run({echo_args(), "child"}, 20s);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("[child]"), std::string::npos) << r.out;
    std::this_thread::sleep_for(4s);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
    qvtest::ScopedEnv bulk("QV_BULK", "3000");
    const auto r = core::proc::run({echo_args()}, 20s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.out.size(), 3000u * 42u);
    EXPECT_EQ(r.err.size(), 13u + 3000u * 3u);
}
#endif

#ifndef _WIN32
// Whether `pid` has ended: gone, or a zombie that its new parent has yet to
// reap. A kill takes effect a moment after it is sent, hence the retries.
bool process_ended(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return true;
        const std::string text((std::istreambuf_iterator<char>(stat)),
                               std::istreambuf_iterator<char>());
        const size_t name_end = text.rfind(')');
        if (name_end != std::string::npos && text.compare(name_end, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Process, ExitCodeIsKept) {
    qvtest::FakeProgram fake("qv-exit-seven", "echo out; echo err >&2; exit 7\n");
    const auto r = core::proc::run({"qv-exit-seven"}, 5s);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Process, ChildClosingItsOutputBeforeExitKeepsItsExitStatus) {
    // ping closes stdout and stderr in an exit handler; it must not be killed then.
    qvtest::FakeProgram fake("qv-closer", "echo bye; exec >&- 2>&-; sleep 0.3; exit 3\n");
    const auto r = core::proc::run({"qv-closer"}, 5s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "bye\n");
    // Closed output and still running past the limit is a time-out.
    qvtest::FakeProgram stuck("qv-closer-stuck", "exec >&- 2>&-; sleep 30\n");
    const auto s = core::proc::run({"qv-closer-stuck"}, 300ms);
    EXPECT_TRUE(s.timed_out);
}

TEST(Process, TimeOutKillsTheChildAndWhatItStarted) {
    qvtest::TempDir tmp;
    const auto marker = tmp / "grandchild-survived";
    qvtest::FakeProgram fake(
        "qv-sleeper", "echo started\n(sleep 2; touch '" + marker.string() + "') &\nsleep 30\n");
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = core::proc::run({"qv-sleeper"}, 500ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.out, "started\n");
    EXPECT_EQ(r.error, "'qv-sleeper' no terminó en 0.5 s y fue detenido.");
    EXPECT_LT(took, 10s);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A tool that exits while something it started keeps its output open: the
// run ends with the tool, once the output has gone quiet (or at the limit if
// it never does), with the tool's own exit code, and nothing it started lives on.
TEST(Process, GrandchildHoldingThePipeEndsWithTheChild) {
    const struct {
        const char* script;
        const char* out;  // what the output starts with
    } cases[] = {
        {"sleep 30 & echo $! >&2; echo hi; exit 3", "hi\n"},
        {"(while :; do echo x; sleep 0.05; done) & echo $! >&2; exit 3", "x\n"},
    };
    for (const auto& c : cases) {
        const auto r = core::proc::run({"sh", "-c", c.script}, 2s);
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_FALSE(r.timed_out) << c.script;
        EXPECT_EQ(r.exit_code, 3) << c.script;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.script << ": " << r.out;
        const pid_t left = std::atoi(r.err.c_str());
        ASSERT_GT(left, 0) << r.err;
        EXPECT_TRUE(process_ended(left)) << c.script;
    }
}

// Something a tool started in the background, writing its id to a file:
// an overrun and a stop both end it, not only the tool, and a stop is not
// held up by it once the tool itself has exited.
TEST(Process, OverrunOrStopEndsTheWholeGroup) {
    const struct {
        const char* what;
        const char* script;                    // $1: where the grandchild's id goes
        std::chrono::milliseconds stop_after;  // 0: never asked
        bool timed_out, cancelled;
    } cases[] = {
        {"overrun", "sleep 30 & echo $! > \"$1\"; wait", 0ms, true, false},
        {"stopped", "sleep 30 & echo $! > \"$1\"; wait", 400ms, false, true},
        // The tool exited; what it left keeps talking on its outputs.
        {"stopped after the tool exited",
         "(while :; do echo x; sleep 0.05; done) & echo $! > \"$1\"; exit 3", 600ms, false, false},
    };
    for (const auto& c : cases) {
        qvtest::TempDir tmp;
        const std::string pidfile = (tmp / "grandchild").string();
        const std::vector<std::string> argv = {"sh", "-c", c.script, "sh", pidfile};
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = c.stop_after.count() ? run_stopped_after(argv, 30s, c.stop_after)
                                            : core::proc::run(argv, 800ms);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.what;
        EXPECT_TRUE(r.started) << c.what << r.error;
        EXPECT_EQ(r.timed_out, c.timed_out) << c.what;
        EXPECT_EQ(r.cancelled, c.cancelled) << c.what;
        const pid_t left = std::atoi(qvtest::read_file(pidfile).c_str());
        ASSERT_GT(left, 0) << c.what;
        EXPECT_TRUE(process_ended(left)) << c.what << ": " << left << " lives on";
    }
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
    qvtest::FakeProgram fake("qv-chatty",
                             "i=0; while [ $i -lt 3000 ]; do echo "
                             "0123456789012345678901234567890123456789; echo e >&2; "
                             "i=$((i+1)); done\n");
    const auto r = core::proc::run({"qv-chatty"}, 20s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.out.size(), 3000u * 41u);
    EXPECT_EQ(r.err.size(), 3000u * 2u);
}
#endif

TEST(Process, WindowsQuotingMatchesTheCRuntimeRules) {
    struct Case {
        const char* arg;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},              // no blank: left alone
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // trailing backslash doubled
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},      // backslashes before a quote doubled, plus one
        {"a\\b c", "\"a\\b c\""},                // backslashes elsewhere literal
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::proc::quote_windows_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(core::proc::windows_command_line({"netsh", "advfirewall", "name=Quorvel_Block x"}),
              "netsh advfirewall \"name=Quorvel_Block x\"");
}

}  // namespace
