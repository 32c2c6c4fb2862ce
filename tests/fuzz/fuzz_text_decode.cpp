// Decoding of tool output: always valid UTF-8, valid UTF-8 kept as it is, and
// the code-page decoders give one character per byte at least.
#include <string>

#include "core/base/text.h"
#include "fuzz_check.h"

namespace text = core::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = fuzz::as_text(data, size);
    const std::string decoded = text::decode(bytes);
    FUZZ_CHECK(text::is_valid_utf8(decoded));
    if (text::is_valid_utf8(bytes)) FUZZ_CHECK(decoded == bytes);
    for (const char* cp : {"CP1252", "ISO-8859-1", "CP850"}) {
        const std::string out = text::decode_codepage(bytes, cp);
        FUZZ_CHECK(text::is_valid_utf8(out));
        FUZZ_CHECK(out.size() >= bytes.size());
    }
    const std::string trimmed = text::trim(bytes);
    FUZZ_CHECK(fuzz::inside(bytes, trimmed));
    FUZZ_CHECK(text::trim(trimmed) == trimmed);
    return 0;
}
