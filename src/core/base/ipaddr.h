#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Address text and IPv4 network arithmetic, one set of rules for every engine.
namespace core::ip {

// Four decimal parts 0-255 joined by dots and nothing else. A leading zero
// ("010") is refused: some parsers read it as octal.
std::optional<uint32_t> parse_ipv4(std::string_view text);
bool is_ipv4(std::string_view text);

// Standard IPv6 text: hexadecimal groups, at most one "::", optionally a
// dotted-quad tail; no zone index, no prefix.
bool is_ipv6(std::string_view text);

// 0x0A000001 -> "10.0.0.1".
std::string ipv4_text(uint32_t value);

// The mask of a prefix length (0-32).
uint32_t prefix_mask(int prefix);

struct Network {
    uint32_t address = 0;  // host bits cleared
    int prefix = 32;

    bool operator==(const Network&) const = default;
};

// The largest block a sweep or a probe series takes: a /16, 65,534 addresses.
// Anything larger runs for hours and is refused.
constexpr int kMinSweepPrefix = 16;

// "192.168.1.77/24" (host bits allowed), "10.0.0.0/255.255.0.0" (a contiguous
// mask), or a bare address as a /32; white space around is ignored.
std::optional<Network> parse_network(std::string_view text);

// The block's usable host addresses, ascending: no network or broadcast
// address, except that a /31 gives both and a /32 its one.
std::vector<uint32_t> host_addresses(const Network& net);

}  // namespace core::ip
