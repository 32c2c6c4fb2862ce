// The capture file reader on a real file holding the input: it never
// reports more rows than packets it counted, and input that opens with no
// capture file's magic number always ends in an error.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/capture.h"
#include "fuzz_check.h"

namespace cap = core::capture;

namespace {

const std::string& scratch_file() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("qv-fuzz-capture-" + std::to_string(getpid())))
            .string();
    return path;
}

// The magic numbers the facility's reader knows, in either byte order.
bool has_capture_magic(const uint8_t* data, size_t size) {
    static const uint32_t magics[] = {0xa1b2c3d4, 0xa1b23c4d, 0xa1b2cd34, 0x0a0d0d0a};
    if (size < 4) return false;
    uint32_t little, big;
    std::memcpy(&little, data, 4);
    big = __builtin_bswap32(little);
    for (uint32_t m : magics)
        if (m == little || m == big) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without the facility every input is refused alike: nothing to learn.
    if (!cap::PACKET_DRIVER_AVAILABLE) return 0;
    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    long long rows = 0;
    const auto result =
        cap::read_capture_file(scratch_file(), "", [&rows](const cap::CaptureRecord& r) {
            FUZZ_CHECK(std::holds_alternative<cap::PacketInfo>(r));
            ++rows;
        });
    const auto total = result.stats.count("total") ? result.stats.at("total") : 0;
    FUZZ_CHECK(rows <= total);
    if (!has_capture_magic(data, size)) FUZZ_CHECK(result.error.has_value());
    if (result.error) FUZZ_CHECK(!result.error->empty());
    return 0;
}
