#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/platform.h"

// The few file operations the name-file editor needs, per platform
// (hosts_fileio_posix.cpp, hosts_fileio_win.cpp). Paths are UTF-8. A failure
// is denied, not_found, changed or failed, with the system's own text.
namespace core::hosts::fileio {

Result<std::string> read_all(const std::string& path);

// A name file open for writing under the system's advisory lock (flock on
// POSIX; LockFileEx on a byte far past the end on Windows, so that readers
// are never blocked). Every writer of ours takes it, in any process, so they
// take turns; writers of other programs are caught by the check before a
// replace.
class LockedFile {
  public:
    enum class Mode {
        append,   // creates the file when it is missing; read() and append() are allowed
        rewrite,  // the file must exist; read() and replace() are allowed
    };

    // Opening for writing is what decides whether we may change the file:
    // both modes are refused alike on a file that is not writable by us. Once
    // locked, the file is checked to be the one the path names now (another
    // writer's replace may have put a new one there while we waited), and
    // opened again when it is not. Anyone who may open the file can hold its
    // lock, so it is waited for at most `lock_wait` (polling, never blocked
    // in the system): then the error is ErrorKind::timed_out.
    static Result<LockedFile> open(const std::string& path, Mode mode,
                                   std::chrono::milliseconds lock_wait);

    LockedFile(LockedFile&&) noexcept;
    LockedFile& operator=(LockedFile&&) noexcept;
    ~LockedFile();

    // Appends in one go. On any failure the file is cut back to its size
    // before, so it is left byte for byte as it was.
    Status append(std::string_view bytes);

    // The whole content; remembers it and the file's state to compare
    // against in replace().
    Result<std::string> read();

    // Writes `bytes` to a new file beside it and puts that in its place in
    // one step, keeping the old one's permissions (owner and mode on POSIX;
    // ACLs and attributes on Windows), so a failure at any point leaves the
    // old file whole. Just before the swap the file is compared with what
    // read() saw: when anything changed it is left alone and the error is
    // ErrorKind::changed. After a replace the object holds the old file:
    // only destroy it.
    //
    // Where no new file can be made beside it (a folder the user may not
    // write to, holding a file the user may), or the new one cannot take the
    // name (a file mounted over another, as /etc/hosts in a container), the
    // file is rewritten in place instead, under the same lock and after the
    // same check. The old content is first kept in a synced copy beside it
    // or in the temporary folder; then the file is written from the start,
    // cut to the new length, synced and read back, and only then the copy
    // is removed. A failure there puts the old bytes back as far as it can
    // (the copy stays, and the error names it, when even that fails); the
    // error names both what refused the new file and what failed in place
    // (kind failed).
    Status replace(std::string_view bytes);

    struct Impl;

  private:
    explicit LockedFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The user's own data directory for this program.
using core::user_data_dir;

}  // namespace core::hosts::fileio
