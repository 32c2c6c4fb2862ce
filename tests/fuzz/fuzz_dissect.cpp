// The frame dissectors, layer by layer as the capture uses them: every span
// they hand back lies inside the captured bytes.
#include <span>

#include "core/base/ipaddr.h"
#include "core/net/checksum.h"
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
    static const int kLinkTypes[] = {dz::LINKTYPE_ETHERNET,    dz::LINKTYPE_RAW_BSD,
                                     dz::LINKTYPE_RAW,         dz::LINKTYPE_LINUX_SLL,
                                     dz::LINKTYPE_NULL,        dz::LINKTYPE_LINUX_SLL2,
                                     dz::LINKTYPE_RAW_OPENBSD, dz::LINKTYPE_LOOP};
    const int linktype = kLinkTypes[data[0] % 8];
    const dz::Bytes frame(data + 1, size - 1);
    const Within within{frame};

    const auto link = dz::parse_link(linktype, frame);
    within(link.network);
    if (link.ethernet) within(link.ethernet->payload);
    for (const auto& cooked : {dz::parse_linux_sll(frame), dz::parse_linux_sll2(frame)})
        if (cooked) within(cooked->payload);
    // A cut link header leaves nothing to read above it.
    if (link.truncated)
        FUZZ_CHECK(link.ethertype == 0 || link.network.empty() ||
                   link.ethertype == dz::ETHERTYPE_VLAN || link.ethertype == dz::ETHERTYPE_QINQ ||
                   link.ethertype == dz::ETHERTYPE_QINQ_OLD);
    if (const auto ip = dz::parse_ipv4(link.network)) {
        within(ip->payload);
        FUZZ_CHECK(ip->payload.size() <= link.network.size());
        transport(ip->protocol, ip->payload, within);
    }
    if (const auto ip6 = dz::parse_ipv6(link.network)) {
        within(ip6->payload);
        if (ip6->truncated) FUZZ_CHECK(ip6->payload.empty());
        transport(ip6->next_header, ip6->payload, within);
        for (const auto* address : {&ip6->source, &ip6->destination})
            FUZZ_CHECK(core::ip::is_ipv6(dz::ipv6_text(*address)));
    }
    if (const auto arp = dz::parse_arp(link.network)) {
        for (auto part : {arp->sender_hardware, arp->sender_protocol, arp->target_hardware,
                          arp->target_protocol})
            within(part);
        FUZZ_CHECK(arp->sender_hardware.size() == arp->target_hardware.size());
    }
    const auto hex = dz::hex_text(frame, 32);
    FUZZ_CHECK(hex.size() == 2 * std::min<size_t>(frame.size(), 32));
    (void)core::net::internet_checksum(frame);
    return 0;
}
