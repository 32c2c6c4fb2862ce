// "show mac address-table" from a switch: every row's MAC is six upper-case
// hexadecimal pairs joined by colons, and its other fields come from the text.
#include <cctype>
#include <string>

#include "core/hosts.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::as_text(data, size));
    for (const auto& row : core::hosts::parse_mac_table(text)) {
        FUZZ_CHECK(row.mac.size() == 17);
        for (size_t i = 0; i < row.mac.size(); ++i)
            FUZZ_CHECK(i % 3 == 2 ? row.mac[i] == ':'
                                  : std::isxdigit(static_cast<unsigned char>(row.mac[i])) &&
                                        !std::islower(static_cast<unsigned char>(row.mac[i])));
        FUZZ_CHECK(fuzz::inside(text, row.vlan));
        FUZZ_CHECK(fuzz::inside(text, row.type));
        FUZZ_CHECK(fuzz::inside(text, row.port));
    }
    return 0;
}
