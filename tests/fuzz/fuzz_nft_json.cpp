// `nft -j list` output: whatever nft prints, reading it never throws, and
// every listed rule says whose it is and which way it goes.
#include <string>

#include "core/firewall.h"
#include "core/firewall/nft_json.h"
#include "fuzz_check.h"

namespace fw = core::firewall;
namespace nft = core::firewall::nft;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto set = nft::parse_ruleset(fuzz::as_text(data, size));
    if (!set) return 0;
    for (const char* direction : {"in", "out"})
        for (const auto& rule : nft::rules_for(*set, direction, 1000)) {
            const std::string own = fw::rule_value(rule, fw::KEYS_OWN);
            FUZZ_CHECK(own == "yes" || own == "no");
            FUZZ_CHECK(fw::rule_value(rule, fw::KEYS_DIRECTION) == direction);
            FUZZ_CHECK(!fw::rule_value(rule, fw::KEYS_NAME).empty());
        }
    return 0;
}
