// Test child: prints each argument on a line of its own, then a marker on
// standard error, and exits with the code given by QV_EXIT (0 by default).
//
// More behaviour through the environment, so that tests need no shell (there
// is none to rely on under Windows):
//   QV_BULK=n      n more lines on each stream (pipes must not deadlock)
//   QV_SPAWN=n     first start a copy of itself, which prints "[grandchild]" and
//                  sleeps n ms instead (Windows; its descendants keep the pipes)
//   QV_SLEEP_MS=n  then wait n ms before exiting
//   QV_MARK=path   then create this file (shows that the process survived)
//   QV_SPAWN_MARK=path  the grandchild's QV_MARK (the child keeps its own)
// and an argument "sleep:n" (still printed) sleeps n ms too, for children
// started side by side that must behave differently; "until:path" waits
// until that file exists, for a child the test lets go of (after 60 s it
// gives up with code 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

long env_number(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}

#ifdef _WIN32
void spawn_copy(const char* sleep_ms) {
    // The copy takes the process environment block, which these change; this
    // process's own getenv() keeps the values it started with.
    SetEnvironmentVariableA("QV_SLEEP_MS", sleep_ms);
    SetEnvironmentVariableA("QV_SPAWN", nullptr);
    if (const char* mark = std::getenv("QV_SPAWN_MARK")) SetEnvironmentVariableA("QV_MARK", mark);
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::string cmd = "\"" + std::string(self) + "\" grandchild";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Inherits the pipes like any descendant a tool might leave behind.
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    long sleep_ms = env_number("QV_SLEEP_MS");
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "sleep:", 6) == 0)
            sleep_ms += std::strtol(argv[i] + 6, nullptr, 10);
#ifdef _WIN32
    if (const char* spawn = std::getenv("QV_SPAWN")) spawn_copy(spawn);
#endif
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    std::fputs("stderr-line\n", stderr);
    for (long i = 0, n = env_number("QV_BULK"); i < n; ++i) {
        std::fputs("0123456789012345678901234567890123456789\n", stdout);
        std::fputs("e\n", stderr);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "until:", 6) != 0) continue;
        bool seen = false;
        for (int waited = 0; waited < 3000 && !seen; ++waited) {
            if (std::FILE* f = std::fopen(argv[i] + 6, "r")) {
                std::fclose(f);
                seen = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!seen) return 3;
    }
    if (const char* mark = std::getenv("QV_MARK")) {
        if (std::FILE* f = std::fopen(mark, "w")) std::fclose(f);
    }
    const char* code = std::getenv("QV_EXIT");
    return code ? std::atoi(code) : 0;
}
