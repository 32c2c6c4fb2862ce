// The frame dissectors, layer by layer as the capture uses them: every span
// they hand back lies inside the captured bytes.
#include <span>

#include "core/net/packet_dissect.h"
#include "fuzz_check.h"

namespace dz = core::dissect;

namespace {

struct Within {
    dz::Bytes all;
    void operator()(dz::Bytes part) const {
        if (part.empty()) return;
        FUZZ_CHECK(part.data() >= all.data() &&
                   part.data() + part.size() <= all.data() + all.size());
    }
};

void transport(uint8_t protocol, dz::Bytes payload, const Within& within) {
    if (protocol == dz::IPPROTO_TCP_) (void)dz::parse_tcp(payload);
    if (protocol == dz::IPPROTO_UDP_) (void)dz::parse_udp(payload);
    if (protocol == dz::IPPROTO_ICMP_ || protocol == 58)
        if (const auto icmp = dz::parse_icmp(payload)) within(icmp->rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int kLinkTypes[] = {dz::LINKTYPE_ETHERNET, dz::LINKTYPE_RAW_BSD, dz::LINKTYPE_RAW,
                                     dz::LINKTYPE_LINUX_SLL, 0};
    const int linktype = kLinkTypes[data[0] % 5];
    const dz::Bytes frame(data + 1, size - 1);
    const Within within{frame};

    const auto link = dz::parse_link(linktype, frame);
    within(link.network);
    if (link.ethernet) within(link.ethernet->payload);
    if (const auto ip = dz::parse_ipv4(link.network)) {
        within(ip->payload);
        FUZZ_CHECK(ip->payload.size() <= link.network.size());
        transport(ip->protocol, ip->payload, within);
    }
    if (const auto ip6 = dz::parse_ipv6(link.network)) {
        within(ip6->payload);
        transport(ip6->next_header, ip6->payload, within);
    }
    const auto hex = dz::hex_text(frame, 32);
    FUZZ_CHECK(hex.size() == 2 * std::min<size_t>(frame.size(), 32));
    (void)dz::internet_checksum(frame);
    return 0;
}
