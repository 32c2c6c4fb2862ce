#pragma once

#ifndef _WIN32
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qvtest {

// A stand-in `netsh` first on PATH. Every run appends its arguments to a log,
// one per line, closed by a line "--"; prints `out` (or `out.in` / `out.out`
// for a listing of that direction, when set), after `delay` seconds on every
// run when set, then `err` on standard error,
// sleeps `sleep` seconds (once: the first run that sees the file removes it)
// and exits with `code`. All of them are files beside
// the script, so a test can change them between runs.
class FakeNetsh {
  public:
    FakeNetsh()
        : program_("netsh",
                   "d=$(dirname \"$0\")\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/argv\"; done\n"
                   "echo -- >> \"$d/argv\"\n"
                   "[ -f \"$d/delay\" ] && sleep \"$(cat \"$d/delay\")\"\n"
                   "out=\"$d/out\"\n"
                   "for a in \"$@\"; do case \"$a\" in\n"
                   "  dir=in) [ -f \"$d/out.in\" ] && out=\"$d/out.in\";;\n"
                   "  dir=out) [ -f \"$d/out.out\" ] && out=\"$d/out.out\";;\n"
                   "esac; done\n"
                   "[ -f \"$out\" ] && cat \"$out\"\n"
                   "[ -f \"$d/err\" ] && cat \"$d/err\" >&2\n"
                   "if [ -f \"$d/sleep\" ]; then\n"
                   "  s=$(cat \"$d/sleep\"); rm -f \"$d/sleep\"; sleep \"$s\"\n"
                   "fi\n"
                   "exit \"$(cat \"$d/code\" 2>/dev/null || echo 0)\"\n") {}

    void out(const std::string& bytes) { write_file(dir() / "out", bytes); }
    void out_for(const std::string& direction, const std::string& bytes) {
        write_file(dir() / ("out." + direction), bytes);
    }
    // Back to `out` for every run, including deletions, which name a direction too.
    void drop_listings() {
        std::filesystem::remove(dir() / "out.in");
        std::filesystem::remove(dir() / "out.out");
    }
    void err(const std::string& bytes) { write_file(dir() / "err", bytes); }
    void code(int exit_code) { write_file(dir() / "code", std::to_string(exit_code)); }
    void sleep(const std::string& seconds) { write_file(dir() / "sleep", seconds); }
    // A slow netsh: every run waits `seconds` before it prints anything.
    void delay(const std::string& seconds) { write_file(dir() / "delay", seconds); }
    void no_delay() { std::filesystem::remove(dir() / "delay"); }
    // True once a run has taken the `sleep` file (its output is printed by then).
    bool sleep_taken() const { return !std::filesystem::exists(dir() / "sleep"); }

    // The argument vectors of every run so far, in order.
    std::vector<std::vector<std::string>> runs() const { return read_argv_log(dir() / "argv"); }
    void clear_runs() { std::filesystem::remove(dir() / "argv"); }

    const std::filesystem::path& dir() const { return program_.dir(); }

  private:
    FakeProgram program_;
};

}  // namespace qvtest
#endif
