// The main of every test program. It runs the tests as GoogleTest's own main
// does and exits 1 on any failure; when every test that ran was skipped it
// exits 77, which CTest (SKIP_RETURN_CODE 77 on every test entry) shows as a
// skipped program, as it does for a lab script without root. A program with
// a failure never looks skipped, and one that checked nothing never passes.
#include <gtest/gtest.h>

#include <cstdio>

namespace {
constexpr int kSkippedExitCode = 77;
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (failed != 0 || !run.Passed()) return 1;
    const int ran = run.test_to_run_count();
    if (ran > 0 && run.skipped_test_count() == ran && run.successful_test_count() == 0) {
        std::printf("Every test here was skipped (exit code %d).\n", kSkippedExitCode);
        std::fflush(stdout);
        return kSkippedExitCode;
    }
    return 0;
}
