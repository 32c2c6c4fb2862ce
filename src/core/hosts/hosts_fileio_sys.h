#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/error.h"

// What the platform files of the locked name files share.
namespace core::hosts::fileio {

// Per platform: a new file holding `bytes`, synced to disk (refused when the
// path exists); the temporary folder, ending in its separator; removing a file.
Status create_synced(const std::string& path, std::string_view bytes);
std::string temp_folder();
void remove_file(const std::string& path);

// Takes a lock through `try_lock` (a value true when taken, false when
// someone else holds it) until the deadline, pausing a little longer after
// each refusal. Past the deadline the error is ErrorKind::timed_out.
template <class TryLock>
Status poll_lock(std::chrono::steady_clock::time_point deadline, TryLock try_lock) {
    using namespace std::chrono_literals;
    std::chrono::milliseconds pause = 1ms;
    for (;;) {
        Result<bool> taken = try_lock();
        if (!taken) return taken.error();
        if (*taken) return {};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return make_error(ErrorKind::timed_out, "bloqueado por otro programa");
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{20});
    }
}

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
