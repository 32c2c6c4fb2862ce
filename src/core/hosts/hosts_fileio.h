#pragma once

#include <string>
#include <string_view>

// The few file operations the name-file editor needs, per platform. Paths are
// UTF-8. Errors come back classified, with the system's own text.
namespace core::hosts::fileio {

enum class Fault { none, denied, missing, other };

struct IoStatus {
    Fault fault = Fault::none;
    std::string text;  // the system's description of the error

    explicit operator bool() const { return fault == Fault::none; }
};

IoStatus read_all(const std::string& path, std::string& out);

// Appends `bytes` in one write, creating the file when it is missing.
IoStatus append(const std::string& path, std::string_view bytes);

// Writes `bytes` to a new file beside `path` and puts it in place of `path` in
// one step, so a failure at any point leaves the old file whole. The new file
// keeps the old one's permissions (owner and mode on POSIX; ACLs and
// attributes on Windows). A missing `path` is an error: nothing is created.
IoStatus replace(const std::string& path, std::string_view bytes);

// The user's own data directory for this program ("~/.local/share/quorvel",
// "%APPDATA%\Quorvel"); empty when the system names none.
std::string user_data_dir();

}  // namespace core::hosts::fileio
