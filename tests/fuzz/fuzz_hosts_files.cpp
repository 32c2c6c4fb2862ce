// The hosts and lmhosts readers on a real file holding the input, and the
// UTF-8 repair they use: every entry's fields come from the repaired text and
// its line number lies inside the file.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/text.h"
#include "core/hosts.h"
#include "fuzz_check.h"

namespace hosts = core::hosts;

namespace {

const std::string& scratch_file() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("qv-fuzz-hosts-" + std::to_string(getpid())))
            .string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = fuzz::as_text(data, size);
    const std::string repaired = core::text::decode_utf8_lossy(bytes);
    FUZZ_CHECK(core::text::is_valid_utf8(repaired));
    if (core::text::is_valid_utf8(bytes)) FUZZ_CHECK(repaired == bytes);

    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    hosts::set_hosts_path(scratch_file());
    hosts::set_lmhosts_path(scratch_file());
    // A line ends at "\n", "\r" or "\r\n": counting both marks bounds the lines.
    const int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n') +
                                       std::count(bytes.begin(), bytes.end(), '\r')) +
                      1;

    const auto h = hosts::read_hosts();
    for (const auto& e : h.entries.value_or(std::vector<hosts::HostsEntry>{})) {
        FUZZ_CHECK(e.line >= 1 && e.line <= lines);
        FUZZ_CHECK(fuzz::inside(repaired, e.ip));
        FUZZ_CHECK(fuzz::inside(repaired, e.comment));
    }
    const auto lm = hosts::read_lmhosts();
    for (const auto& e : lm.entries.value_or(std::vector<hosts::LmhostsEntry>{})) {
        FUZZ_CHECK(fuzz::inside(repaired, e.ip));
        // A quoted name is one piece of the line, quotes included.
        FUZZ_CHECK(fuzz::inside(repaired, e.netbios));
        FUZZ_CHECK(fuzz::inside(repaired, e.tag));
        if (e.netbios.size() > 1 && e.netbios.front() == '"')
            FUZZ_CHECK(e.netbios.back() == '"' || e.netbios.find(' ') == std::string::npos);
    }
    std::remove(scratch_file().c_str());
    return 0;
}
