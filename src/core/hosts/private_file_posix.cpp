#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/base/platform.h"
#include "core/hosts/private_file.h"

namespace core::hosts::fileio {
namespace {

Error system_error(const std::string& what, int err) {
    const ErrorKind kind = err == EACCES || err == EPERM ? ErrorKind::denied : ErrorKind::failed;
    return make_error(kind, what + ": " + std::generic_category().message(err));
}

Error link_refused(const std::string& path) {
    return make_error(ErrorKind::denied,
                      path + " es un enlace simbólico; no se escribe a través de él.");
}

// The folder itself: made with 0700 when missing; refused when it is a link.
Status private_folder(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    const int err = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return system_error(dir.string(), err);
    if (S_ISLNK(st.st_mode)) return link_refused(dir.string());
    if (!S_ISDIR(st.st_mode)) return system_error(dir.string(), ENOTDIR);
    return {};
}

}  // namespace

Status append_private_line(const std::string& path, std::string_view line) {
    const std::filesystem::path p = path_from_utf8(path);
    if (Status why = private_folder(p.parent_path())) return why;
    const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ELOOP ? link_refused(path) : system_error(path, errno);
    struct stat st {};
    Status status;
    if (::fstat(fd, &st) != 0) {
        status = system_error(path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        status = system_error(path, EINVAL);
    } else {
        // A store made before by other means keeps no wider rights.
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
        std::string text;
        if (st.st_size > 0) {
            char last = 0;
            if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text += '\n';
        }
        text += line;
        if (text.empty() || text.back() != '\n') text += '\n';
        std::string_view rest = text;
        while (!rest.empty() && !status) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                status = system_error(path, errno);
            else
                rest.remove_prefix(static_cast<size_t>(n));
        }
        if (!status && ::fsync(fd) != 0) status = system_error(path, errno);
    }
    if (::close(fd) != 0 && !status) status = system_error(path, errno);
    return status;
}

}  // namespace core::hosts::fileio
