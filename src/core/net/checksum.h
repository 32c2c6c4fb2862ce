#pragma once

#include <cstdint>
#include <span>

#include "core/net/bytes.h"

namespace core::net {

// The Internet checksum (RFC 1071) over `bytes`, ready to be stored
// big-endian. `seed` carries a pseudo-header's partial sum for TCP and UDP.
inline uint16_t internet_checksum(std::span<const uint8_t> bytes, uint32_t seed = 0) {
    uint32_t sum = seed;
    ByteReader in(bytes);
    while (const auto word = in.u16()) sum += *word;
    if (const auto odd = in.u8()) sum += uint32_t(*odd) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

}  // namespace core::net
