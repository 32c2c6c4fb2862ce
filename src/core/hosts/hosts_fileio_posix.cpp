#include "core/hosts/hosts_fileio.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <shlobj.h>

#include "core/base/winutf.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#endif

namespace core::hosts::fileio {

#ifdef _WIN32
namespace {

IoStatus from_win32(DWORD err) {
    IoStatus s;
    s.text = std::system_category().message(static_cast<int>(err));
    while (!s.text.empty() && (s.text.back() == '\n' || s.text.back() == '\r' ||
                               s.text.back() == ' ' || s.text.back() == '.'))
        s.text.pop_back();
    if (err == ERROR_ACCESS_DENIED || err == ERROR_PRIVILEGE_NOT_HELD)
        s.fault = Fault::denied;
    else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        s.fault = Fault::missing;
    else
        s.fault = Fault::other;
    return s;
}

IoStatus last_error() {
    return from_win32(GetLastError());
}

class Handle final {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (ok()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

IoStatus write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace

IoStatus read_all(const std::string& path, std::string& out) {
    Handle f(CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return last_error();
    out.clear();
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return last_error();
        if (got == 0) break;
        out.append(buf, got);
    }
    return {};
}

IoStatus append(const std::string& path, std::string_view bytes) {
    Handle f(CreateFileW(utf8_to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return last_error();
    return write_all(f.get(), bytes);
}

IoStatus replace(const std::string& path, std::string_view bytes) {
    const std::wstring target = utf8_to_wide(path);
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return last_error();
    const std::wstring temp = target + L".quorvel-tmp";
    {
        Handle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.ok()) return last_error();
        IoStatus s = write_all(f.get(), bytes);
        if (s && !FlushFileBuffers(f.get())) s = last_error();
        if (!s) {
            DeleteFileW(temp.c_str());
            return s;
        }
    }
    // ReplaceFile gives the new content the old file's ACLs and attributes.
    if (!ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
        const IoStatus s = last_error();
        DeleteFileW(temp.c_str());
        return s;
    }
    return {};
}

std::string user_data_dir() {
    wchar_t buf[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
        return {};
    return wide_to_utf8(buf) + "\\Quorvel";
}

#else  // POSIX

namespace {

IoStatus from_errno(int err) {
    IoStatus s;
    s.text = std::generic_category().message(err);
    if (err == EACCES || err == EPERM)
        s.fault = Fault::denied;
    else if (err == ENOENT)
        s.fault = Fault::missing;
    else
        s.fault = Fault::other;
    return s;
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

IoStatus write_all(int fd, std::string_view bytes) {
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

IoStatus read_all(const std::string& path, std::string& out) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return from_errno(errno);
    out.clear();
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
    return {};
}

IoStatus append(const std::string& path, std::string_view bytes) {
    Fd f(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (f.get() < 0) return from_errno(errno);
    IoStatus s = write_all(f.get(), bytes);
    if (f.release_close() != 0 && s) s = from_errno(errno);
    return s;
}

IoStatus replace(const std::string& path, std::string_view bytes) {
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
        const IoStatus s = from_errno(errno);
        ::unlink(temp.c_str());
        return s;
    }
    IoStatus s = write_all(f.get(), bytes);
    if (s && ::fchmod(f.get(), st.st_mode & 07777) != 0) s = from_errno(errno);
    if (s && ::fsync(f.get()) != 0) s = from_errno(errno);
    if (f.release_close() != 0 && s) s = from_errno(errno);
    if (s && ::rename(temp.c_str(), target.c_str()) != 0) s = from_errno(errno);
    if (!s) ::unlink(temp.c_str());
    return s;
}

std::string user_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quorvel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/quorvel";
    return {};
}

#endif

}  // namespace core::hosts::fileio
