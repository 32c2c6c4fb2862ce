#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/base/system_file.h"
#include "core/connections/sock_diag.h"
#include "core/connections/sockets.h"

namespace core::sockets {
namespace {

std::string proc_path(int pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

bool proc_exists(int pid) {
    return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

Error failed(int err) {
    if (err == ENOENT || err == ESRCH) return make_error(ErrorKind::not_found, {});
    if (err == EACCES || err == EPERM) return make_error(ErrorKind::denied, {});
    return make_error(ErrorKind::failed, errno_text(err));
}

Error no_such_process() {
    return make_error(ErrorKind::not_found, {});
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The socket inodes among one process's descriptors, in descriptor order.
// False when the process's descriptors may not be looked into.
bool sockets_of(const char* pid, std::vector<uint64_t>& found) {
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/fd", pid);
    const int dfd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno != EACCES && errno != EPERM;
    DIR* fds = ::fdopendir(dfd);
    if (!fds) {
        ::close(dfd);
        return true;
    }
    char link[64];
    while (dirent* f = ::readdir(fds)) {
        if (f->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(dfd, f->d_name, link, sizeof link - 1);
        if (n <= 0) continue;
        if (const uint64_t inode = socket_inode(std::string_view(link, static_cast<size_t>(n))))
            found.push_back(inode);
    }
    ::closedir(fds);
    return true;
}

// Socket inode -> owning pid, in one pass over every process's descriptors.
// A socket shared by several processes goes to the lowest id, as a walk in
// the order of /proc would give it. The pass is split between a few threads:
// it is almost all waiting on the kernel, one descriptor at a time.
// Descriptors of processes we may not look into are left out, and counted.
struct Owners {
    std::unordered_map<uint64_t, int> pids;
    bool some_hidden = false;  // some process's descriptors could not be read
};
Owners socket_owners() {
    std::vector<std::string> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    while (dirent* p = ::readdir(proc))
        if (all_digits(p->d_name)) pids.emplace_back(p->d_name);
    ::closedir(proc);
    std::sort(pids.begin(), pids.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });

    // found[k]: the sockets that process pids[k] holds.
    std::vector<std::vector<uint64_t>> found(pids.size());
    std::atomic<bool> hidden{false};
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    const size_t workers = pids.size() < 64 ? 1 : threads;
    std::atomic<size_t> next{0};
    auto walk = [&] {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pids.size();)
            if (!sockets_of(pids[k].c_str(), found[k])) hidden = true;
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < workers; ++t) {
        try {
            pool.emplace_back(walk);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others do the whole pass
        }
    }
    walk();
    for (std::thread& t : pool) t.join();

    size_t total = 0;
    for (const auto& f : found) total += f.size();
    Owners owners;
    owners.some_hidden = hidden;
    owners.pids.reserve(total);
    for (size_t k = 0; k < pids.size(); ++k) {
        if (found[k].empty()) continue;
        const int pid = std::atoi(pids[k].c_str());
        for (uint64_t inode : found[k]) owners.pids.emplace(inode, pid);
    }
    return owners;
}

// The walk of the descriptors, on a thread of its own while the kernel lists
// the sockets: neither needs the other until both are done. Where no thread
// can be had, the walk runs when its result is asked for.
class OwnerWalk final {
  public:
    OwnerWalk() {
        try {
            thread_ = std::thread([this] { owners_ = socket_owners(); });
        } catch (const std::system_error&) {
        }
    }
    ~OwnerWalk() {
        if (thread_.joinable()) thread_.join();
    }
    OwnerWalk(const OwnerWalk&) = delete;
    OwnerWalk& operator=(const OwnerWalk&) = delete;

    // TIME_WAIT and friends (inode 0) belong to nobody. A socket whose
    // inode no readable process holds, while some could not be read, has an
    // owner we may not name.
    void assign(const std::vector<uint64_t>& inodes, std::vector<Socket>& sockets) {
        if (thread_.joinable())
            thread_.join();
        else
            owners_ = socket_owners();
        for (size_t i = 0; i < inodes.size() && i < sockets.size(); ++i) {
            if (!inodes[i]) continue;
            if (auto it = owners_.pids.find(inodes[i]); it != owners_.pids.end())
                sockets[i].pid = it->second;
            else
                sockets[i].owner_hidden = owners_.some_hidden;
        }
    }

  private:
    Owners owners_;
    std::thread thread_;
};

}  // namespace

Listing list_sockets(Via via) {
    struct Table {
        const char* path;
        int family, protocol;
    };
    static constexpr Table tables[] = {{"/proc/net/tcp", AF_INET, IPPROTO_TCP},
                                       {"/proc/net/tcp6", AF_INET6, IPPROTO_TCP},
                                       {"/proc/net/udp", AF_INET, IPPROTO_UDP},
                                       {"/proc/net/udp6", AF_INET6, IPPROTO_UDP}};
    OwnerWalk owners;
    Listing out;
    std::vector<uint64_t> inodes;
    // The text tables cost the kernel a walk of its hash tables per page of
    // text and us the parsing: netlink hands over the same rows in binary.
    int nl = via == Via::text ? -1 : diag_open();
    if (nl < 0 && via == Via::netlink) return Listing{true, {}};
    std::string text;
    // Both TCP tables in one request where the kernel still takes it.
    const bool tcp_done =
        nl >= 0 && diag_table(nl, AF_UNSPEC, IPPROTO_TCP, out.sockets, inodes) == 0;
    for (const Table& t : tables) {
        if (tcp_done && t.protocol == IPPROTO_TCP) continue;
        if (nl >= 0) {
            const int err = diag_table(nl, t.family, t.protocol, out.sockets, inodes);
            if (err == 0) continue;
            if (via == Via::netlink) {
                ::close(nl);
                return Listing{true, {}};
            }
            // A diagnostics module the kernel lacks or may not load: this
            // table comes from its text instead.
        }
        const int err = read_system_file(t.path, text);
        if (err == EACCES || err == EPERM) {
            if (nl >= 0) ::close(nl);
            return Listing{true, {}};
        }
        if (err) continue;  // a family the kernel was built without
        parse_proc_net(text, t.family == AF_INET6, t.protocol == IPPROTO_TCP, out.sockets, inodes);
    }
    if (nl >= 0) ::close(nl);
    std::string().swap(text);
    owners.assign(inodes, out.sockets);
    return out;
}

Result<std::string> process_name(int pid) {
    if (pid <= 0) return no_such_process();
    std::string comm;
    if (const int err = read_system_file(proc_path(pid, "comm").c_str(), comm)) return failed(err);
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The kernel cuts names at 15 bytes; the command line often has the whole.
    if (comm.size() == 15) {
        std::string cmdline;
        if (read_system_file(proc_path(pid, "cmdline").c_str(), cmdline) == 0) {
            std::string arg0 = cmdline.substr(0, cmdline.find('\0'));
            arg0 = arg0.substr(arg0.rfind('/') + 1);
            if (arg0.size() > comm.size() && arg0.compare(0, comm.size(), comm) == 0) comm = arg0;
        }
    }
    return comm;
}

Result<std::string> process_exe(int pid) {
    if (pid <= 0) return no_such_process();
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(proc_path(pid, "exe").c_str(), buf.data(), buf.size());
    if (n >= 0) return buf.substr(0, static_cast<size_t>(n));
    const int err = errno;
    // Kernel threads and zombies have no executable but do exist.
    if (err == ENOENT && proc_exists(pid)) return std::string();
    return failed(err);
}

Result<std::string> process_user(int pid) {
    if (pid <= 0) return no_such_process();
    std::string status;
    if (const int err = read_system_file(proc_path(pid, "status").c_str(), status))
        return failed(err);
    const long long uid = parse_status_uid(status);
    if (uid < 0) return make_error(ErrorKind::failed, "Uid ilegible");
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return std::string(found->pw_name);
    return std::to_string(uid);  // a user without a name
}

Result<uint64_t> process_start(int pid) {
    if (pid <= 0) return no_such_process();
    std::string stat;
    if (const int err = read_system_file(proc_path(pid, "stat").c_str(), stat)) return failed(err);
    if (auto start = parse_stat_start(stat)) return *start;
    return make_error(ErrorKind::failed, "stat ilegible");
}

// ---- termination ----

namespace {
int pidfd_open(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

// A zombie has ended even though its id still answers.
bool ended(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat;
    if (read_system_file(proc_path(pid, "stat").c_str(), stat) != 0) return true;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() &&
           (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X');
}
}  // namespace

Process::Process(int pid) : pid_(pid) {
    // 0 and negative ids address process groups for kill(): never a process.
    if (pid <= 0) {
        opened_ = no_such_process();
        return;
    }
    pidfd_ = pidfd_open(pid);
    if (pidfd_ >= 0) return;
    // Without a pidfd (old kernel, no descriptors left) plain signals by id
    // still do the job.
    if (errno == ESRCH || (::kill(pid, 0) != 0 && errno == ESRCH)) opened_ = no_such_process();
}

Process::~Process() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

Status Process::still_held() const {
    // Without a pidfd the id is all there is to go by.
    if (pidfd_ < 0) return {};
    // Signal 0 checks only: the process exists (EPERM: it is not ours to
    // signal, but exists) until it has been reaped, and its id is not free
    // before then.
    if (pidfd_signal(pidfd_, 0) == 0 || errno == EPERM) return {};
    return failed(errno);
}

Result<std::string> Process::name() const {
    if (opened_) return *opened_;
    Result<std::string> name = process_name(pid_);
    if (Status s = still_held()) return std::move(*s);
    return name;
}

Result<uint64_t> Process::start_time() const {
    if (opened_) return *opened_;
    Result<uint64_t> start = process_start(pid_);
    if (Status s = still_held()) return std::move(*s);
    return start;
}

namespace {
Status send(int pidfd, int pid, int sig) {
    const int rc = pidfd >= 0 ? pidfd_signal(pidfd, sig) : ::kill(pid, sig);
    if (rc == 0) return {};
    return failed(errno);
}
}  // namespace

Status Process::terminate() {
    return send(pidfd_, pid_, SIGTERM);
}

Status Process::kill() {
    return send(pidfd_, pid_, SIGKILL);
}

bool Process::wait(std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    if (pidfd_ >= 0) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            pollfd p{pidfd_, POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) break;  // fall back to looking
        }
    }
    for (;;) {
        if (ended(pid_)) return true;
        if (clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- interfaces ----

namespace {
long long sys_number(const std::string& name, const char* leaf, int base = 10) {
    std::string text;
    if (read_system_file(("/sys/class/net/" + name + "/" + leaf).c_str(), text) != 0) return -1;
    try {
        return std::stoll(text, nullptr, base);
    } catch (...) {
        return -1;
    }
}
}  // namespace

std::vector<Link> links() {
    std::vector<std::pair<long long, Link>> found;
    DIR* dir = ::opendir("/sys/class/net");
    if (!dir) return {};
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        Link l;
        l.name = e->d_name;
        const long long flags = sys_number(l.name, "flags", 16);
        if (flags < 0) continue;  // not an interface directory
        // The flags file lacks IFF_RUNNING; the carrier says whether the link runs.
        l.up = (flags & IFF_UP) && sys_number(l.name, "carrier") == 1;
        const long long speed = sys_number(l.name, "speed");  // refused while down
        l.speed_mbps = speed > 0 && speed < (1LL << 31) ? static_cast<int>(speed) : 0;
        const long long mtu = sys_number(l.name, "mtu");
        l.mtu = mtu > 0 ? static_cast<int>(mtu) : 0;
        found.emplace_back(sys_number(l.name, "ifindex"), std::move(l));
    }
    ::closedir(dir);
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Link> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::vector<Counters> counters() {
    std::string text;
    if (read_system_file("/proc/net/dev", text) != 0) return {};
    return parse_proc_net_dev(text);
}

}  // namespace core::sockets
