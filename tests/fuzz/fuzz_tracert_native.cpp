// tracert / traceroute output, line by line and whole: every hop's address
// and name come from the text (or the address is "*"), times are finite and
// not negative, and only the last hop of a trace can be the destination.
#include <cmath>
#include <string>

#include "core/tracert.h"
#include "fuzz_check.h"

namespace {

void check(const core::tracert::HopInfo& h, const std::string& text) {
    FUZZ_CHECK(h.ip == "*" || fuzz::inside(text, h.ip));
    FUZZ_CHECK(h.hostname.empty() || fuzz::inside(text, h.hostname));
    FUZZ_CHECK(h.status == "timeout" || h.status == "ok" || h.status == "reached");
    if (h.rtt_ms) FUZZ_CHECK(std::isfinite(*h.rtt_ms) && *h.rtt_ms >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::as_text(data, size));
    if (const auto hop = core::tracert::parse_native_line(text)) check(*hop, text);
    for (const auto& hop : core::tracert::parse_native_output(text)) {
        check(hop, text);
        FUZZ_CHECK(hop.status != "reached");
    }
    const auto hops = core::tracert::parse_native_output(text, "10.0.0.9");
    for (size_t i = 0; i < hops.size(); ++i) {
        check(hops[i], text);
        FUZZ_CHECK((hops[i].status == "reached") == (hops[i].ip == "10.0.0.9"));
        FUZZ_CHECK(hops[i].status != "reached" || i + 1 == hops.size());
    }
    return 0;
}
