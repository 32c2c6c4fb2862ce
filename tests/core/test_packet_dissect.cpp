// Frames as they come off the wire, of every link type the capture meets:
// what a row shows, what the counters count, and what a cut frame gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/frame_info.h"
#include "core/net/packet_dissect.h"

namespace cap = core::capture;
namespace d = core::dissect;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Link headers and addresses the frames below share.
#define ETH_TO_02 "0200 0a4d 0002 0200 0a4d 0001 "
#define V6_A "fd00 0000 0000 0000 0000 0000 0000 0001 "
#define V6_B "fd00 0000 0000 0000 0000 0000 0000 0002 "

struct Fixture {
    const char* name;
    int linktype;
    Bytes frame;
    const char* proto;
    const char* src_ip;
    const char* dst_ip;
    int src_port, dst_port;
    const char* info;
    const char* src_mac;
    const char* dst_mac;
    bool icmp_error;
    uint32_t interface_index;
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"arp request", d::LINKTYPE_ETHERNET,
         hex("ffff ffff ffff 0200 0a4d 0001 0806 0001 0800 0604 0001 0200 0a4d 0001 0a4d 0001"
             "0000 0000 0000 0a4d 0002 0000 0000 0000 0000 0000 0000 0000 0000 0000"),
         "ARP", "10.77.0.1", "10.77.0.2", 0, 0, "¿Quién tiene 10.77.0.2? Dile a 10.77.0.1",
         "02:00:0a:4d:00:01", "ff:ff:ff:ff:ff:ff", false, 0},
        {"arp reply", d::LINKTYPE_ETHERNET,
         hex("0200 0a4d 0001 0200 0a4d 0002 0806 0001 0800 0604 0002 0200 0a4d 0002 0a4d 0002"
             "0200 0a4d 0001 0a4d 0001"),
         "ARP", "10.77.0.2", "10.77.0.1", 0, 0, "10.77.0.2 está en 02:00:0a:4d:00:02",
         "02:00:0a:4d:00:02", "02:00:0a:4d:00:01", false, 0},
        {"ipv6 tcp syn", d::LINKTYPE_ETHERNET,
         hex(ETH_TO_02 "86dd 6000 0000 0014 0640" V6_A V6_B
                       "9c40 0016 0000 0001 0000 0000 5002 ffff 0000 0000"),
         "TCP", "fd00::1", "fd00::2", 40000, 22, "Flags=S", "02:00:0a:4d:00:01",
         "02:00:0a:4d:00:02", false, 0},
        {"ipv6 udp to a group", d::LINKTYPE_ETHERNET,
         hex("3333 0000 00fb 0200 0a4d 0001 86dd 6000 0000 000c 11ff"
             "fe80 0000 0000 0000 0000 0000 0000 0001 ff02 0000 0000 0000 0000 0000 0000 00fb"
             "14e9 14e9 000c 0000 0000 0000"),
         "UDP", "fe80::1", "ff02::fb", 5353, 5353, "", "02:00:0a:4d:00:01", "33:33:00:00:00:fb",
         false, 0},
        {"icmpv6 echo request", d::LINKTYPE_ETHERNET,
         hex(ETH_TO_02 "86dd 6000 0000 000c 3a40" V6_A V6_B "8000 0000 0001 0001 6162 6364"),
         "ICMPv6", "fd00::1", "fd00::2", 0, 0, "Solicitud de eco", "02:00:0a:4d:00:01",
         "02:00:0a:4d:00:02", false, 0},
        // Hop-by-hop (router alert) and destination options before the message.
        {"neighbour solicitation behind two headers", d::LINKTYPE_ETHERNET,
         hex("3333 ff00 0002 0200 0a4d 0001 86dd 6000 0000 0028 00ff"
             "0000 0000 0000 0000 0000 0000 0000 0000 ff02 0000 0000 0000 0000 0001 ff00 0002"
             "3c00 0502 0000 0100 3a00 0104 0000 0000"
             "8700 0000 0000 0000" V6_B),
         "ICMPv6", "::", "ff02::1:ff00:2", 0, 0, "Solicitud de vecino", "02:00:0a:4d:00:01",
         "33:33:ff:00:00:02", false, 0},
        {"routing then first fragment then udp", d::LINKTYPE_ETHERNET,
         hex(ETH_TO_02 "86dd 6000 0000 0018 2b40" V6_A V6_B
                       "2c00 0400 0000 0000 1100 0001 0000 0007 04d2 162e 0008 0000"),
         "UDP", "fd00::1", "fd00::2", 1234, 5678, "", "02:00:0a:4d:00:01", "02:00:0a:4d:00:02",
         false, 0},
        // A later fragment's first bytes are data, not a header.
        {"later ipv6 fragment", d::LINKTYPE_ETHERNET,
         hex(ETH_TO_02 "86dd 6000 0000 0010 2c40" V6_A V6_B
                       "1100 00b9 0000 0001 04d2 162e 0008 0000"),
         "IP", "fd00::1", "fd00::2", 0, 0, "", "02:00:0a:4d:00:01", "02:00:0a:4d:00:02", false, 0},
        {"vlan tagged udp", d::LINKTYPE_ETHERNET,
         hex(ETH_TO_02 "8100 0005 0800 4500 001c 0001 0000 4011 0000 0a4d 0001 0a4d 0002"
                       "0035 d431 0008 0000"),
         "UDP", "10.77.0.1", "10.77.0.2", 53, 54321, "", "02:00:0a:4d:00:01", "02:00:0a:4d:00:02",
         false, 0},
        {"qinq tagged tcp", d::LINKTYPE_ETHERNET,
         hex(ETH_TO_02 "88a8 0064 8100 0005 0800 4500 0028 0001 4000 4006 0000 0a4d 0001 0a4d 0002"
                       "c350 0050 0000 0001 0000 0000 5018 ffff 0000 0000"),
         "TCP", "10.77.0.1", "10.77.0.2", 50000, 80, "Flags=PA", "02:00:0a:4d:00:01",
         "02:00:0a:4d:00:02", false, 0},
        {"cooked ttl exceeded", d::LINKTYPE_LINUX_SLL,
         hex("0000 0001 0006 0200 0a4d 0009 0000 0800"
             "4500 001c 0001 0000 4001 0000 0a4d 0009 0a4d 0001 0b00 0000 0000 0000"),
         "ICMP", "10.77.0.9", "10.77.0.1", 0, 0, "TTL Exceeded", "02:00:0a:4d:00:09", "", true, 0},
        {"cooked v2 udp names its interface", d::LINKTYPE_LINUX_SLL2,
         hex("86dd 0000 0000 0003 0001 0406 0200 0a4d 0001 0000"
             "6000 0000 000c 1140" V6_A V6_B "14e9 14e9 000c 0000 0000 0000"),
         "UDP", "fd00::1", "fd00::2", 5353, 5353, "", "02:00:0a:4d:00:01", "", false, 3},
        // A loopback cooked header has no Ethernet address to show.
        {"cooked loopback tcp", d::LINKTYPE_LINUX_SLL,
         hex("0000 0304 0000 0000 0000 0000 0000 0800"
             "4500 0028 0001 4000 4006 0000 7f00 0001 7f00 0001"
             "c350 0050 0000 0001 0000 0000 5010 ffff 0000 0000"),
         "TCP", "127.0.0.1", "127.0.0.1", 50000, 80, "Flags=A", "", "", false, 0},
        {"raw ip udp", d::LINKTYPE_RAW,
         hex("4500 001c 0001 0000 4011 0000 0a4d 0001 0a4d 0002 0035 d431 0008 0000"), "UDP",
         "10.77.0.1", "10.77.0.2", 53, 54321, "", "", "", false, 0},
        {"raw ipv6 unreachable", d::LINKTYPE_RAW_BSD,
         hex("6000 0000 0008 3a40" V6_B V6_A "0104 0000 0000 0000"), "ICMPv6", "fd00::2", "fd00::1",
         0, 0, "Destino inalcanzable", "", "", true, 0},
        {"raw ip, other numbering", d::LINKTYPE_RAW_OPENBSD,
         hex("4500 001c 0001 0000 4002 0000 0a4d 0001 e000 0001 1100 0000 0000 0000"), "IP",
         "10.77.0.1", "224.0.0.1", 0, 0, "", "", "", false, 0},
        // Npcap's loopback adapter: the family in the host's (little-endian)
        // order, 24 for IPv6.
        {"npcap loopback ping", d::LINKTYPE_NULL,
         hex("0200 0000 4500 001c 0001 0000 8001 0000 7f00 0001 7f00 0001 0800 f7fe 0001 0000"),
         "ICMP", "127.0.0.1", "127.0.0.1", 0, 0, "Echo Request", "", "", false, 0},
        {"npcap loopback ipv6 tcp", d::LINKTYPE_NULL,
         hex("1800 0000 6000 0000 0014 0640"
             "0000 0000 0000 0000 0000 0000 0000 0001 0000 0000 0000 0000 0000 0000 0000 0001"
             "c350 01bd 0000 0001 0000 0000 5002 ffff 0000 0000"),
         "TCP", "::1", "::1", 50000, 445, "Flags=S", "", "", false, 0},
        // A FreeBSD capture made on a big-endian host.
        {"big-endian null, freebsd ipv6", d::LINKTYPE_NULL,
         hex("0000 001c 6000 0000 0008 1140" V6_A V6_B "04d2 162e 0008 0000"), "UDP", "fd00::1",
         "fd00::2", 1234, 5678, "", "", "", false, 0},
        // OpenBSD's loopback: network order.
        {"loop udp", d::LINKTYPE_LOOP,
         hex("0000 0002 4500 001c 0001 0000 4011 0000 0a4d 0001 0a4d 0002 0035 d431 0008 0000"),
         "UDP", "10.77.0.1", "10.77.0.2", 53, 54321, "", "", "", false, 0},
        {"loop, darwin ipv6 unreachable", d::LINKTYPE_LOOP,
         hex("0000 001e 6000 0000 0008 3a40" V6_B V6_A "0104 0000 0000 0000"), "ICMPv6", "fd00::2",
         "fd00::1", 0, 0, "Destino inalcanzable", "", "", true, 0},
        // A family other than IPv4 and IPv6 (AF_APPLETALK) is not an error.
        {"loopback of another family", d::LINKTYPE_NULL, hex("1000 0000 0000 0000 0000 0000"), "?",
         "", "", 0, 0, "", "", "", false, 0},
        {"lldp is not read", d::LINKTYPE_ETHERNET,
         hex("0180 c200 000e 0200 0a4d 0001 88cc 0207 0402 000a 4d00 0100"), "?", "", "", 0, 0, "",
         "02:00:0a:4d:00:01", "01:80:c2:00:00:0e", false, 0},
    };
    return all;
}

void expect_agreement(int linktype, const Bytes& frame) {
    const cap::FrameClass c = cap::classify_frame(linktype, frame);
    const cap::FrameDescription f = cap::describe_frame(linktype, frame, 0);
    EXPECT_EQ(f.info.proto, c.key);
    EXPECT_EQ(f.icmp_error, c.icmp_error);
    EXPECT_EQ(f.truncated, c.truncated);
    EXPECT_EQ(f.interface_index, c.interface_index);
}

}  // namespace

TEST(FrameInfo, RealFramesOfEveryLinkType) {
    for (const auto& x : fixtures()) {
        SCOPED_TRACE(x.name);
        const cap::FrameDescription f = cap::describe_frame(x.linktype, x.frame, 0);
        const cap::PacketInfo& p = f.info;
        EXPECT_EQ(p.proto, x.proto);
        EXPECT_EQ(p.src_ip, x.src_ip);
        EXPECT_EQ(p.dst_ip, x.dst_ip);
        EXPECT_EQ(p.src_port, x.src_port);
        EXPECT_EQ(p.dst_port, x.dst_port);
        EXPECT_EQ(p.info, x.info);
        EXPECT_EQ(p.src_mac, x.src_mac);
        EXPECT_EQ(p.dst_mac, x.dst_mac);
        EXPECT_EQ(p.length, int(x.frame.size()));
        EXPECT_EQ(f.icmp_error, x.icmp_error);
        EXPECT_EQ(f.interface_index, x.interface_index);
        EXPECT_FALSE(f.truncated);
        expect_agreement(x.linktype, x.frame);
    }
}

// Every cut of every fixture: nothing read past it, the counting and the row
// agree, and a cut that loses a header the frame announced says so.
TEST(FrameInfo, EveryCutIsCountedAsTruncated) {
    for (const auto& x : fixtures()) {
        SCOPED_TRACE(x.name);
        for (size_t n = 0; n < x.frame.size(); ++n) {
            SCOPED_TRACE(n);
            const Bytes cut(x.frame.begin(), x.frame.begin() + n);  // its own block
            expect_agreement(x.linktype, cut);
            const cap::FrameClass c = cap::classify_frame(x.linktype, cut);
            if (std::string(c.key) != x.proto) {
                EXPECT_TRUE(c.truncated) << c.key;
            }
            if (c.truncated) {
                EXPECT_FALSE(c.icmp_error);
            }
        }
    }
    // A header that contradicts itself counts as one that could not be read.
    const struct {
        const char* name;
        int linktype;
        Bytes frame;
    } malformed[] = {
        {"ipv4 type, ipv6 inside", d::LINKTYPE_ETHERNET,
         hex(ETH_TO_02 "0800 6000 0000 0000 3b40" V6_A V6_B)},
        {"ipv4 header length 8", d::LINKTYPE_RAW,
         hex("4200 001c 0001 0000 4011 0000 0a4d 0001 0a4d 0002 0035 d431 0008 0000")},
        {"raw ip of version 5", d::LINKTYPE_RAW, hex("5000 0014 0000 0000")},
        {"vlan tag cut", d::LINKTYPE_ETHERNET, hex(ETH_TO_02 "8100 00")},
        {"loopback ipv4 family, ipv6 inside", d::LINKTYPE_NULL,
         hex("0200 0000 6000 0000 0000 3b40" V6_A V6_B)},
        {"loopback header cut", d::LINKTYPE_LOOP, hex("0000 02")},
    };
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(cap::classify_frame(m.linktype, m.frame).truncated);
        expect_agreement(m.linktype, m.frame);
    }
}

TEST(FrameInfo, UnknownLinkTypeIsNotAnError) {
    const Bytes frame = fixtures().front().frame;
    const cap::FrameClass c = cap::classify_frame(147, frame);  // a user-defined link type
    EXPECT_STREQ(c.key, "?");
    EXPECT_FALSE(c.truncated);
}

TEST(FrameInfo, RawPathKeys) {
    EXPECT_STREQ(cap::raw_protocol_key(6), "TCP");
    EXPECT_STREQ(cap::raw_protocol_key(17), "UDP");
    EXPECT_STREQ(cap::raw_protocol_key(1), "ICMP");
    for (int n : {0, 2, 9, 10, 58, 99, 100, 255}) {
        EXPECT_EQ(cap::raw_protocol_key(uint8_t(n)), std::to_string(n));
    }
}

TEST(Dissect, Ipv6TextIsTheStandardForm) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"0000 0000 0000 0000 0000 0000 0000 0000", "::"},
        {"0000 0000 0000 0000 0000 0000 0000 0001", "::1"},
        {"fe80 0000 0000 0000 0000 0000 0000 0001", "fe80::1"},
        {"2001 0db8 0000 0000 0000 0000 0000 0000", "2001:db8::"},
        // One zero group stays; of two equal runs the first is shortened.
        {"2001 0db8 0000 0001 0001 0001 0001 0001", "2001:db8:0:1:1:1:1:1"},
        {"2001 0db8 0000 0000 0001 0000 0000 0001", "2001:db8::1:0:0:1"},
        {"2001 0db8 0000 0001 0000 0000 0000 0001", "2001:db8:0:1::1"},
        {"0000 0000 0000 0000 0000 ffff 0a4d 0001", "::ffff:10.77.0.1"},
        {"abcd 00ef 0000 0000 0000 0000 0000 0000", "abcd:ef::"},
    };
    for (const auto& c : cases) {
        const Bytes b = hex(c.bytes);
        d::Ipv6Address a{};
        std::copy(b.begin(), b.end(), a.begin());
        EXPECT_EQ(d::ipv6_text(a), c.text);
    }
}
