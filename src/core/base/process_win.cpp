#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/error.h"
#include "core/base/process.h"
#include "core/base/process_sys.h"
#include "core/base/winutf.h"

namespace core::proc {
namespace {

using Clock = std::chrono::steady_clock;

// How long pipes left open by what the child started may stay quiet after
// the child has exited before the job that holds it all is ended.
constexpr std::chrono::milliseconds kQuietGrace{200};

Error create_error(const std::string& program, DWORD err) {
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return make_error(ErrorKind::not_found, "No se encontró el programa '" + program + "'.");
    if (err == ERROR_ACCESS_DENIED)
        return make_error(ErrorKind::denied, "Sin permiso para ejecutar '" + program + "'.");
    return make_error(ErrorKind::failed,
                      "No se pudo iniciar '" + program + "': error " + std::to_string(err));
}

// What the reading threads tell the waiting one: when output last came, and
// how many pipes are still open.
struct PipeNews {
    std::atomic<Clock::rep> last_heard{Clock::now().time_since_epoch().count()};
    std::atomic<int> open{2};

    Clock::time_point heard() const { return Clock::time_point(Clock::duration(last_heard)); }
};

void drain(HANDLE pipe, std::string* sink, PipeNews* news) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        sink->append(buf, got);
        news->last_heard = Clock::now().time_since_epoch().count();
    }
    --news->open;
}

std::mutex& spawn_lock() {
    static std::mutex m;
    return m;
}

struct Handle {
    HANDLE h = nullptr;

    Handle() = default;
    Handle(Handle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h = std::exchange(other.h, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// A started child: the job that holds it and all it starts, the process, and
// the read ends of its two outputs.
struct Child {
    Handle job;
    Handle process, thread;
    Handle out, err;
};

// Starts the command line of `argv` with standard input on NUL and both
// outputs on pipes, inside a job object of its own.
Result<Child> spawn(const std::vector<std::string>& argv) {
    // Created not inheritable: see spawn_lock().
    Handle out_r, out_w, err_r, err_w, null_in;
    if (!CreatePipe(&out_r.h, &out_w.h, nullptr, 0) || !CreatePipe(&err_r.h, &err_w.h, nullptr, 0))
        return create_error(argv[0], GetLastError());
    null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h;
    si.hStdOutput = out_w.h;
    si.hStdError = err_w.h;
    PROCESS_INFORMATION pi{};
    // A system tool by its full path, in the command line too: what the tool
    // sees as its own name stays consistent with what runs.
    std::vector<std::string> args = argv;
    std::wstring application;
    if (auto full = system_tool_path(argv[0])) {
        application = utf8_to_wide(*full);
        args[0] = std::move(*full);
    }
    std::wstring cmdline = utf8_to_wide(windows_command_line(args));

    // A job object so that a time-out also ends what the child started.
    Child child;
    child.job.h = CreateJobObjectW(nullptr, nullptr);
    if (child.job.h) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(child.job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    BOOL created = FALSE;
    DWORD error = 0;
    {
        // A child inherits every inheritable handle of the process. The ends
        // meant for this child are inheritable only while it is created, and
        // only one child is created at a time; otherwise a sibling started in
        // the same instant by another thread (a sweep starts dozens) would
        // inherit them and hold this child's pipes open for its whole life.
        std::lock_guard lock(spawn_lock());
        for (HANDLE h : {out_w.h, err_w.h, null_in.h})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        created = CreateProcessW(application.empty() ? nullptr : application.c_str(),
                                 cmdline.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                 nullptr, nullptr, &si, &pi);
        error = GetLastError();
        out_w.reset();
        err_w.reset();
        null_in.reset();
    }
    if (!created) return create_error(argv[0], error);
    child.process.h = pi.hProcess;
    child.thread.h = pi.hThread;
    if (child.job.h) AssignProcessToJobObject(child.job.h, child.process.h);
    ResumeThread(child.thread.h);
    child.out = std::move(out_r);
    child.err = std::move(err_r);
    return child;
}

// Reads both pipes into the result on threads of their own, so that neither
// fills up and stalls the child, until everything that holds them has ended.
class Pump final {
  public:
    Pump(const Child& child, RunResult& result)
        : out_(drain, child.out.h, &result.out, &news_),
          err_(drain, child.err.h, &result.err, &news_) {}
    ~Pump() { finish(); }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

    void finish() {
        if (out_.joinable()) out_.join();
        if (err_.joinable()) err_.join();
    }

    const PipeNews& news() const { return news_; }

  private:
    PipeNews news_;  // before the threads, which use it
    std::thread out_, err_;
};

// Waits for the child within the limit, ends it past the limit, takes its
// exit code, then ends whatever it started: descendants that outlive the
// child would keep the pipes open. They may still finish what they are
// writing: the pipes are given until they have been quiet for kQuietGrace.
void reap(const Child& child, Clock::time_point deadline, const PipeNews& news, RunResult& result,
          const std::atomic<bool>* cancel) {
    // In slices, so that a stop asked through `cancel` is seen within 50 ms.
    DWORD waited = WAIT_TIMEOUT;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto ms = std::clamp<long long>(left, 0, cancel ? 50 : INFINITE - 1);
        waited = WaitForSingleObject(child.process.h, static_cast<DWORD>(ms));
        if (waited == WAIT_OBJECT_0 || left <= ms) break;
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
    }
    if (waited != WAIT_OBJECT_0) {
        result.timed_out = !result.cancelled;
        if (child.job.h) TerminateJobObject(child.job.h, 1);
        TerminateProcess(child.process.h, 1);
        WaitForSingleObject(child.process.h, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process.h, &code);
    const auto exited = Clock::now();
    while (!result.timed_out && !result.cancelled && news.open > 0) {
        const auto now = Clock::now();
        if (now >= deadline || now - std::max(exited, news.heard()) >= kQuietGrace) break;
        // A stop ends what the child left behind at once, however chatty.
        if (cancel && cancel->load()) break;
        Sleep(20);
    }
    if (child.job.h) TerminateJobObject(child.job.h, 1);
    result.exit_code = result.timed_out || result.cancelled ? -1 : static_cast<int>(code);
}

}  // namespace

std::optional<std::string> system_tool_path(std::string_view name) {
    if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    std::wstring path = std::wstring(dir, n) + L"\\" + utf8_to_wide(name);
    // As CreateProcess reads a name without an extension.
    if (name.find('.') == std::string_view::npos) path += L".exe";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return wide_to_utf8(path);
}

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (auto system = system_tool_path(name)) return system;
    const std::wstring wide = utf8_to_wide(name);
    wchar_t found[MAX_PATH];
    const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    const DWORD attributes = GetFileAttributesW(found);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return wide_to_utf8(std::wstring(found, n));
}

Status run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                 RunResult& result, const std::atomic<bool>* cancel) {
    Result<Child> child = spawn(argv);
    if (!child) return child.error();
    result.started = true;
    const auto deadline = Clock::now() + limit;
    Pump pump(*child, result);
    reap(*child, deadline, pump.news(), result, cancel);
    pump.finish();
    return {};
}

}  // namespace core::proc
