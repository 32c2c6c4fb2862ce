// tracert / traceroute output, line by line and whole: every hop's address
// comes from the text (or is "*"), times are finite and not negative.
#include <cmath>
#include <string>

#include "core/tracert.h"
#include "fuzz_check.h"

namespace {

void check(const core::tracert::HopInfo& h, const std::string& text) {
    FUZZ_CHECK(h.ip == "*" || fuzz::inside(text, h.ip));
    if (h.rtt_ms) FUZZ_CHECK(std::isfinite(*h.rtt_ms) && *h.rtt_ms >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::as_text(data, size));
    if (const auto hop = core::tracert::parse_native_line(text)) check(*hop, text);
    for (const auto& hop : core::tracert::parse_native_output(text)) check(hop, text);
    return 0;
}
