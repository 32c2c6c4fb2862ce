// The OUI database file (manuf format) loaded from a real file holding the
// input, then looked up with MACs taken from the input. A name found is one
// that the file holds.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/net/mac.h"
#include "core/scanner/vendor.h"
#include "fuzz_check.h"

namespace vendor = core::vendor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::as_text(data, size);
    if (const auto prefix = core::net::parse_mac_prefix(text))
        FUZZ_CHECK(prefix->bytes >= 1 && prefix->bytes <= 6);

    static const std::string path =
        (std::filesystem::temp_directory_path() / ("qv-fuzz-manuf-" + std::to_string(getpid())))
            .string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    vendor::Database db;
    // A file with no usable line loads as no database.
    const bool loaded = db.load(path);
    FUZZ_CHECK(loaded == (db.size() > 0));
    std::remove(path.c_str());

    // Every line's first word as a MAC, and a few fixed ones.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        const auto word = line.substr(0, line.find_first_of("\t /"));
        const std::string name = db.lookup(word);
        FUZZ_CHECK(fuzz::inside(text, name));
        start = end + 1;
    }
    for (const char* mac : {"00:00:0c:12:34:56", "ff:ff:ff:ff:ff:ff", "00:00:00:00:00:00"})
        FUZZ_CHECK(fuzz::inside(text, db.lookup(mac)));
    return 0;
}
