#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "core/base/error.h"

// What the platform files of the locked name files share.
namespace core::hosts::fileio {

// Per platform: a new file holding `bytes`, synced to disk (refused when the
// path exists); the temporary folder, ending in its separator; removing a file.
Status create_synced(const std::string& path, std::string_view bytes);
std::string temp_folder();
void remove_file(const std::string& path);

// A copy of the content about to be overwritten, synced before the file is
// touched: beside the file, or in the temporary folder when its folder takes
// no new files. Its path.
inline Result<std::string> keep_copy(const std::string& target, std::string_view bytes) {
    std::random_device rd;
    const std::string tag =
        std::to_string((static_cast<std::uint64_t>(rd()) << 32) | static_cast<std::uint64_t>(rd()));
    Error refused;
    for (const std::string& copy :
         {target + ".quorvel-old-" + tag, temp_folder() + "quorvel-hosts-" + tag + ".old"}) {
        const Status s = create_synced(copy, bytes);
        if (!s) return copy;
        refused = *s;
    }
    return refused;
}

// The new content over the old one in the same file, for when no new file can
// be put in its place. Not one step like a rename: a synced copy of the old
// content is kept until the new one is synced, the new content is read back,
// and the old one written again on any failure. `write_at_start(bytes)`
// writes from the first byte, cuts the file there and flushes it;
// `read_from_start()` reads it whole.
template <class WriteAtStart, class ReadFromStart>
Status rewrite_checked(const std::string& target, std::string_view bytes,
                       std::string_view old_bytes, WriteAtStart write_at_start,
                       ReadFromStart read_from_start) {
    const Result<std::string> copy = keep_copy(target, old_bytes);
    if (!copy)
        return make_error(ErrorKind::failed,
                          "no se pudo guardar antes una copia: " + copy.error().text);
    const auto written = [&](std::string_view want) -> Status {
        if (Status s = write_at_start(want)) return s;
        Result<std::string> back = read_from_start();
        if (!back) return back.error();
        if (*back != want)
            return make_error(ErrorKind::failed, "lo releído no coincide con lo escrito");
        return {};
    };
    Status s = written(bytes);
    if (s && written(old_bytes))
        return make_error(ErrorKind::failed, s->text + "; el contenido anterior está en " + *copy);
    remove_file(*copy);
    return s;
}

// The outcome of a rewrite in place done because `refused` (the new file
// could not be made, or could not take the name): a failure names both.
inline Status in_place_instead(Status in_place, const std::string& refused) {
    if (!in_place || in_place->kind == ErrorKind::changed) return in_place;
    return make_error(ErrorKind::failed,
                      refused + " ni reescribirlo en su sitio (" + in_place->text + ")");
}

}  // namespace core::hosts::fileio
