#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

// The few file operations the name-file editor needs, per platform
// (hosts_fileio_posix.cpp, hosts_fileio_win.cpp). Paths are UTF-8. A failure
// is denied, not_found or failed, with the system's own text.
namespace core::hosts::fileio {

Result<std::string> read_all(const std::string& path);

// Appends `bytes` in one write, creating the file when it is missing.
Status append(const std::string& path, std::string_view bytes);

// Writes `bytes` to a new file beside `path` and puts it in place of `path` in
// one step, so a failure at any point leaves the old file whole. The new file
// keeps the old one's permissions (owner and mode on POSIX; ACLs and
// attributes on Windows). A missing `path` is an error: nothing is created.
Status replace(const std::string& path, std::string_view bytes);

// The user's own data directory for this program ("~/.local/share/quorvel",
// "%APPDATA%\Quorvel"); empty when the system names none.
std::string user_data_dir();

}  // namespace core::hosts::fileio
