// "show mac address-table" from a switch: every row's MAC is six upper-case
// hexadecimal pairs joined by colons, its VLAN a number, its other fields
// come from the text (a port list's parts each), free of control
// characters, and the row limit holds.
#include <cctype>
#include <string>

#include "core/hosts.h"
#include "fuzz_check.h"

namespace {

bool has_control(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::as_text(data, size));
    const std::string clean = core::hosts::strip_controls(text);
    const auto all = core::hosts::read_mac_table(text, SIZE_MAX);
    FUZZ_CHECK(all.rows_seen == all.entries.size());
    FUZZ_CHECK(all.entries.empty() || all.has_table);
    for (const auto& row : all.entries) {
        FUZZ_CHECK(row.mac.size() == 17);
        for (size_t i = 0; i < row.mac.size(); ++i)
            FUZZ_CHECK(i % 3 == 2 ? row.mac[i] == ':'
                                  : std::isxdigit(static_cast<unsigned char>(row.mac[i])) &&
                                        !std::islower(static_cast<unsigned char>(row.mac[i])));
        FUZZ_CHECK(!row.vlan.empty());
        for (const char c : row.vlan) FUZZ_CHECK(c >= '0' && c <= '9');
        for (const std::string* field : {&row.vlan, &row.type, &row.port}) {
            FUZZ_CHECK(!has_control(*field));
            size_t from = 0;
            while (from <= field->size()) {
                size_t to = field->find(' ', from);
                if (to == std::string::npos) to = field->size();
                FUZZ_CHECK(fuzz::inside(clean, field->substr(from, to - from)));
                from = to + 1;
            }
        }
    }
    const auto cut = core::hosts::read_mac_table(text, 3);
    FUZZ_CHECK(cut.rows_seen == all.rows_seen);
    FUZZ_CHECK(cut.entries.size() == std::min<size_t>(3, all.entries.size()));
    return 0;
}
