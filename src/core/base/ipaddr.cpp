#include "core/base/ipaddr.h"

#include <algorithm>
#include <bit>

#include "core/base/text.h"

namespace core::ip {

std::optional<uint32_t> parse_ipv4(std::string_view text) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t begin = i;
        unsigned n = 0;
        while (i < text.size() && i - begin < 3 && text[i] >= '0' && text[i] <= '9')
            n = n * 10 + unsigned(text[i++] - '0');
        const size_t digits = i - begin;
        if (digits == 0 || n > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
        value = (value << 8) | n;
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

bool is_ipv4(std::string_view text) {
    return parse_ipv4(text).has_value();
}

bool is_ipv6(std::string_view text) {
    const size_t gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
        return false;
    // Counts the 16-bit groups of one side of the gap; an IPv4 tail counts two.
    auto count = [](std::string_view side, bool may_end_in_ipv4) -> int {
        if (side.empty()) return 0;
        int groups = 0;
        size_t i = 0;
        while (true) {
            const size_t end = std::min(side.find(':', i), side.size());
            const std::string_view g = side.substr(i, end - i);
            if (end == side.size() && may_end_in_ipv4 && g.find('.') != std::string_view::npos)
                return is_ipv4(g) ? groups + 2 : -1;
            if (g.empty() || g.size() > 4) return -1;
            for (const char c : g)
                if (text::hex_value(c) < 0) return -1;
            ++groups;
            if (end == side.size()) return groups;
            i = end + 1;
        }
    };
    if (gap == std::string_view::npos) return count(text, true) == 8;
    const int head = count(text.substr(0, gap), false);
    const int tail = count(text.substr(gap + 2), true);
    return head >= 0 && tail >= 0 && head + tail <= 7;
}

std::string ipv4_text(uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
           std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

uint32_t prefix_mask(int prefix) {
    if (prefix <= 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

std::optional<Network> parse_network(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return std::nullopt;
    text = text.substr(b, text.find_last_not_of(blanks) - b + 1);

    const size_t slash = text.find('/');
    const auto address = parse_ipv4(text.substr(0, slash));
    if (!address) return std::nullopt;
    int prefix = 32;
    if (slash != std::string_view::npos) {
        const std::string_view tail = text.substr(slash + 1);
        if (const auto mask = parse_ipv4(tail)) {
            const uint32_t inverted = ~*mask;
            if (inverted & (inverted + 1)) return std::nullopt;  // not contiguous
            prefix = 32 - std::popcount(inverted);
        } else {
            if (tail.empty() || tail.size() > 2 ||
                !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            prefix = (tail[0] - '0') * (tail.size() == 2 ? 10 : 1) +
                     (tail.size() == 2 ? tail[1] - '0' : 0);
            if (prefix > 32) return std::nullopt;
        }
    }
    return Network{*address & prefix_mask(prefix), prefix};
}

std::vector<uint32_t> host_addresses(const Network& net) {
    const uint64_t count = uint64_t(1) << (32 - net.prefix);
    std::vector<uint32_t> out;
    if (net.prefix >= 31) {
        for (uint64_t i = 0; i < count; ++i) out.push_back(net.address + uint32_t(i));
        return out;
    }
    out.reserve(size_t(count - 2));
    for (uint64_t i = 1; i + 1 < count; ++i) out.push_back(net.address + uint32_t(i));
    return out;
}

}  // namespace core::ip
