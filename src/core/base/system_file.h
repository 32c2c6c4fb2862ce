#pragma once

#include <string>

// The kernel's own small text files (/proc, /sys), read whole with plain
// system calls: no C++ stream, whose first use in a process builds the whole
// standard locale, and no size asked first (these files report none).
// POSIX only (platform_posix.cpp).
namespace core {

// The whole file into `out` (cleared first); the errno of a failure, or 0.
int read_system_file(const char* path, std::string& out);

}  // namespace core
