// The default gateway in `ip route` and `ipconfig` output: whatever comes
// back is an address that was in the text.
#include <string>

#include "core/base/ipaddr.h"
#include "core/scanner.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::as_text(data, size));
    for (const auto& gw : {core::scanner::parse_gateway_ip_route(text),
                           core::scanner::parse_gateway_ipconfig(text)}) {
        if (!gw) continue;
        FUZZ_CHECK(!gw->empty());
        FUZZ_CHECK(fuzz::inside(text, *gw));
    }
    return 0;
}
