#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/base/process.h"
#include "core/base/winutf.h"

namespace core::proc {
namespace {

std::string describe_create_error(const std::string& program, DWORD err) {
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return "No se encontró el programa '" + program + "'.";
    if (err == ERROR_ACCESS_DENIED) return "Sin permiso para ejecutar '" + program + "'.";
    return "No se pudo iniciar '" + program + "': error " + std::to_string(err);
}

void drain(HANDLE pipe, std::string* sink) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) sink->append(buf, got);
}

std::mutex& spawn_lock() {
    static std::mutex m;
    return m;
}

struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

}  // namespace

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    RunResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = "No se indicó ningún programa.";
        return result;
    }
    // Created not inheritable: see spawn_lock().
    Handle out_r, out_w, err_r, err_w, null_in;
    if (!CreatePipe(&out_r.h, &out_w.h, nullptr, 0) ||
        !CreatePipe(&err_r.h, &err_w.h, nullptr, 0)) {
        result.error = describe_create_error(argv[0], GetLastError());
        return result;
    }
    null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h;
    si.hStdOutput = out_w.h;
    si.hStdError = err_w.h;
    PROCESS_INFORMATION pi{};
    std::wstring cmdline = utf8_to_wide(windows_command_line(argv));

    // A job object so that a time-out also ends what the child started.
    Handle job;
    job.h = CreateJobObjectW(nullptr, nullptr);
    if (job.h) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    BOOL created = FALSE;
    DWORD create_error = 0;
    {
        // A child inherits every inheritable handle of the process. The ends
        // meant for this child are inheritable only while it is created, and
        // only one child is created at a time; otherwise a sibling started in
        // the same instant by another thread (a sweep starts dozens) would
        // inherit them and hold this child's pipes open for its whole life.
        std::lock_guard lock(spawn_lock());
        for (HANDLE h : {out_w.h, err_w.h, null_in.h})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        created = CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                 nullptr, nullptr, &si, &pi);
        create_error = GetLastError();
        out_w.reset();
        err_w.reset();
        null_in.reset();
    }
    if (!created) {
        result.error = describe_create_error(argv[0], create_error);
        return result;
    }
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    if (job.h) AssignProcessToJobObject(job.h, process.h);
    ResumeThread(thread.h);
    result.started = true;

    std::thread out_reader(drain, out_r.h, &result.out);
    std::thread err_reader(drain, err_r.h, &result.err);
    // INFINITE is 0xFFFFFFFF: a limit must stay below it to stay a limit.
    const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
    const DWORD waited = WaitForSingleObject(process.h, static_cast<DWORD>(ms));
    if (waited != WAIT_OBJECT_0) {
        result.timed_out = true;
        if (job.h) TerminateJobObject(job.h, 1);
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    // Descendants that outlive the child would keep the pipes open: end them.
    if (job.h) TerminateJobObject(job.h, 1);
    out_reader.join();
    err_reader.join();
    result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
    if (result.timed_out)
        result.error =
            "'" + argv[0] + "' no terminó en " + seconds_text(limit) + " s y fue detenido.";
    return result;
}

}  // namespace core::proc
