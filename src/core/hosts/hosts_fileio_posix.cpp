#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <system_error>

#include "core/hosts/hosts_fileio.h"

namespace core::hosts::fileio {
namespace {

Error from_errno(int err) {
    ErrorKind kind = ErrorKind::failed;
    if (err == EACCES || err == EPERM)
        kind = ErrorKind::denied;
    else if (err == ENOENT)
        kind = ErrorKind::not_found;
    return make_error(kind, std::generic_category().message(err));
}

class Fd final {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // close() reports late write errors (NFS, quotas): the caller must see them.
    int release_close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return from_errno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// The file a symbolic link finally names, so that replacing a linked hosts
// file rewrites its target instead of turning the link into a plain file.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return buf;
    return path;
}

}  // namespace

Result<std::string> read_all(const std::string& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return from_errno(errno);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return from_errno(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Status append(const std::string& path, std::string_view bytes) {
    Fd f(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (f.get() < 0) return from_errno(errno);
    Status s = write_all(f.get(), bytes);
    if (f.release_close() != 0 && !s) s = from_errno(errno);
    return s;
}

Status replace(const std::string& path, std::string_view bytes) {
    const std::string target = resolved(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return from_errno(errno);

    std::random_device rd;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        temp = target + ".quorvel-" + std::to_string(rd());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return from_errno(errno);
    }
    if (fd < 0) return from_errno(EEXIST);
    Fd f(fd);
    // Owner first: changing it may clear set-id bits that the mode then restores.
    // Only root can give the file away; for anyone else it is theirs already.
    if (::fchown(f.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
        const Error e = from_errno(errno);
        ::unlink(temp.c_str());
        return e;
    }
    Status s = write_all(f.get(), bytes);
    if (!s && ::fchmod(f.get(), st.st_mode & 07777) != 0) s = from_errno(errno);
    if (!s && ::fsync(f.get()) != 0) s = from_errno(errno);
    if (f.release_close() != 0 && !s) s = from_errno(errno);
    if (!s && ::rename(temp.c_str(), target.c_str()) != 0) s = from_errno(errno);
    if (s) ::unlink(temp.c_str());
    return s;
}

std::string user_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quorvel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/quorvel";
    return {};
}

}  // namespace core::hosts::fileio
