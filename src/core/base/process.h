#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Child processes: an argument vector (never a shell), captured output and a
// hard time limit. Every engine that runs a system tool goes through here.
namespace core::proc {

struct RunResult {
    bool started = false;    // the program was found and started
    bool timed_out = false;  // it overran the limit and was killed
    int exit_code = -1;      // its exit code (128 + signal when a signal ended it)
    std::string out;         // all of standard output, raw bytes
    std::string err;         // all of standard error, raw bytes
    std::string error;       // why it did not start or did not finish; empty otherwise
    bool cancelled = false;  // stopped through run()'s cancel flag and killed

    bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs argv[0] (looked up on PATH; on Windows a system tool named bare comes
// from the system folder, see system_tool_path) with the rest as its
// arguments, standard input closed, and waits at most `limit`. Past the limit
// the child and everything it started are killed. Once the child has exited,
// what it started may hold its outputs only while they keep talking: after
// a short quiet time it is killed, and the result is the child's own.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
// The same, and a stop asked through `cancel` kills the child and what it
// started within about 100 ms; the result keeps the output read so far.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
              const std::atomic<bool>* cancel);

// Windows: the full path of `name`, a bare program name ("ping", "netsh.exe";
// ".exe" implied), when the system folder holds it. run() starts such a
// program from there, never from a planted copy in the program's folder or
// the current folder, which Windows would search first. Elsewhere always
// empty: PATH decides.
std::optional<std::string> system_tool_path(std::string_view name);

// The program run() would start for `name`: a path holding a slash is taken
// as it is; otherwise (Windows) the system folder first, then the places
// CreateProcess searches, or (elsewhere) the first executable file of that
// name in PATH. Empty when there is none, so that a caller can tell a tool
// missing from this system apart from a run that failed.
std::optional<std::string> find_program(std::string_view name);

// Quoting of one argument the way the Microsoft C runtime and
// CommandLineToArgvW split a command line: blanks and quotes survive whole,
// backslashes stay literal unless they precede a quote.
std::string quote_windows_arg(std::string_view arg);

// The whole command line for CreateProcess: each argument quoted, one blank between.
std::string windows_command_line(const std::vector<std::string>& argv);

// The system's ping for one echo request to `ip`, waiting at most `wait` for
// the reply: Windows takes the wait in milliseconds, iputils in whole
// seconds (one at least).
std::vector<std::string> ping_command(const std::string& ip, std::chrono::seconds wait);

// The round trip that ping printed for its first reply, in milliseconds:
// iputils' "time=0.412 ms", Windows' "time=3ms" / "tiempo<1ms" (any word
// before it; "<1" is taken as its bound, 1). Nullopt when no reply line shows one.
std::optional<double> ping_reply_ms(std::string_view output);

// "10" for ten seconds, "2.5" for 2500 ms: how error texts name a limit.
std::string seconds_text(std::chrono::milliseconds limit);

}  // namespace core::proc
