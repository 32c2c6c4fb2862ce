// netsh advfirewall output: profile states are "ON" or "OFF", rule keys are
// stored normalised.
#include <string>

#include "core/firewall.h"
#include "fuzz_check.h"

namespace fw = core::firewall;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::as_text(data, size);
    for (const auto& [profile, state] : fw::parse_firewall_state(text))
        FUZZ_CHECK(state == "ON" || state == "OFF");
    for (const auto& rule : fw::parse_rules(text))
        for (const auto& [key, value] : rule) FUZZ_CHECK(fw::normalise_key(key) == key);
    return 0;
}
