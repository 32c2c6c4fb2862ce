#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/net/checksum.h"
#include "core/net/packet_dissect.h"
#include "core/tracert.h"
#include "core/tracert/tracert_net.h"
#include "core/tracert/tracert_packet.h"
#include "support/test_support.h"

namespace {

using namespace core::tracert;
using std::nullopt;
using std::optional;

HopInfo hop(int n, const char* ip, optional<double> rtt, const char* status,
            optional<int> icmp_type = nullopt) {
    HopInfo h;
    h.hop = n;
    h.ip = ip;
    h.rtt_ms = rtt;
    h.status = status;
    h.icmp_type = icmp_type;
    return h;
}

TEST(TracertTarget, OnlyAddressesAndHostNamesPass) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"8.8.8.8", true},
        {"10.88.4.2", true},
        {"example.com", true},
        {"example.com.", true},
        {"r1-core.lab", true},
        {"localhost", true},
        {"2001:db8::1", true},
        {"::1", true},
        {"::ffff:10.0.0.1", true},
        {"", false},
        {"-n", false},
        {"-f/etc/passwd", false},
        {"--help", false},
        {"-example.com", false},
        {"example-.com", false},
        {"bad..name", false},
        {"has space.com", false},
        {"8.8.8.8 -w 1", false},
        {"host;rm", false},
        {"a_b.com", false},
        {"2001:db8::1::2", false},
        {":::", false},
        {"1:2:3:4:5:6:7:8:9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_target(c.text), c.ok) << '"' << c.text << '"';
}

HopInfo named(HopInfo h, const char* name) {
    h.hostname = name;
    return h;
}

HopInfo unreachable(HopInfo h) {
    h.icmp_type = 3;
    return h;
}

TEST(TracertNative, LinesAsTheToolsPrintThem) {
    struct Case {
        const char* line;
        optional<HopInfo> want;
    };
    const Case cases[] = {
        // traceroute: the times follow the address (or the name and its address).
        {"traceroute to 10.88.4.2 (10.88.4.2), 30 hops max, 60 byte packets", nullopt},
        {" 1  10.88.1.1  0.061 ms  0.019 ms  0.016 ms", hop(1, "10.88.1.1", 0.0, "ok")},
        {" 1  10.9.0.1  0.412 ms  0.377 ms  0.351 ms", hop(1, "10.9.0.1", 0.4, "ok")},
        {" 2  router.lan (10.9.0.1)  0.412 ms  0.377 ms  0.351 ms",
         named(hop(2, "10.9.0.1", 0.4, "ok"), "router.lan")},
        {" 2  10.9.0.1 (10.9.0.1)  1.412 ms  1.377 ms  1.351 ms", hop(2, "10.9.0.1", 1.4, "ok")},
        {" 2  * * *", hop(2, "*", nullopt, "timeout")},
        {"10  10.88.3.2  0.270 ms * 0.130 ms", hop(10, "10.88.3.2", 0.2, "ok")},
        {" 3  * r3.lab (10.9.1.2)  2.500 ms *", named(hop(3, "10.9.1.2", 2.5, "ok"), "r3.lab")},
        // Probes of one hop answered from two routers: the first one stands.
        {" 5  10.9.5.1  3.100 ms 10.9.6.1  4.900 ms  5.000 ms", hop(5, "10.9.5.1", 4.3, "ok")},
        {" 5  a.lab (10.9.5.1)  3.000 ms b.lab (10.9.6.1)  5.000 ms *",
         named(hop(5, "10.9.5.1", 4.0, "ok"), "a.lab")},
        {" 4  10.88.4.2  0.1 ms !X  0.3 ms !X", unreachable(hop(4, "10.88.4.2", 0.2, "ok"))},
        {" 6  10.9.2.1  1.001 ms !H  1.021 ms !H  0.987 ms !H",
         unreachable(hop(6, "10.9.2.1", 1.0, "ok"))},
        {" 6  gw.lab (10.9.2.1)  3.0 ms !N  *  3.2 ms !N",
         unreachable(named(hop(6, "10.9.2.1", 3.1, "ok"), "gw.lab"))},
        // Windows tracert, English and Spanish, with and without names.
        {"Tracing route to 10.0.0.9 over a maximum of 30 hops", nullopt},
        {"Traza a la dirección 10.0.0.9 sobre un máximo de 30 saltos", nullopt},
        {"  1    <1 ms    <1 ms    <1 ms  192.168.1.1", hop(1, "192.168.1.1", 1.0, "ok")},
        {"  1     2 ms    <1 ms     3 ms  192.168.1.1", hop(1, "192.168.1.1", 2.0, "ok")},
        {"  1    <1 ms    <1 ms    <1 ms  router.lan [192.168.1.1]",
         named(hop(1, "192.168.1.1", 1.0, "ok"), "router.lan")},
        {"  2     8 ms     7 ms     8 ms  10.0.0.1", hop(2, "10.0.0.1", 7.7, "ok")},
        {"  3     *        *        *     Request timed out.", hop(3, "*", nullopt, "timeout")},
        {"  3     *        *        *     Tiempo de espera agotado para esta solicitud.",
         hop(3, "*", nullopt, "timeout")},
        {"  4    12 ms     *       14 ms  10.0.0.5", hop(4, "10.0.0.5", 13.0, "ok")},
        {"  4     *        *       14 ms  10.0.0.5", hop(4, "10.0.0.5", 14.0, "ok")},
        {"  5    20 ms    21 ms    22 ms  10.0.0.9", hop(5, "10.0.0.9", 21.0, "ok")},
        {" 12   100 ms   101 ms   101 ms  203.0.113.7", hop(12, "203.0.113.7", 100.7, "ok")},
        {"  6   1.5 ms   2 ms   2 ms  10.0.0.6", hop(6, "10.0.0.6", 1.8, "ok")},
        {"  7     9ms     8ms     7ms  10.0.0.7", hop(7, "10.0.0.7", 8.0, "ok")},
        {"  3  10.0.0.1  reports: Destination net unreachable.", hop(3, "10.0.0.1", nullopt, "ok")},
        {"Trace complete.", nullopt},
        {"Traza completa.", nullopt},
        {"", nullopt},
        {"  7", nullopt},
        {"  7  Request timed out.", nullopt},
        {"  7  12 ms", nullopt},
        {"7 10.0.0.7", hop(7, "10.0.0.7", nullopt, "ok")},
        {"7\t10.0.0.7\r", hop(7, "10.0.0.7", nullopt, "ok")},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_EQ(parse_native_line(line), c.want) << '"' << c.line << '"';
    }
}

// Whole outputs as the tools print them, ending on the destination.
TEST(TracertNative, WholeOutputsEndReachedOnTheDestination) {
    const std::string tracert =
        "\r\nTracing route to 10.0.0.9 over a maximum of 30 hops\r\n\r\n"
        "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\r\n"
        "  2     8 ms     7 ms     8 ms  10.0.0.1\r\n"
        "  3     *        *        *     Request timed out.\r\n"
        "  4    12 ms     *       14 ms  10.0.0.5\r\n"
        "  5    11 ms    11 ms    12 ms  10.0.0.9\r\n\r\nTrace complete.\r\n";
    const auto w = parse_native_output(tracert, "10.0.0.9");
    const std::vector<HopInfo> want_w{
        hop(1, "192.168.1.1", 1.0, "ok"), hop(2, "10.0.0.1", 7.7, "ok"),
        hop(3, "*", nullopt, "timeout"), hop(4, "10.0.0.5", 13.0, "ok"),
        hop(5, "10.0.0.9", 11.3, "reached")};
    EXPECT_EQ(w, want_w);

    const std::string traceroute =
        "traceroute to 10.9.2.2 (10.9.2.2), 30 hops max, 60 byte packets\n"
        " 1  gw.lan (10.9.0.1)  0.412 ms  0.377 ms  0.351 ms\n"
        " 2  * * *\n"
        " 3  10.9.1.1  2.113 ms * 2.301 ms\n"
        " 4  dest.lan (10.9.2.2)  3.020 ms  2.980 ms  3.001 ms\n";
    const auto l = parse_native_output(traceroute, "10.9.2.2");
    const std::vector<HopInfo> want_l{
        named(hop(1, "10.9.0.1", 0.4, "ok"), "gw.lan"), hop(2, "*", nullopt, "timeout"),
        hop(3, "10.9.1.1", 2.2, "ok"), named(hop(4, "10.9.2.2", 3.0, "reached"), "dest.lan")};
    EXPECT_EQ(l, want_l);

    // Without a destination, or another one, nothing is reached.
    for (const std::string& dest : {std::string(), std::string("10.9.9.9")})
        for (const HopInfo& h : parse_native_output(traceroute, dest))
            EXPECT_NE(h.status, "reached") << dest;
}

// What no tool prints but a broken or hostile one could: numbers no integer
// or double holds, and lines of 50 000 characters, each read in one pass.
TEST(TracertNative, OddLinesGiveAHopOrNothingButNeverAFault) {
    const std::string huge(400, '9'), blanks(50000, ' '), digits(50000, '7');
    std::string many_times = " 7  ";
    for (int i = 0; i < 10000; ++i) many_times += "12 ms ";
    const std::string long_address = std::string(50000, '1') + ".2.3.4";
    struct Case {
        const char* what;
        std::string line;
        optional<HopInfo> want;
    };
    const Case cases[] = {
        {"time of 400 digits", " 1  " + huge + " ms  10.0.0.1", hop(1, "10.0.0.1", nullopt, "ok")},
        {"time of 400 digits among others", " 2  " + huge + " ms  8 ms  10 ms  10.0.0.2",
         hop(2, "10.0.0.2", 9.0, "ok")},
        {"three times of 308 digits",
         " 3  " + std::string(308, '9') + " ms " + std::string(308, '9') + " ms " +
             std::string(308, '9') + " ms 10.0.0.3",
         hop(3, "10.0.0.3", nullopt, "ok")},
        {"hop of 400 digits", huge + "  10.0.0.4", nullopt},
        {"blanks", blanks, nullopt},
        {"digits", digits, nullopt},
        {"digits and blanks", digits + blanks + digits, nullopt},
        {"blanks inside a hop line", "5" + blanks + "10.0.0.5" + blanks,
         hop(5, "10.0.0.5", nullopt, "ok")},
        {"blanks inside the times", " 6" + blanks + "3 ms" + blanks + "*" + blanks,
         hop(6, "*", nullopt, "timeout")},
        {"ten thousand times", many_times + "10.0.0.7", hop(7, "10.0.0.7", 12.0, "ok")},
        {"an address of 50 000 digits", " 8  " + long_address,
         hop(8, long_address.c_str(), nullopt, "ok")},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_native_line(c.line), c.want) << c.what;

    std::string output;
    for (const Case& c : cases) output += c.line + "\r\n";
    const auto hops = parse_native_output(output);
    ASSERT_EQ(hops.size(), 7u);
    EXPECT_EQ(hops.back().ip, long_address);
}

TEST(TracertOsi, AnnotationThresholds) {
    struct Case {
        HopInfo in;
        int layer;
        const char* desc;
    };
    const Case cases[] = {
        // A quick first hop whose MAC is known: the one guess of a switch.
        {hop(1, "10.0.0.1", 0.4, "transit"), 2,
         "L2 Data Link: posible switch en segmento local (MAC 00:1A:2B:3C:4D:5E)"},
        {hop(1, "10.0.0.1", 1.9, "transit"), 2,
         "L2 Data Link: posible switch en segmento local (MAC 00:1A:2B:3C:4D:5E)"},
        // Without its MAC, or past the first hop, a quick answer is a router.
        {hop(1, "10.0.0.2", 0.4, "transit"), 3, "L3 Network: router LAN / gateway"},
        {hop(2, "10.0.0.1", 0.4, "transit"), 3, "L3 Network: router LAN / gateway"},
        // No time is no sign of a switch.
        {hop(1, "10.0.0.1", nullopt, "ok"), 3, "L3 Network: hop sin tiempo medido"},
        {hop(4, "10.0.0.9", nullopt, "reached"), 3, "L3 Network: hop sin tiempo medido"},
        {hop(1, "10.0.0.1", 2.0, "transit"), 3, "L3 Network: router LAN / gateway"},
        {hop(1, "10.0.0.1", 19.9, "ok"), 3, "L3 Network: router LAN / gateway"},
        {hop(1, "10.0.0.1", 20.0, "transit"), 3, "L3 Network: router WAN / ISP"},
        {hop(1, "10.0.0.1", 250.0, "reached"), 3, "L3 Network: router WAN / ISP"},
        {hop(1, "*", nullopt, "timeout"), 3, "L3 Network: hop sin respuesta (filtrado o caído)"},
        {hop(1, "*", 0.5, "timeout"), 3, "L3 Network: hop sin respuesta (filtrado o caído)"},
        {hop(4, "10.0.0.9", 5.0, "reached", 3), 3,
         "L3 Network: router LAN / gateway → L4 destino inalcanzable (puerto cerrado)"},
        {hop(4, "10.0.0.9", 0.3, "reached", 3), 3,
         "L3 Network: router LAN / gateway → L4 destino inalcanzable (puerto cerrado)"},
        {hop(4, "10.0.0.9", 5.0, "transit", 11), 3, "L3 Network: router LAN / gateway"},
    };
    const MacLookup neighbours = [](const std::string& ip) {
        return ip == "10.0.0.1" ? std::string("00:1A:2B:3C:4D:5E") : std::string();
    };
    for (const Case& c : cases) {
        std::vector<HopInfo> hops{c.in};
        _annotate_osi(hops, neighbours);
        EXPECT_EQ(hops[0].osi_layer, c.layer) << c.desc;
        EXPECT_EQ(hops[0].osi_desc, c.desc);
    }
}

TEST(TracertOsi, ReturnPathSkipsTimeoutsAndScalesRtt) {
    std::vector<HopInfo> out{hop(1, "10.0.0.1", 1.0, "transit"), hop(2, "*", nullopt, "timeout"),
                             hop(3, "10.0.0.9", 12.5, "reached"), hop(4, "10.0.0.4", 0.0, "ok"),
                             hop(5, "10.0.0.5", nullopt, "ok")};
    _annotate_osi(out);
    const auto back = build_return_path(out);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].hop, 5);
    EXPECT_EQ(back[0].rtt_ms, nullopt);
    EXPECT_EQ(back[1].hop, 4);
    EXPECT_EQ(back[1].rtt_ms, 0.0);  // it answered: a time, never "*"
    EXPECT_EQ(back[2].hop, 3);
    EXPECT_EQ(back[2].rtt_ms, 11.2);  // 11.25 ties to even
    EXPECT_EQ(back[3].hop, 1);
    EXPECT_EQ(back[3].rtt_ms, 0.9);
    for (const HopInfo& h : back) EXPECT_EQ(h.direction, "return");
    HopInfo same = back[2];
    same.direction.clear();
    same.rtt_ms = 12.5;
    EXPECT_EQ(same, out[2]);  // everything else is the outbound hop's
}

TEST(TracertOsi, SevenLayersWithLayerTwoFromTheAnnotation) {
    std::vector<HopInfo> hops;
    for (int i = 1; i <= 30; ++i) hops.push_back(hop(i, "10.0.0.1", 25.0, "transit"));
    _annotate_osi(hops, [](const std::string&) { return std::string("00:1A:2B:3C:4D:5E"); });
    auto layers = _build_osi_simulation(hops);
    ASSERT_EQ(layers.size(), 7u);
    const bool active[] = {true, false, false, true, true, false, true};  // L7 .. L1
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(layers[size_t(i)].layer, 7 - i);
        EXPECT_EQ(layers[size_t(i)].active, active[i]) << "L" << 7 - i;
        EXPECT_EQ(layers[size_t(i)].name, OSI_LAYERS[size_t(6 - i)].name);
        EXPECT_EQ(layers[size_t(i)].desc, OSI_LAYERS[size_t(6 - i)].desc);
    }
    EXPECT_EQ(layers[0].name, "Application");
    EXPECT_EQ(layers[0].note, "Solicitud iniciada desde Quorvel");
    EXPECT_EQ(layers[1].note, "No aplica (sin cifrado en ICMP)");
    EXPECT_EQ(layers[2].note, "No aplica directamente en traceroute");
    EXPECT_EQ(layers[3].note, "ICMP echo: sin puertos de transporte");
    EXPECT_EQ(layers[4].note, "IP routing, TTL decrementado × 30 hops, ICMP echo/reply");
    EXPECT_EQ(layers[5].note, "Tramas Ethernet, resolución ARP en LAN");
    EXPECT_EQ(layers[6].note, "Transmisión física en cada segmento del camino");
    EXPECT_EQ(layers[6].desc, "Cables, fibra, señal eléctrica / radio");

    // Only a quick first hop with its MAC makes layer 2 take part.
    hops[0].rtt_ms = 1.5;
    _annotate_osi(hops, [](const std::string&) { return std::string("00:1A:2B:3C:4D:5E"); });
    layers = _build_osi_simulation(hops);
    EXPECT_TRUE(layers[5].active);
    hops.push_back(hop(31, "10.0.0.2", 1.5, "transit"));
    EXPECT_EQ(_build_osi_simulation(hops)[4].note,
              "IP routing, TTL decrementado × 31 hops, ICMP echo/reply");

    // The cards name the protocol that was traced.
    struct ProtoCase {
        const char* proto;
        const char* transport;
        const char* network_end;
        const char* presentation;
    };
    const ProtoCase protos[] = {
        {"UDP", "Sondas UDP a puertos altos del destino", "ICMP time-exceeded",
         "No aplica (sin cifrado en UDP)"},
        {"TCP", "Sondas TCP SYN al puerto del destino", "ICMP time-exceeded",
         "No aplica (sin cifrado en TCP)"},
        {"ICMP", "ICMP echo: sin puertos de transporte", "ICMP echo/reply",
         "No aplica (sin cifrado en ICMP)"},
    };
    for (const auto& p : protos) {
        const auto l = _build_osi_simulation(hops, p.proto);
        EXPECT_EQ(l[3].note, p.transport);
        EXPECT_EQ(l[4].note,
                  std::string("IP routing, TTL decrementado × 31 hops, ") + p.network_end);
        EXPECT_EQ(l[1].note, p.presentation);
    }
}

TEST(TracertRun, RefusedDestinationGivesAnEmptyTrace) {
    for (const char* target : {"-n", "--help", "has space", "-w 1 10.0.0.1", ""}) {
        int calls = 0;
        const auto r = run_traceroute(target, 30, 1, "UDP", [&](const HopInfo&) { ++calls; });
        EXPECT_TRUE(r.outbound.empty()) << target;
        EXPECT_EQ(r.error, std::string("Destino no válido: ") + target);
        EXPECT_TRUE(r.return_hops.empty());
        EXPECT_EQ(calls, 0);
        ASSERT_EQ(r.layers.size(), 7u);
        EXPECT_EQ(r.layers[4].note, "IP routing, TTL decrementado × 0 hops, ICMP echo/reply");
        EXPECT_FALSE(r.layers[5].active);
        EXPECT_TRUE(r.layers[0].active && r.layers[3].active && r.layers[4].active &&
                    r.layers[6].active);
    }
}

namespace pk = core::tracert::packet;

uint32_t ip4(int a, int b, int c, int d) {
    return uint32_t(a << 24 | b << 16 | c << 8 | d);
}

// A router's or the destination's ICMP answer quoting `probe`.
std::vector<uint8_t> icmp_error(uint32_t from, uint8_t type, const std::vector<uint8_t>& probe,
                                size_t quoted = 28) {
    const size_t q = std::min(quoted, probe.size());
    std::vector<uint8_t> p(20 + 8 + q, 0);
    p[0] = 0x45;
    p[9] = 1;
    p[12] = uint8_t(from >> 24), p[13] = uint8_t(from >> 16), p[14] = uint8_t(from >> 8),
    p[15] = uint8_t(from);
    p[20] = type;
    for (size_t i = 0; i < q; ++i) p[28 + i] = probe[i];
    p[2] = uint8_t(p.size() >> 8), p[3] = uint8_t(p.size());
    return p;
}

TEST(TracertPacket, ProbesCarryTheirTtlPortsAndValidChecksums) {
    const uint32_t src = ip4(10, 88, 1, 2), dst = ip4(10, 88, 4, 2);
    for (int ttl = 1; ttl <= 3; ++ttl) {
        const auto key = pk::make_key(pk::Proto::UDP, src, dst, uint8_t(ttl), 7, 40000, 1000, 99);
        const auto p = pk::build_probe(key);
        ASSERT_GE(p.size(), 28u);
        EXPECT_EQ(p[8], ttl);
        EXPECT_EQ(p[9], 17);
        EXPECT_EQ((p[22] << 8) | p[23], 33434 + ttl);  // 33435 for TTL 1
        EXPECT_EQ(core::net::internet_checksum({p.data(), 20}), 0);
        const uint32_t pseudo = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + 17 +
                                uint32_t(p.size() - 20);
        EXPECT_EQ(core::net::internet_checksum({p.data() + 20, p.size() - 20}, pseudo), 0);
    }
    const auto tcp = pk::build_probe(pk::make_key(pk::Proto::TCP, src, dst, 5, 7, 40000, 1000, 99));
    EXPECT_EQ((tcp[22] << 8) | tcp[23], 80);
    EXPECT_EQ(tcp[33], 0x02);  // SYN only
    const auto icmp = pk::build_probe(pk::make_key(pk::Proto::ICMP, src, dst, 5, 7, 0, 1000, 99));
    EXPECT_EQ(icmp[20], 8);
    EXPECT_EQ(core::net::internet_checksum({icmp.data() + 20, icmp.size() - 20}), 0);
}

TEST(TracertPacket, AnswersMatchOnlyTheirOwnProbe) {
    const uint32_t src = ip4(10, 88, 1, 2), dst = ip4(10, 88, 4, 2), r1 = ip4(10, 88, 1, 1);
    const auto udp = pk::make_key(pk::Proto::UDP, src, dst, 2, 7, 40000, 1000, 99);
    const auto udp_other_ttl = pk::make_key(pk::Proto::UDP, src, dst, 3, 7, 40000, 1000, 99);
    const auto udp_other_trace = pk::make_key(pk::Proto::UDP, src, dst, 2, 7, 40001, 1000, 99);
    const auto icmp = pk::make_key(pk::Proto::ICMP, src, dst, 2, 7, 0, 1000, 99);
    const auto icmp_other = pk::make_key(pk::Proto::ICMP, src, dst, 2, 8, 0, 1000, 99);
    const auto tcp = pk::make_key(pk::Proto::TCP, src, dst, 2, 7, 40000, 1000, 99);
    const auto tcp_other_seq = pk::make_key(pk::Proto::TCP, src, dst, 2, 7, 40000, 5000, 99);
    auto tcp_connect = tcp_other_seq;
    tcp_connect.any_seq = true;

    auto reply = pk::build_probe(icmp);  // turn the echo into the destination's reply
    std::swap_ranges(reply.begin() + 12, reply.begin() + 16, reply.begin() + 16);
    reply[20] = 0;

    auto tcp_answer = [&](uint8_t flags, uint32_t ack) {
        auto p = pk::build_probe(tcp);
        std::swap_ranges(p.begin() + 12, p.begin() + 16, p.begin() + 16);
        std::swap_ranges(p.begin() + 20, p.begin() + 22, p.begin() + 22);
        p[28] = uint8_t(ack >> 24), p[29] = uint8_t(ack >> 16), p[30] = uint8_t(ack >> 8),
        p[31] = uint8_t(ack);
        p[33] = flags;
        return p;
    };

    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        pk::ProbeKey key;
        optional<uint32_t> from;
        optional<int> type;
    };
    const Case cases[] = {
        {"time exceeded quoting the UDP probe", icmp_error(r1, 11, pk::build_probe(udp)), udp, r1,
         11},
        {"port unreachable from the destination", icmp_error(dst, 3, pk::build_probe(udp)), udp,
         dst, 3},
        {"quote of another TTL", icmp_error(r1, 11, pk::build_probe(udp_other_ttl)), udp, nullopt,
         nullopt},
        {"quote of another trace", icmp_error(r1, 11, pk::build_probe(udp_other_trace)), udp,
         nullopt, nullopt},
        {"quote cut short", icmp_error(r1, 11, pk::build_probe(udp), 24), udp, nullopt, nullopt},
        {"time exceeded quoting the echo", icmp_error(r1, 11, pk::build_probe(icmp)), icmp, r1, 11},
        {"echo reply", reply, icmp, dst, 0},
        {"echo reply of another pinger", reply, icmp_other, nullopt, nullopt},
        {"echo reply is no answer to UDP", reply, udp, nullopt, nullopt},
        {"SYN-ACK", tcp_answer(0x12, tcp.tcp_seq + 1), tcp, dst, nullopt},
        {"RST-ACK", tcp_answer(0x14, tcp.tcp_seq + 1), tcp, dst, nullopt},
        {"SYN-ACK to another SYN", tcp_answer(0x12, tcp.tcp_seq + 7), tcp, nullopt, nullopt},
        {"bare ACK", tcp_answer(0x10, tcp.tcp_seq + 1), tcp, nullopt, nullopt},
        {"time exceeded quoting the SYN", icmp_error(r1, 11, pk::build_probe(tcp)), tcp, r1, 11},
        {"quote of a SYN with another sequence number", icmp_error(r1, 11, pk::build_probe(tcp)),
         tcp_other_seq, nullopt, nullopt},
        {"quote of a connect's SYN, its sequence number unknown",
         icmp_error(r1, 11, pk::build_probe(tcp)), tcp_connect, r1, 11},
        {"not IPv4", std::vector<uint8_t>(40, 0x60), udp, nullopt, nullopt},
        {"runt", std::vector<uint8_t>{0x45, 0, 0}, udp, nullopt, nullopt},
    };
    for (const Case& c : cases) {
        const auto got = pk::match_answer(c.packet.data(), c.packet.size(), c.key);
        ASSERT_EQ(got.has_value(), c.from.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->src, *c.from) << c.what;
            EXPECT_EQ(got->icmp_type, c.type) << c.what;
        }
    }
    // Every cut of every packet, each in its own block so that a read past the
    // cut is a read past the block: no answer below an IPv4 header and 8 bytes,
    // and never one the whole packet does not give.
    for (const Case& c : cases) {
        for (size_t n = 0; n < c.packet.size(); ++n) {
            const std::vector<uint8_t> cut(c.packet.begin(), c.packet.begin() + n);
            const auto got = pk::match_answer(cut.data(), cut.size(), c.key);
            if (n < 28) {
                EXPECT_FALSE(got) << c.what << " cut to " << n;
            }
            if (got) {
                EXPECT_EQ(optional<uint32_t>(got->src), c.from) << c.what << " cut to " << n;
                EXPECT_EQ(got->icmp_type, c.type) << c.what << " cut to " << n;
            }
        }
    }
}

#ifndef _WIN32

// The native path with a stand-in tool: exact arguments, parsing, time limit.
class TracertNativeTool : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = PACKET_DRIVER_AVAILABLE;
        PACKET_DRIVER_AVAILABLE = false;
    }
    void TearDown() override { PACKET_DRIVER_AVAILABLE = saved_; }
    qvtest::TempDir dir_;

  private:
    bool saved_ = true;
};

TEST_F(TracertNativeTool, RunsTracerouteWithItsArgumentsAndParsesEvenOnFailure) {
    const auto args = dir_ / "args";
    qvtest::FakeProgram tool("traceroute",
                             "printf '%s\\n' \"$@\" > '" + args.string() +
                                 "'\n"
                                 "echo 'traceroute to 10.0.0.9 (10.0.0.9), 7 hops max, 60 byte "
                                 "packets'\n"
                                 "echo ' 1  gw.lan (10.0.0.1)  0.412 ms  0.301 ms  0.250 ms'\n"
                                 "echo ' 2  * * *'\n"
                                 "echo ' 3  10.0.0.5  2.412 ms *  2.250 ms'\n"
                                 "echo ' 4  10.0.0.9  25.1 ms  24.9 ms  25.0 ms'\n"
                                 "exit 1\n");
    int calls = 0;
    const auto r = run_traceroute("10.0.0.9", 7, 3, "TCP", [&](const HopInfo&) { ++calls; });
    EXPECT_EQ(qvtest::read_file(args), "-n\n-m\n7\n-w\n3\n10.0.0.9\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.note, "Se usó traceroute del sistema: sin la biblioteca de captura de paquetes.");
    ASSERT_EQ(r.outbound.size(), 4u);
    EXPECT_EQ(calls, 4);
    const char* statuses[] = {"ok", "timeout", "ok", "reached"};
    const optional<double> rtts[] = {0.3, nullopt, 2.3, 25.0};
    // 10.0.0.1 is no neighbour of this machine: no layer-2 guess.
    const int layers[] = {3, 3, 3, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.outbound[i].status, statuses[i]) << i;
        EXPECT_EQ(r.outbound[i].rtt_ms, rtts[i]) << i;
        EXPECT_EQ(r.outbound[i].osi_layer, layers[i]) << i;
        EXPECT_EQ(r.outbound[i].icmp_type, nullopt);
    }
    EXPECT_EQ(r.outbound[0].hostname, "gw.lan");
    EXPECT_EQ(r.outbound[2].osi_desc, "L3 Network: router LAN / gateway");
    EXPECT_EQ(r.outbound[3].osi_desc, "L3 Network: router WAN / ISP");
    ASSERT_EQ(r.return_hops.size(), 3u);
    EXPECT_EQ(r.return_hops[0].ip, "10.0.0.9");
    EXPECT_EQ(r.return_hops[0].rtt_ms, 22.5);
    // TCP was asked for, but traceroute sent UDP datagrams: the cards say so.
    EXPECT_EQ(r.proto, "UDP");
    ASSERT_EQ(r.layers.size(), 7u);
    EXPECT_EQ(r.layers[3].note, "Sondas UDP a puertos altos del destino");
}

// A tool that prints no hop and fails says why; one that cannot start
// gives no hops and its own error.
TEST_F(TracertNativeTool, FailuresGiveNoHopsAndTheirReason) {
    {
        qvtest::FakeProgram tool("traceroute",
                                 "echo 'connect: Network is unreachable' >&2\n"
                                 "exit 1\n");
        const auto t = native_trace("10.0.0.9", 30, 2);
        EXPECT_TRUE(t.hops.empty());
        EXPECT_EQ(t.error, "traceroute terminó con el código 1: connect: Network is unreachable");
        const auto r = run_traceroute("10.0.0.9", 30, 2);
        EXPECT_EQ(r.error, t.error);
    }
    {
        qvtest::FakeProgram other("not-traceroute", "exit 0\n");
        const std::string saved = getenv("PATH");
        setenv("PATH", other.dir().c_str(), 1);
        const auto t = native_trace("10.0.0.9", 30, 2);
        setenv("PATH", saved.c_str(), 1);
        EXPECT_TRUE(t.hops.empty());
        EXPECT_FALSE(t.error.empty());
    }
}

TEST_F(TracertNativeTool, ToolPastItsLimitGivesNothing) {
    qvtest::FakeProgram tool("traceroute",
                             "echo ' 1  10.0.0.1  0.4 ms'\n"
                             "echo '  2     8 ms     7 ms     8 ms  10.0.0.1'\n"
                             "sleep 30\n");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(_tracert_native("10.0.0.9", 30, 2, std::chrono::milliseconds(700)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}

TEST_F(TracertNativeTool, MissingToolGivesNothing) {
    qvtest::FakeProgram other("not-traceroute", "exit 0\n");
    const std::string saved = getenv("PATH");
    setenv("PATH", other.dir().c_str(), 1);
    EXPECT_TRUE(_tracert_native("10.0.0.9", 30, 2).empty());
    setenv("PATH", saved.c_str(), 1);
}

TEST_F(TracertNativeTool, PingRunsOncePerProbeWithTheResolvedAddress) {
    const auto log = dir_ / "log";
    // Answers the first two probes, then stops answering.
    qvtest::FakeProgram ping("ping", "printf '%s ' \"$@\" >> '" + log.string() + "'; echo >> '" +
                                         log.string() +
                                         "'\n"
                                         "n=$(wc -l < '" +
                                         log.string() +
                                         "'); [ \"$n\" -le 2 ] || exit 1\n"
                                         "echo \"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 "
                                         "time=0.$n$n ms\"\n");
    const auto r = ping_host("127.0.0.1", 4);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(qvtest::read_file(log),
              "-c 1 -W 2 127.0.0.1 \n-c 1 -W 2 127.0.0.1 \n"
              "-c 1 -W 2 127.0.0.1 \n-c 1 -W 2 127.0.0.1 \n");
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].ip, "127.0.0.1");
        EXPECT_EQ(r[i].status, i < 2 ? "ok" : "timeout");
        EXPECT_EQ(r[i].rtt_ms.has_value(), i < 2);
    }
    // The round trips ping printed, not the time its process took.
    EXPECT_EQ(r[0].rtt_ms, 0.1);
    EXPECT_EQ(r[1].rtt_ms, 0.2);
}

// A stand-in for ping with the real tool's wait: -W seconds, 10 when not
// told. Told a wait the series allows, it gives up in time and the host is
// four lost echoes; waiting its own 10 s it would be stopped instead.
TEST_F(TracertNativeTool, SilentHostGivesFourTimeouts) {
    qvtest::FakeProgram ping("ping",
                             "w=10\n"
                             "while [ $# -gt 0 ]; do [ \"$1\" = -W ] && w=$2; shift; done\n"
                             "[ \"$w\" -lt 5 ] || exec sleep \"$w\"\n"
                             "exit 1\n");
    const auto r = ping_host("127.0.0.1", 4);
    ASSERT_EQ(r.size(), 4u);
    for (const PingResult& p : r) EXPECT_EQ(p, (PingResult{"127.0.0.1", nullopt, "timeout"}));
}

// A stop asked while the tool (or an echo) waits ends the work at once: the
// tool is killed, the hops it printed are kept, no echo is counted for the
// one cut short.
TEST_F(TracertNativeTool, StopFlagEndsTheToolWithTheHopsSoFar) {
    using namespace std::chrono;
    qvtest::FakeProgram tool("traceroute",
                             "echo ' 1  10.0.0.1  0.4 ms'\n"
                             "echo ' 2  10.0.0.2  8.0 ms'\n"
                             "sleep 30\n"
                             "echo ' 3  10.0.0.9  9.0 ms'\n");
    qvtest::FakeProgram ping("ping", "sleep 30\n");
    std::atomic<bool> stop{false};
    struct Case {
        const char* what;
        std::function<void()> work;
    };
    TraceResult trace;
    std::vector<PingResult> echoes;
    int probes = 0, echoed = 0;
    const Case cases[] = {
        {"trace",
         [&] {
             trace = run_traceroute("10.0.0.9", 30, 2, "ICMP", {}, &stop,
                                    [&](const HopInfo&, int) { ++probes; });
         }},
        {"ping", [&] { echoes = ping_host("127.0.0.1", 4, &stop, [&](int, int) { ++echoed; }); }},
    };
    for (const Case& c : cases) {
        stop = false;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(milliseconds(400));
            stop = true;
        });
        const auto t0 = steady_clock::now();
        c.work();
        // Far below the tool's 30 s: it was killed, not waited for.
        EXPECT_LT(steady_clock::now() - t0, seconds(10)) << c.what;
    }
    EXPECT_TRUE(trace.cancelled);
    EXPECT_EQ(trace.error, "");
    ASSERT_EQ(trace.outbound.size(), 2u);
    EXPECT_EQ(trace.outbound[1].ip, "10.0.0.2");
    EXPECT_EQ(trace.return_hops.size(), 2u);
    EXPECT_EQ(probes, 2);
    EXPECT_TRUE(echoes.empty());
    EXPECT_EQ(echoed, 0);
}

// The packet path's wait for an answer reads the stop flag between slices.
TEST(TracertProbeSocket, WaitEndsOnTheStopFlag) {
    if (!sys::raw_sockets_allowed()) GTEST_SKIP() << "no raw sockets here (needs root)";
    using namespace std::chrono;
    sys::ProbeSocket sock;
    std::atomic<bool> stop{false};
    sock.set_cancel(&stop);
    ASSERT_FALSE(sock.open(0x7f000001, false));
    const auto key = packet::make_key(packet::Proto::ICMP, 0x7f000001, 0x7f000001, 1, 1, 0, 0, 0);
    std::jthread stopper([&] {
        std::this_thread::sleep_for(milliseconds(200));
        stop = true;
    });
    const auto t0 = steady_clock::now();
    EXPECT_EQ(sock.wait(key, t0 + seconds(30)), nullopt);  // nothing sent: nothing answers
    EXPECT_LT(steady_clock::now() - t0, seconds(10));
    EXPECT_TRUE(sock.cancelled());
}

TEST_F(TracertNativeTool, PingThatCannotStartEndsTheSeries) {
    qvtest::FakeProgram other("not-ping", "exit 0\n");
    const std::string saved = getenv("PATH");
    setenv("PATH", other.dir().c_str(), 1);
    const auto r = ping_host("127.0.0.1", 4);
    setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ip, "127.0.0.1");
    EXPECT_EQ(r[0].rtt_ms, nullopt);
    EXPECT_FALSE(r[0].status.empty());
    EXPECT_NE(r[0].status, "timeout");
}

#endif

}  // namespace
