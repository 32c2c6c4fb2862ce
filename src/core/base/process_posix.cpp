#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/base/error.h"
#include "core/base/process.h"
#include "core/base/process_sys.h"

extern char** environ;

namespace core::proc {
namespace {

using Clock = std::chrono::steady_clock;

// How long pipes left open by what the child started may stay quiet after
// the child has exited before reading stops.
constexpr std::chrono::milliseconds kQuietGrace{200};

Error spawn_error(const std::string& program, int err) {
    if (err == ENOENT)
        return make_error(ErrorKind::not_found, "No se encontró el programa '" + program + "'.");
    if (err == EACCES)
        return make_error(ErrorKind::denied, "Sin permiso para ejecutar '" + program + "'.");
    return make_error(ErrorKind::failed,
                      "No se pudo iniciar '" + program + "': " + errno_text(err));
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

class Fd final {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// A started child: its id, the read ends of its two outputs, and whether it
// has ended.
struct Child {
    pid_t pid = -1;
    Fd out, err;
    bool exited = false;  // ended, not yet reaped
};

// Starts argv[0] from PATH with standard input on /dev/null and both outputs
// on pipes, in a process group of its own.
Result<Child> spawn(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return spawn_error(argv[0], errno);
    Fd out_read(out[0]), out_write(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return spawn_error(argv[0], errno);
    Fd err_read(err[0]), err_write(err[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so a time-out kills whatever the child started too.
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);

    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    Child child;
    const int rc =
        ::posix_spawnp(&child.pid, argv[0].c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return spawn_error(argv[0], rc);
    // The write ends close on the way out: the child must be their only
    // holder, or the pipes would never report their end.
    child.out = std::move(out_read);
    child.err = std::move(err_read);
    return child;
}

// True once the child has ended. It is left a zombie, not reaped: its id
// names its process group, and must not pass to another process before
// reap() has killed that group.
bool has_exited(Child& child) {
    if (child.exited) return true;
    siginfo_t info{};
    if (::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid)
        child.exited = true;
    return child.exited;
}

// Reads both pipes into the result until the child has closed them or the
// deadline passes, noting the child's exit when it comes meanwhile. A child
// still running at the deadline has timed out. Once the child has exited,
// pipes still open are held by something it started: reading stops when
// they have been quiet for kQuietGrace, and reap() ends the holder.
void pump(Child& child, Clock::time_point deadline, RunResult& result,
          const std::atomic<bool>* cancel) {
    char buf[65536];
    auto last_heard = Clock::now();
    while (child.out.is_open() || child.err.is_open()) {
        if (cancel && cancel->load()) {
            // A child that has already exited gave its result; what it
            // started and still holds the outputs is ended all the same.
            if (!has_exited(child)) result.cancelled = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            if (!has_exited(child)) result.timed_out = true;
            break;
        }
        if (child.exited && now - last_heard >= kQuietGrace) break;
        pollfd fds[2];
        Fd* owners[2];
        std::string* sinks[2];
        nfds_t n = 0;
        for (auto [fd, sink] :
             {std::pair{&child.out, &result.out}, std::pair{&child.err, &result.err}}) {
            if (!fd->is_open()) continue;
            fds[n] = {fd->get(), POLLIN, 0};
            owners[n] = fd;
            sinks[n++] = sink;
        }
        const auto wait_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(wait_ms, 50)));
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, size_t(got));
                last_heard = Clock::now();
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                owners[i]->reset();
            }
        }
        // The grace counts from the exit too, not only from the last output.
        if (!child.exited && has_exited(child)) last_heard = Clock::now();
    }
}

// Takes the child's exit status and leaves nothing of it running.
void reap(Child& child, Clock::time_point deadline, RunResult& result,
          const std::atomic<bool>* cancel) {
    // A child closes its output a moment before it exits: wait for its exit
    // status (within the limit) rather than kill it as a leftover.
    while (!result.timed_out && !result.cancelled && !has_exited(child)) {
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            break;
        }
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        ::usleep(1000);
    }

    // Whatever is still running in the child's group has no reason to live
    // on. The unreaped child keeps the group's id from being reused.
    ::kill(-child.pid, SIGKILL);
    const bool stopped = result.timed_out || result.cancelled;
    if (stopped) ::kill(child.pid, SIGKILL);  // even if it left its group
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = stopped ? -1 : decode_status(status);
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
    auto runnable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        if (runnable(path)) return path;
        return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    // Without PATH the spawn searches the C library's default folders.
    const std::string_view dirs = env ? env : "/bin:/usr/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        // An empty entry is the current folder, as for execvp.
        const std::string dir(end > start ? dirs.substr(start, end - start) : ".");
        std::string path = dir + "/" + std::string(name);
        if (runnable(path)) return path;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> system_tool_path(std::string_view) {
    return std::nullopt;
}

Status run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                 RunResult& result, const std::atomic<bool>* cancel) {
    Result<Child> child = spawn(argv);
    if (!child) return child.error();
    result.started = true;
    const auto deadline = Clock::now() + limit;
    pump(*child, deadline, result, cancel);
    reap(*child, deadline, result, cancel);
    return {};
}

}  // namespace core::proc
