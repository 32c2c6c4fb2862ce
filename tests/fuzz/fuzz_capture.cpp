// The capture engine's two parsers: a driver frame (first byte picks the link
// type) and a raw-socket datagram. The raw bytes shown are the frame's first
// bytes, the length is never below what was captured, addresses are well
// formed, and the cheap classification that counts every frame agrees with
// the row made for it.
#include <optional>
#include <variant>

#include "core/base/ipaddr.h"
#include "core/capture.h"
#include "core/capture/frame_info.h"
#include "core/net/packet_dissect.h"
#include "fuzz_check.h"

namespace cap = core::capture;
namespace dz = core::dissect;

namespace {

std::optional<cap::PacketInfo> last;

void check_common(const cap::PacketInfo& p, std::span<const uint8_t> frame) {
    FUZZ_CHECK(p.raw == dz::hex_text(frame, 32));
    for (const auto* ip : {&p.src_ip, &p.dst_ip})
        FUZZ_CHECK(ip->empty() || core::ip::is_ipv4(*ip) || core::ip::is_ipv6(*ip));
    FUZZ_CHECK(p.src_port >= 0 && p.src_port <= 65535 && p.dst_port >= 0 && p.dst_port <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int kLinkTypes[] = {dz::LINKTYPE_ETHERNET,
                                     dz::LINKTYPE_RAW,
                                     dz::LINKTYPE_LINUX_SLL,
                                     dz::LINKTYPE_RAW_BSD,
                                     dz::LINKTYPE_LINUX_SLL2,
                                     dz::LINKTYPE_RAW_OPENBSD,
                                     0};
    const int linktype = kLinkTypes[data[0] % 7];
    const std::span<const uint8_t> frame(data + 1, size - 1);

    const auto p = cap::PacketCapture::_parse_packet(linktype, frame, 0);
    check_common(p, frame);
    FUZZ_CHECK(p.length == static_cast<int>(frame.size()));

    const cap::FrameClass c = cap::classify_frame(linktype, frame);
    const cap::FrameDescription f = cap::describe_frame(linktype, frame, 0);
    FUZZ_CHECK(f.info.proto == c.key && f.icmp_error == c.icmp_error &&
               f.truncated == c.truncated && f.interface_index == c.interface_index);
    FUZZ_CHECK(f.info.proto == p.proto && f.info.info == p.info && f.info.src_ip == p.src_ip);
    FUZZ_CHECK(!(c.truncated && c.icmp_error));
    if (c.icmp_error) FUZZ_CHECK(p.proto == "ICMP" || p.proto == "ICMPv6");

    static cap::PacketCapture engine(std::nullopt, "", [](const cap::CaptureRecord& r) {
        if (const auto* packet = std::get_if<cap::PacketInfo>(&r)) last = *packet;
    });
    last.reset();
    engine._parse_raw_ip(frame);
    if (frame.size() < 20) FUZZ_CHECK(!last);
    if (last) {
        check_common(*last, frame);
        FUZZ_CHECK(last->proto == cap::raw_protocol_key(frame[9]));
    }
    return 0;
}
