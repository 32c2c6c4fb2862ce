// The MAC of `arp -a` output: "N/A" or six upper-case hexadecimal pairs joined
// by colons, taken from the text.
#include <cctype>
#include <string>

#include "core/scanner.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::as_text(data, size));
    const std::string mac = core::scanner::parse_arp_mac(text);
    if (mac == "N/A") return 0;
    FUZZ_CHECK(mac.size() == 17);
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i % 3 == 2)
            FUZZ_CHECK(mac[i] == ':');
        else
            FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(mac[i])) &&
                       !std::islower(static_cast<unsigned char>(mac[i])));
    }
    return 0;
}
