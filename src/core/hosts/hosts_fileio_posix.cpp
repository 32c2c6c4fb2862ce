#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "core/hosts/hosts_fileio.h"
#include "core/hosts/hosts_fileio_sys.h"

namespace core::hosts::fileio {
namespace {

// How long a lock is taken again because the file it was on had been
// replaced meanwhile. Locks are not handed out in turn: a writer that
// replaces the file in a tight loop can win many times in a row, so the
// bound is a time, not a number of tries.
constexpr std::chrono::seconds kOpenPatience{10};

Error from_errno(int err) {
    ErrorKind kind = ErrorKind::failed;
    if (err == EACCES || err == EPERM)
        kind = ErrorKind::denied;
    else if (err == ENOENT)
        kind = ErrorKind::not_found;
    return make_error(kind, errno_text(err));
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

Result<std::string> read_from_start(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return from_errno(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// The file a symbolic link finally names, so that replacing a linked hosts
// file rewrites its target instead of turning the link into a plain file.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return buf;
    return path;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_state(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

struct LockedFile::Impl {
    Impl(int descriptor, std::string path) : fd(descriptor), target(std::move(path)) {}

    Fd fd;
    std::string target;
    struct stat seen {};
    std::string seen_bytes;
};

LockedFile::LockedFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LockedFile::LockedFile(LockedFile&&) noexcept = default;
LockedFile& LockedFile::operator=(LockedFile&&) noexcept = default;
LockedFile::~LockedFile() = default;  // closing the descriptor drops the lock

Result<LockedFile> LockedFile::open(const std::string& path, Mode mode,
                                    std::chrono::milliseconds lock_wait) {
    const int flags =
        mode == Mode::append ? O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC : O_RDWR | O_CLOEXEC;
    const auto now = std::chrono::steady_clock::now();
    const auto give_up = now + kOpenPatience;
    const auto lock_deadline = now + lock_wait;
    while (std::chrono::steady_clock::now() < give_up) {
        std::string target = resolved(path);
        auto impl = std::make_unique<Impl>(::open(target.c_str(), flags, 0644), target);
        if (impl->fd.get() < 0) return from_errno(errno);
        const int fd = impl->fd.get();
        const Status locked = poll_lock(lock_deadline, [fd]() -> Result<bool> {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno == EWOULDBLOCK || errno == EINTR) return false;
            return from_errno(errno);
        });
        if (locked) return *locked;
        struct stat held {};
        struct stat named {};
        if (::fstat(impl->fd.get(), &held) != 0) return from_errno(errno);
        if (::stat(target.c_str(), &named) == 0 && same_file(held, named))
            return LockedFile(std::move(impl));
    }
    return make_error(ErrorKind::changed, "otro programa lo reemplaza sin cesar");
}

Status LockedFile::append(std::string_view bytes) {
    const int fd = impl_->fd.get();
    struct stat before {};
    if (::fstat(fd, &before) != 0) return from_errno(errno);
    Status s = write_all(fd, bytes);
    // A file system may accept the bytes and only fail when they go to disk.
    if (!s && ::fsync(fd) != 0) s = from_errno(errno);
    if (s) {
        int rc = 0;
        do rc = ::ftruncate(fd, before.st_size);
        while (rc != 0 && errno == EINTR);
    }
    return s;
}

Result<std::string> LockedFile::read() {
    Result<std::string> data = read_from_start(impl_->fd.get());
    if (!data) return data;
    if (::fstat(impl_->fd.get(), &impl_->seen) != 0) return from_errno(errno);
    impl_->seen_bytes = *data;
    return data;
}

namespace {

// Our own writers wait for the lock; anything else that wrote to the file,
// or put another in its place, since it was read shows here.
Status unchanged_since_read(const LockedFile::Impl& impl) {
    struct stat held {};
    struct stat named {};
    if (::fstat(impl.fd.get(), &held) != 0 || ::stat(impl.target.c_str(), &named) != 0)
        return from_errno(errno);
    if (!same_state(held, impl.seen) || !same_file(held, named))
        return make_error(ErrorKind::changed, "cambió mientras se editaba");
    Result<std::string> now = read_from_start(impl.fd.get());
    if (!now) return now.error();
    if (*now != impl.seen_bytes)
        return make_error(ErrorKind::changed, "cambió mientras se editaba");
    return {};
}

Status write_at_start(int fd, std::string_view bytes) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return from_errno(errno);
    Status s = write_all(fd, bytes);
    if (!s) {
        int rc = 0;
        do rc = ::ftruncate(fd, static_cast<off_t>(bytes.size()));
        while (rc != 0 && errno == EINTR);
        if (rc != 0) s = from_errno(errno);
    }
    if (!s && ::fsync(fd) != 0) s = from_errno(errno);
    return s;
}

Status rewrite_in_place(const LockedFile::Impl& impl, std::string_view bytes) {
    if (Status s = unchanged_since_read(impl)) return s;
    const int fd = impl.fd.get();
    return rewrite_checked(
        impl.target, bytes, impl.seen_bytes,
        [fd](std::string_view b) { return write_at_start(fd, b); },
        [fd] { return read_from_start(fd); });
}

// A file mounted over another (/etc/hosts in a container, under
// `ip netns exec`) or on another file system keeps its name: only its
// content can change.
bool name_cannot_be_replaced(int err) {
    return err == EBUSY || err == EXDEV;
}

}  // namespace

Status create_synced(const std::string& path, std::string_view bytes) {
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.get() < 0) return from_errno(errno);
    Status s = write_all(f.get(), bytes);
    if (!s && ::fsync(f.get()) != 0) s = from_errno(errno);
    if (f.release_close() != 0 && !s) s = from_errno(errno);
    if (s) ::unlink(path.c_str());
    return s;
}

std::string temp_folder() {
    std::error_code ec;
    std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty()) dir = "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

void remove_file(const std::string& path) {
    ::unlink(path.c_str());
}

Status LockedFile::replace(std::string_view bytes) {
    const std::string& target = impl_->target;
    const struct stat& st = impl_->seen;

    std::random_device rd;
    std::string temp;
    int fd = -1;
    int open_err = EEXIST;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        temp = target + ".quorvel-" + std::to_string(rd());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) open_err = errno;
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        return in_place_instead(
            rewrite_in_place(*impl_, bytes),
            "no se pudo crear el archivo nuevo junto a él (" + from_errno(open_err).text + ")");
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
    if (!s) s = unchanged_since_read(*impl_);
    if (s) {
        ::unlink(temp.c_str());
        return s;
    }
    if (::rename(temp.c_str(), target.c_str()) == 0) return {};
    const int rename_err = errno;
    ::unlink(temp.c_str());
    if (!name_cannot_be_replaced(rename_err)) return from_errno(rename_err);
    return in_place_instead(
        rewrite_in_place(*impl_, bytes),
        "el archivo nuevo no pudo ocupar su nombre (" + from_errno(rename_err).text + ")");
}

Result<std::string> read_all(const std::string& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return from_errno(errno);
    return read_from_start(f.get());
}

}  // namespace core::hosts::fileio
