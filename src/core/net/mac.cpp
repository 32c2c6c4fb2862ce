#include "core/net/mac.h"

#include <algorithm>

#include "core/base/text.h"

namespace core::net {

std::string mac_text(const Mac& mac, MacCase letters) {
    const char* digits = letters == MacCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(17);
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i) out += ':';
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 15];
    }
    return out;
}

std::optional<Mac> read_mac(ByteReader& in) {
    const auto bytes = in.bytes(6);
    if (!bytes) return std::nullopt;
    Mac mac;
    std::copy(bytes->begin(), bytes->end(), mac.begin());
    return mac;
}

namespace {

// Twelve hexadecimal digits in groups of `group` digits, joined by `sep`.
std::optional<Mac> parse_grouped(std::string_view text, size_t group, char sep) {
    const size_t groups = 12 / group;
    if (text.size() != 12 + groups - 1) return std::nullopt;
    Mac mac{};
    size_t digit = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((i + 1) % (group + 1) == 0) {
            if (text[i] != sep) return std::nullopt;
            continue;
        }
        const int v = text::hex_value(text[i]);
        if (v < 0) return std::nullopt;
        mac[digit / 2] = static_cast<uint8_t>(mac[digit / 2] << 4 | v);
        ++digit;
    }
    return mac;
}

}  // namespace

std::optional<Mac> parse_mac(std::string_view text) {
    if (text.size() == 14) return parse_grouped(text, 4, '.');
    if (text.size() == 17) return parse_grouped(text, 2, text[2] == '-' ? '-' : ':');
    return std::nullopt;
}

std::optional<MacPrefix> parse_mac_prefix(std::string_view text) {
    MacPrefix prefix;
    size_t digits = 0;
    for (const char c : text) {
        if (c == ':' || c == '-' || c == '.') continue;
        const int v = text::hex_value(c);
        if (v < 0 || digits == 12) return std::nullopt;
        uint8_t& byte = prefix.mac[digits / 2];
        byte = static_cast<uint8_t>(byte << 4 | v);
        ++digits;
    }
    if (digits == 0 || digits % 2 != 0) return std::nullopt;
    prefix.bytes = digits / 2;
    return prefix;
}

}  // namespace core::net
