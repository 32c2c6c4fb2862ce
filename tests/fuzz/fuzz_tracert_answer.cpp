// The traceroute answer matcher against any received packet. The key comes
// from the input's first bytes, so the fuzzer can learn to quote it back; an
// accepted answer names a source that is in the packet.
#include <cstring>

#include "core/tracert/tracert_packet.h"
#include "fuzz_check.h"

namespace pk = core::tracert::packet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    const pk::Proto protos[] = {pk::Proto::ICMP, pk::Proto::UDP, pk::Proto::TCP};
    uint32_t src, dst, seq;
    uint16_t id, sport;
    std::memcpy(&src, data, 4);
    std::memcpy(&dst, data + 4, 4);
    std::memcpy(&seq, data + 8, 4);
    std::memcpy(&id, data + 12, 2);
    std::memcpy(&sport, data + 14, 2);
    auto key =
        pk::make_key(protos[data[0] % 3], src, dst, uint8_t(1 + data[1] % 30), id, sport, seq, id);
    key.any_seq = data[2] & 1;
    const uint8_t* packet = data + 16;
    const size_t len = size - 16;

    if (const auto answer = pk::match_answer(packet, len, key)) {
        FUZZ_CHECK(len >= 20);
        const uint8_t be[4] = {uint8_t(answer->src >> 24), uint8_t(answer->src >> 16),
                               uint8_t(answer->src >> 8), uint8_t(answer->src)};
        FUZZ_CHECK(std::memcmp(packet + 12, be, 4) == 0);
    }
    // The probe itself is never taken for its own answer.
    const auto probe = pk::build_probe(key);
    FUZZ_CHECK(!pk::match_answer(probe.data(), probe.size(), key) || key.src == key.dst);
    return 0;
}
