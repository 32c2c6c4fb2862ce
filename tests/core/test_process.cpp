#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/process.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

TEST(Process, ArgumentsArriveWholeAndOutputsStaySeparate) {
    const auto r =
        core::proc::run({QV_ECHO_ARGS, "two words", "a \"quoted\" arg", "", "tail\\"}, 10s);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "[two words]\n[a \"quoted\" arg]\n[]\n[tail\\]\n");
    EXPECT_EQ(r.err, "stderr-line\n");
}

TEST(Process, MissingProgramIsAClearError) {
    const auto r = core::proc::run({"quorvel-no-such-program", "x"}, 5s);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "No se encontró el programa 'quorvel-no-such-program'.");
}

#ifndef _WIN32
TEST(Process, ExitCodeIsKept) {
    qvtest::FakeProgram fake("qv-exit-seven", "echo out; echo err >&2; exit 7\n");
    const auto r = core::proc::run({"qv-exit-seven"}, 5s);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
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
