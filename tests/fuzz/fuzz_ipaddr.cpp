// Address text: parse_ipv4 agrees with inet_pton on dotted quads without
// leading zeros, and a parsed network is well formed.
#include <arpa/inet.h>

#include <string>

#include "core/base/ipaddr.h"
#include "fuzz_check.h"

namespace {

// inet_pton takes leading zeros as decimal; our rules refuse them.
bool has_leading_zero(const std::string& s) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '0' && (i == 0 || s[i - 1] == '.') && s[i + 1] >= '0' && s[i + 1] <= '9')
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::as_text(data, size));

    const auto ours = core::ip::parse_ipv4(text);
    in_addr theirs{};
    const bool pton =
        text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &theirs) == 1;
    if (!has_leading_zero(text)) FUZZ_CHECK(ours.has_value() == pton);
    if (ours) {
        FUZZ_CHECK(pton && ntohl(theirs.s_addr) == *ours);
        FUZZ_CHECK(core::ip::ipv4_text(*ours) == text);
        FUZZ_CHECK(core::ip::is_ipv4(text));
    }

    if (const auto net = core::ip::parse_network(text)) {
        FUZZ_CHECK(net->prefix >= 0 && net->prefix <= 32);
        FUZZ_CHECK((net->address & ~core::ip::prefix_mask(net->prefix)) == 0);
        if (net->prefix >= core::ip::kMinSweepPrefix) {
            const auto hosts = core::ip::host_addresses(*net);
            for (uint32_t h : hosts)
                FUZZ_CHECK((h & core::ip::prefix_mask(net->prefix)) == net->address);
        }
    }
    (void)core::ip::is_ipv6(text);
    return 0;
}
