#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

// What the platform files of the locked name files share.
namespace core::hosts::fileio {

// The new content over the old one in the same file, for when no new file can
// be put in its place. Not one step like a rename: the content is read back,
// and the old one written again on any failure. `write_at_start(bytes)` writes
// from the first byte, cuts the file there and flushes it; `read_from_start()`
// reads it whole.
template <class WriteAtStart, class ReadFromStart>
Status rewrite_checked(std::string_view bytes, std::string_view old_bytes,
                       WriteAtStart write_at_start, ReadFromStart read_from_start) {
    Status s = write_at_start(bytes);
    if (!s) {
        Result<std::string> back = read_from_start();
        if (!back)
            s = back.error();
        else if (*back != bytes)
            s = make_error(ErrorKind::failed, "lo releído no coincide con lo escrito");
    }
    if (s) write_at_start(old_bytes);
    return s;
}

}  // namespace core::hosts::fileio
