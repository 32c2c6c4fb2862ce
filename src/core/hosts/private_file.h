#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

// Files of the program's own that other users have no business reading or
// redirecting (the store of trusted switch keys), per platform
// (private_file_posix.cpp, private_file_win.cpp). Paths are UTF-8.
namespace core::hosts::fileio {

// Appends `line` on a line of its own. The file is made readable by its
// owner only, in a folder that only the owner may enter when the folder is
// made here. A file or folder that is a symbolic link (a reparse point on
// Windows) is refused: what is written would land wherever it points.
Status append_private_line(const std::string& path, std::string_view line);

}  // namespace core::hosts::fileio
