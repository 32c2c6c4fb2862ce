// Dissection of captured frames and received datagrams, over byte fixtures.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/base/ipaddr.h"
#include "core/capture.h"
#include "core/net/bytes.h"
#include "core/net/checksum.h"
#include "core/net/mac.h"
#include "core/net/packet_dissect.h"

using core::capture::CaptureRecord;
using core::capture::PacketCapture;
using core::capture::PacketInfo;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kEthernet = 1;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ethernet(uint16_t type) {
    return {0x02,
            0x00,
            0x00,
            0x00,
            0x00,
            0x02,  // destination
            0x02,
            0x00,
            0x00,
            0x00,
            0x00,
            0x01,  // source
            uint8_t(type >> 8),
            uint8_t(type)};
}

// IPv4 header 10.77.0.1 -> 10.77.0.2; `extra` bytes of options; total length
// covers the header and `payload` bytes.
Bytes ipv4(uint8_t protocol, size_t payload, size_t options = 0, uint16_t frag = 0) {
    size_t hl = 20 + options;
    uint16_t total = uint16_t(hl + payload);
    Bytes h = {uint8_t(0x40 | (hl / 4)),
               0,
               uint8_t(total >> 8),
               uint8_t(total),
               0,
               1,
               uint8_t(frag >> 8),
               uint8_t(frag),
               64,
               protocol,
               0,
               0,
               10,
               77,
               0,
               1,
               10,
               77,
               0,
               2};
    h.resize(hl, 0x01);  // NOP options
    return h;
}

Bytes ipv6(uint8_t next, size_t payload) {
    Bytes h(40, 0);
    h[0] = 0x60;
    h[4] = uint8_t(payload >> 8);
    h[5] = uint8_t(payload);
    h[6] = next;
    h[7] = 64;
    h[23] = 1;  // fd00::1 style addresses, content irrelevant
    h[39] = 2;
    return h;
}

Bytes tcp(uint16_t sport, uint16_t dport, uint16_t flags) {
    Bytes t(20, 0);
    t[0] = uint8_t(sport >> 8), t[1] = uint8_t(sport);
    t[2] = uint8_t(dport >> 8), t[3] = uint8_t(dport);
    t[12] = uint8_t(0x50 | ((flags >> 8) & 1));
    t[13] = uint8_t(flags);
    return t;
}

Bytes udp(uint16_t sport, uint16_t dport, size_t payload = 0) {
    uint16_t len = uint16_t(8 + payload);
    Bytes u = {uint8_t(sport >> 8),
               uint8_t(sport),
               uint8_t(dport >> 8),
               uint8_t(dport),
               uint8_t(len >> 8),
               uint8_t(len),
               0,
               0};
    u.resize(len, 0);
    return u;
}

Bytes icmp(uint8_t type, size_t extra = 4) {
    Bytes m = {type, 0, 0, 0};
    m.resize(4 + extra, 0);
    return m;
}

struct Ends {
    const char* src;
    const char* dst;
};

PacketInfo parse(const Bytes& frame) {
    return PacketCapture::_parse_packet(kEthernet, frame, uint32_t(frame.size()));
}

}  // namespace

TEST(CaptureDriverParse, TransportAndNames) {
    struct Case {
        const char* name;
        Bytes frame;
        const char* proto;
        int src_port, dst_port;
        const char* info;
        Ends ips;
    };
    const Ends v4{"10.77.0.1", "10.77.0.2"}, v6{"::1", "::2"}, none{"", ""};
    const Case cases[] = {
        {"syn-ack", cat({ethernet(0x0800), ipv4(6, 20), tcp(80, 40000, 0x12)}), "TCP", 80, 40000,
         "Flags=SA", v4},
        {"push-ack", cat({ethernet(0x0800), ipv4(6, 20), tcp(1, 2, 0x18)}), "TCP", 1, 2, "Flags=PA",
         v4},
        {"no flags", cat({ethernet(0x0800), ipv4(6, 20), tcp(1, 2, 0)}), "TCP", 1, 2, "Flags=", v4},
        {"all nine flags", cat({ethernet(0x0800), ipv4(6, 20), tcp(1, 2, 0x1FF)}), "TCP", 1, 2,
         "Flags=FSRPAUECN", v4},
        {"udp", cat({ethernet(0x0800), ipv4(17, 12), udp(5353, 53, 4)}), "UDP", 5353, 53, "", v4},
        {"echo reply", cat({ethernet(0x0800), ipv4(1, 8), icmp(0)}), "ICMP", 0, 0, "Echo Reply",
         v4},
        {"unreachable", cat({ethernet(0x0800), ipv4(1, 8), icmp(3)}), "ICMP", 0, 0, "Unreachable",
         v4},
        {"quench", cat({ethernet(0x0800), ipv4(1, 8), icmp(4)}), "ICMP", 0, 0, "Source Quench", v4},
        {"redirect", cat({ethernet(0x0800), ipv4(1, 8), icmp(5)}), "ICMP", 0, 0, "type=5", v4},
        {"echo request", cat({ethernet(0x0800), ipv4(1, 8), icmp(8)}), "ICMP", 0, 0, "Echo Request",
         v4},
        {"ttl", cat({ethernet(0x0800), ipv4(1, 8), icmp(11)}), "ICMP", 0, 0, "TTL Exceeded", v4},
        {"igmp", cat({ethernet(0x0800), ipv4(2, 8), Bytes(8, 0x11)}), "IP", 0, 0, "", v4},
        {"options before udp", cat({ethernet(0x0800), ipv4(17, 8, 4), udp(7, 9)}), "UDP", 7, 9, "",
         v4},
        {"udp over ipv6", cat({ethernet(0x86DD), ipv6(17, 8), udp(546, 547)}), "UDP", 546, 547, "",
         v6},
        {"tcp over ipv6", cat({ethernet(0x86DD), ipv6(6, 20), tcp(22, 50000, 0x10)}), "TCP", 22,
         50000, "Flags=A", v6},
        {"icmpv6 has its own key", cat({ethernet(0x86DD), ipv6(58, 8), icmp(128)}), "ICMPv6", 0, 0,
         "Solicitud de eco", v6},
        {"arp of no known kind", cat({ethernet(0x0806), Bytes(28, 0)}), "ARP", 0, 0,
         "ARP, operación 0", none},
        // The capture holds only part of the TCP header: no ports are invented.
        {"cut tcp header", cat({ethernet(0x0800), ipv4(6, 20), Bytes(10, 0xAB)}), "IP", 0, 0, "",
         v4},
        // Later fragments carry no transport header: their first bytes are data.
        {"later fragment", cat({ethernet(0x0800), ipv4(17, 8, 0, 0x00B9), udp(1, 2)}), "IP", 0, 0,
         "", v4},
        // The UDP header quoted inside an ICMP error is not the frame's own.
        {"quoted header", cat({ethernet(0x0800), ipv4(1, 36), icmp(3, 0), ipv4(17, 8), udp(5, 6)}),
         "ICMP", 0, 0, "Unreachable", v4},
        // 802.1Q tag before the IPv4 type.
        {"vlan",
         cat({Bytes{2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x81, 0, 0, 5, 0x08, 0}, ipv4(17, 8),
              udp(10, 20)}),
         "UDP", 10, 20, "", v4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketInfo p = parse(c.frame);
        EXPECT_EQ(p.proto, c.proto);
        EXPECT_EQ(p.src_port, c.src_port);
        EXPECT_EQ(p.dst_port, c.dst_port);
        EXPECT_EQ(p.info, c.info);
        EXPECT_EQ(p.src_mac, "02:00:00:00:00:01");
        EXPECT_EQ(p.dst_mac, "02:00:00:00:00:02");
        EXPECT_EQ(p.src_ip, c.ips.src);
        EXPECT_EQ(p.dst_ip, c.ips.dst);
        EXPECT_EQ(p.length, int(c.frame.size()));
        EXPECT_EQ(p.raw.size(), 64u);
        EXPECT_EQ(p.time.size(), 12u);  // "HH:MM:SS.mmm"
        char ms[16];
        std::snprintf(ms, sizeof ms, "%03d", p.time_us / 1000);
        EXPECT_EQ(p.time.substr(9), ms);
    }
}

TEST(CaptureDriverParse, ShortFramesAndRawExcerpt) {
    Bytes ten = {0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3, 4, 0xFF};
    PacketInfo p = parse(ten);
    EXPECT_EQ(p.raw, "deadbeef0001020304ff");
    EXPECT_EQ(p.proto, "?");
    EXPECT_EQ(p.src_mac, "");  // too short for an Ethernet header
    EXPECT_EQ(p.length, 10);

    Bytes frame = cat({ethernet(0x0800), ipv4(6, 20), tcp(1, 2, 2)});
    p = PacketCapture::_parse_packet(kEthernet, frame, 1514);  // cut by the snap length
    EXPECT_EQ(p.length, 1514);
    EXPECT_EQ(p.raw, core::dissect::hex_text(frame, 32));

    // Ethernet padding after a short datagram is not read as transport data.
    Bytes padded = cat({ethernet(0x0800), ipv4(17, 8), udp(1, 2)});
    padded.resize(60, 0xEE);
    EXPECT_EQ(parse(padded).proto, "UDP");

    // Raw IP and Linux cooked captures have no MACs.
    Bytes raw_ip = cat({ipv4(17, 8), udp(3, 4)});
    p = PacketCapture::_parse_packet(core::dissect::LINKTYPE_RAW, raw_ip, uint32_t(raw_ip.size()));
    EXPECT_EQ(p.proto, "UDP");
    EXPECT_EQ(p.src_mac, "");
    Bytes sll(16, 0);
    sll[14] = 0x08;
    p = PacketCapture::_parse_packet(core::dissect::LINKTYPE_LINUX_SLL, cat({sll, raw_ip}), 60);
    EXPECT_EQ(p.dst_port, 4);
    EXPECT_EQ(p.src_ip, "10.77.0.1");
}

TEST(CaptureDriverParse, NothingCountedWhileNotRunning) {
    int calls = 0;
    PacketCapture engine(std::nullopt, "", [&](const CaptureRecord&) { ++calls; });
    Bytes frame = cat({ethernet(0x0800), ipv4(6, 20), tcp(1, 2, 2)});
    engine.handle_frame(kEthernet, frame, uint32_t(frame.size()));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(engine.get_stats().empty());
}

TEST(CaptureRawParse, RecordsAndCounters) {
    std::vector<PacketInfo> seen;
    PacketCapture engine(std::nullopt, "",
                         [&](const CaptureRecord& r) { seen.push_back(std::get<PacketInfo>(r)); });
    struct Case {
        const char* name;
        Bytes datagram;
        const char* proto;
        int src_port, dst_port, length;
        const char* info;
    };
    Bytes truncated = cat({ipv4(17, 1000), udp(53, 5353)});
    Bytes bare_tcp = ipv4(6, 0);
    const Case cases[] = {
        {"tcp", cat({ipv4(6, 20), tcp(443, 50000, 0x12)}), "TCP", 443, 50000, 40, ""},
        {"20 bytes, protocol 6", bare_tcp, "TCP", 0, 0, 20, ""},
        {"24-byte header", cat({ipv4(17, 8, 4), udp(1000, 2000)}), "UDP", 1000, 2000, 32, ""},
        {"truncated keeps total length", truncated, "UDP", 53, 5353, 1020, ""},
        {"igmp", cat({ipv4(2, 8), Bytes(8, 0x16)}), "2", 0, 0, 28, ""},
        {"quench has no name", cat({ipv4(1, 8), icmp(4)}), "ICMP", 0, 0, 28, "type=4"},
        {"redirect", cat({ipv4(1, 8), icmp(5)}), "ICMP", 0, 0, 28, "type=5"},
        {"unreachable", cat({ipv4(1, 8), icmp(3)}), "ICMP", 0, 0, 28, "Unreachable"},
        {"ttl", cat({ipv4(1, 8), icmp(11)}), "ICMP", 0, 0, 28, "TTL Exceeded"},
        {"echo", cat({ipv4(1, 8), icmp(8)}), "ICMP", 0, 0, 28, "Echo Request"},
        {"one icmp byte", cat({ipv4(1, 8), Bytes{3}}), "ICMP", 0, 0, 28, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        engine._parse_raw_ip(c.datagram);
        ASSERT_EQ(seen.size(), 1u);
        const PacketInfo& p = seen[0];
        EXPECT_EQ(p.proto, c.proto);
        EXPECT_EQ(p.src_port, c.src_port);
        EXPECT_EQ(p.dst_port, c.dst_port);
        EXPECT_EQ(p.length, c.length);
        EXPECT_EQ(p.info, c.info);
        EXPECT_EQ(p.src_ip, "10.77.0.1");
        EXPECT_EQ(p.dst_ip, "10.77.0.2");
        EXPECT_EQ(p.src_mac, "");
        EXPECT_EQ(p.dst_mac, "");
        EXPECT_EQ(p.raw, core::dissect::hex_text(c.datagram, 32));
    }
    auto stats = engine.get_stats();
    EXPECT_EQ(stats["total"], 11);
    EXPECT_EQ(stats["TCP"], 2);
    EXPECT_EQ(stats["UDP"], 2);
    EXPECT_EQ(stats["ICMP"], 6);
    EXPECT_EQ(stats["2"], 1);
    EXPECT_EQ(stats["icmp_errors"], 2);  // types 3 and 11 only
    EXPECT_EQ(stats.count("parse_errors"), 0u);
}

TEST(CaptureRawParse, DroppedAndFailed) {
    bool throw_now = false;
    int calls = 0;
    PacketCapture engine(std::nullopt, "", [&](const CaptureRecord&) {
        ++calls;
        if (throw_now) throw std::runtime_error("receptor caído");
    });
    Bytes datagram = cat({ipv4(17, 8), udp(1, 2)});
    engine._parse_raw_ip(Bytes(datagram.begin(), datagram.begin() + 19));
    EXPECT_TRUE(engine.get_stats().empty());  // under 20 bytes: not even an error
    EXPECT_EQ(calls, 0);

    Bytes bad_ihl = datagram;
    bad_ihl[0] = 0x44;  // a 16-byte header cannot hold its own fields
    engine._parse_raw_ip(bad_ihl);
    throw_now = true;
    engine._parse_raw_ip(datagram);
    auto stats = engine.get_stats();
    EXPECT_EQ(stats["parse_errors"], 2);
    EXPECT_EQ(calls, 1);
}

TEST(PromiscProbe, EchoInFakeBroadcastFrame) {
    const core::net::Mac mac{0x02, 0x77, 0, 0, 0, 9};
    auto frame = core::capture::build_probe_frame(mac, 0x0A4D0009, "10.77.1.20", 7);
    namespace d = core::dissect;
    auto eth = d::parse_ethernet(frame);
    ASSERT_TRUE(eth);
    using core::net::MacCase;
    EXPECT_EQ(core::net::mac_text(eth->destination, MacCase::lower), "ff:ff:ff:ff:ff:fe");
    EXPECT_EQ(core::net::mac_text(eth->source, MacCase::lower), "02:77:00:00:00:09");
    EXPECT_EQ(eth->ethertype, d::ETHERTYPE_IPV4);
    auto ip = d::parse_ipv4(eth->payload);
    ASSERT_TRUE(ip);
    EXPECT_EQ(core::net::internet_checksum(eth->payload.first(20)), 0);
    EXPECT_EQ(core::ip::ipv4_text(ip->source), "10.77.0.9");
    EXPECT_EQ(core::ip::ipv4_text(ip->destination), "10.77.1.20");
    EXPECT_EQ(ip->protocol, 1);
    EXPECT_EQ(ip->total_length, 44);
    auto msg = d::parse_icmp(ip->payload);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, 8);
    EXPECT_EQ(core::net::internet_checksum(ip->payload), 0);
    core::net::ByteReader echo(msg->rest);
    EXPECT_TRUE(echo.skip(2));  // checksum
    EXPECT_EQ(echo.u16(), core::capture::PROBE_ICMP_ID);
    EXPECT_EQ(echo.u16(), 7);
    EXPECT_EQ(echo.remaining(), 16u);

    EXPECT_TRUE(core::capture::build_probe_frame(mac, 0, "10.77.1", 1).empty());
    EXPECT_TRUE(core::capture::build_probe_frame(mac, 0, "10.77.1.256", 1).empty());
}

TEST(Dissect, NeverPastTheCapture) {
    namespace d = core::dissect;
    Bytes frame = cat({ethernet(0x0800), ipv4(6, 20), tcp(1, 2, 2)});
    // Every prefix of a valid frame parses without reading beyond it.
    for (size_t n = 0; n <= frame.size(); ++n) {
        Bytes cut(frame.begin(), frame.begin() + n);
        PacketInfo p = parse(cut);
        EXPECT_EQ(p.raw.size(), std::min<size_t>(n, 32) * 2);
        if (n < 54) {
            EXPECT_NE(p.proto, "TCP") << n;
        }
    }
    Bytes v6 = cat({ipv6(0, 16), Bytes{17, 200, 0, 0, 0, 0, 0, 0}, udp(1, 2)});
    auto ip = d::parse_ipv6(v6);
    ASSERT_TRUE(ip);
    EXPECT_NE(ip->next_header, 17);  // the hop-by-hop header claims more than is there
}

namespace {

// Whether `part` lies wholly inside `whole`.
bool inside(core::dissect::Bytes part, const Bytes& whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

TEST(Dissect, EveryCutOfRealFramesStaysInside) {
    namespace d = core::dissect;
    const core::net::Mac mac{0x02, 0x77, 0, 0, 0, 9};
    Bytes sll(16, 0);
    sll[14] = 0x86, sll[15] = 0xDD;
    const struct {
        const char* name;
        int linktype;
        Bytes frame;
    } frames[] = {
        {"tcp", kEthernet, cat({ethernet(0x0800), ipv4(6, 20), tcp(1, 2, 2)})},
        {"udp with options", kEthernet, cat({ethernet(0x0800), ipv4(17, 8, 8), udp(7, 9)})},
        {"icmp error quoting udp", kEthernet,
         cat({ethernet(0x0800), ipv4(1, 36), icmp(3, 0), ipv4(17, 8), udp(5, 6)})},
        {"vlan", kEthernet,
         cat({Bytes{2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x81, 0, 0, 5, 0x08, 0}, ipv4(17, 8),
              udp(10, 20)})},
        {"ipv6 hop-by-hop then fragment then udp", kEthernet,
         cat({ethernet(0x86DD), ipv6(0, 24), Bytes{44, 0, 0, 0, 0, 0, 0, 0},
              Bytes{17, 0, 0, 0, 0, 0, 0, 1}, udp(546, 547)})},
        {"linux cooked ipv6", d::LINKTYPE_LINUX_SLL, cat({sll, ipv6(6, 20), tcp(22, 5, 0x10)})},
        {"raw ip", d::LINKTYPE_RAW, cat({ipv4(1, 8), icmp(11)})},
        {"npcap loopback ipv6", d::LINKTYPE_NULL,
         cat({Bytes{24, 0, 0, 0}, ipv6(6, 20), tcp(50000, 445, 0x02)})},
        {"bsd loop ipv4", d::LINKTYPE_LOOP, cat({Bytes{0, 0, 0, 2}, ipv4(17, 8), udp(53, 9)})},
        {"promiscuous probe", kEthernet,
         core::capture::build_probe_frame(mac, 0x0A4D0009, "10.77.1.20", 7)},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        const PacketInfo whole = PacketCapture::_parse_packet(f.linktype, f.frame, 0);
        EXPECT_NE(whole.proto, "?");
        for (size_t n = 0; n <= f.frame.size(); ++n) {
            SCOPED_TRACE(n);
            // Its own allocation, so a read past the cut is a read past the block.
            const Bytes cut(f.frame.begin(), f.frame.begin() + n);
            const PacketInfo p = PacketCapture::_parse_packet(f.linktype, cut, 0);
            EXPECT_EQ(p.length, int(n));
            if (n < f.frame.size()) {
                // A cut frame never yields more than the whole one.
                EXPECT_TRUE(p.proto == whole.proto || p.proto == "IP" || p.proto == "?") << p.proto;
            }
            const auto eth = d::parse_ethernet(cut);
            EXPECT_TRUE(!eth || inside(eth->payload, cut));
            const auto sll_link = d::parse_linux_sll(cut);
            EXPECT_TRUE(!sll_link || inside(sll_link->payload, cut));
            const d::LinkFrame link = d::parse_link(f.linktype, cut);
            EXPECT_TRUE(inside(link.network, cut));
            if (auto ip = d::parse_ipv4(link.network)) {
                EXPECT_TRUE(inside(ip->payload, cut));
                d::parse_tcp(ip->payload);
                d::parse_udp(ip->payload);
                const auto m = d::parse_icmp(ip->payload);
                EXPECT_TRUE(!m || inside(m->rest, cut));
            }
            const auto ip6 = d::parse_ipv6(link.network);
            EXPECT_TRUE(!ip6 || inside(ip6->payload, cut));
            // The IPv4 cuts as datagrams on the raw path: one record from 20 bytes on.
            if (link.ethertype != d::ETHERTYPE_IPV4) continue;
            int records = 0;
            PacketCapture engine(std::nullopt, "", [&](const CaptureRecord&) { ++records; });
            engine._parse_raw_ip(link.network);
            EXPECT_EQ(records, link.network.size() >= 20 ? 1 : 0);
        }
    }
}
