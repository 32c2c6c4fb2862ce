#include "core/net/mac.h"

#include <algorithm>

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

}  // namespace core::net
