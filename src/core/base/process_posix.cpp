#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/process.h"

extern char** environ;

namespace core::proc {
namespace {

using Clock = std::chrono::steady_clock;

std::string describe_spawn_error(const std::string& program, int err) {
    if (err == ENOENT) return "No se encontró el programa '" + program + "'.";
    if (err == EACCES) return "Sin permiso para ejecutar '" + program + "'.";
    return "No se pudo iniciar '" + program + "': " + std::strerror(err);
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_end(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

}  // namespace

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    RunResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = "No se indicó ningún programa.";
        return result;
    }
    Pipe out, err;
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) {
        result.error = describe_spawn_error(argv[0], errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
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

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.error = describe_spawn_error(argv[0], rc);
        return result;
    }
    result.started = true;
    out.close_end(1);
    err.close_end(1);

    const auto deadline = Clock::now() + limit;
    bool exited = false;
    int status = 0;
    char buf[65536];
    while (out.fds[0] >= 0 || err.fds[0] >= 0) {
        const auto now = Clock::now();
        if (now >= deadline) {
            if (!exited) result.timed_out = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        int* owners[2];
        for (Pipe* p : {&out, &err}) {
            if (p->fds[0] >= 0) {
                fds[n] = {p->fds[0], POLLIN, 0};
                owners[n++] = &p->fds[0];
            }
        }
        const auto wait_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(wait_ms, 100)));
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (fds[i].fd == out.fds[0] ? result.out : result.err).append(buf, size_t(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(*owners[i]);
                *owners[i] = -1;
            }
        }
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    }

    // A child closes its output a moment before it can be reaped: wait for
    // its exit status (within the limit) rather than kill it as a leftover.
    while (!exited && !result.timed_out) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            exited = done == pid;
            break;
        }
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            break;
        }
        ::usleep(1000);
    }

    // Whatever is still running in the child's group has no reason to live on.
    if (result.timed_out || !exited) ::kill(-pid, SIGKILL);
    if (result.timed_out) ::kill(pid, SIGKILL);
    if (!exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    result.exit_code = decode_status(status);
    if (result.timed_out) {
        result.exit_code = -1;
        result.error =
            "'" + argv[0] + "' no terminó en " + seconds_text(limit) + " s y fue detenido.";
    }
    return result;
}

}  // namespace core::proc
