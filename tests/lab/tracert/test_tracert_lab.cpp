// Traces and pings through the qv8 lab (tests/lab/tracert/setup.sh), run
// inside the prober namespace qv8p by run.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "core/net/pcap_api.h"
#include "core/net/socket.h"
#include "core/tracert.h"
#include "core/tracert/path_stats.h"
#include "support/test_support.h"

namespace {

using namespace core::tracert;

constexpr const char* DEST = "10.88.4.2";
constexpr const char* DEST_CLOSED = "10.88.4.3";  // same host, nothing on port 80
const std::string CLOSED_PORT = " → L4 destino inalcanzable (puerto cerrado)";

class TracertLab : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qvtest::running_as_root())
            GTEST_SKIP() << "needs root and the qv8 lab namespaces (run as root under ctest)";
        ASSERT_NE(std::getenv("QV8_LAB"), nullptr) << "run through tests/lab/tracert/run.sh";
        saved_ = PACKET_DRIVER_AVAILABLE;
        PACKET_DRIVER_AVAILABLE = true;
    }
    void TearDown() override { PACKET_DRIVER_AVAILABLE = saved_; }

    // The lab's path: r1 answers, r2 is silent, r3 answers, then the destination.
    static void expect_lab_path(const TraceResult& r, const std::string& dest) {
        ASSERT_EQ(r.outbound.size(), 4u);
        const char* ips[] = {"10.88.1.1", "*", "10.88.3.2", dest.c_str()};
        const char* statuses[] = {"transit", "timeout", "transit", "reached"};
        for (size_t i = 0; i < 4; ++i) {
            const HopInfo& h = r.outbound[i];
            EXPECT_EQ(h.hop, int(i) + 1);
            EXPECT_EQ(h.ip, ips[i]);
            EXPECT_EQ(h.status, statuses[i]);
            EXPECT_EQ(h.rtt_ms.has_value(), i != 1);
            EXPECT_TRUE(h.direction.empty());
        }
        EXPECT_EQ(r.outbound[0].hostname, "r1.qv8.lab");
        EXPECT_EQ(r.outbound[0].icmp_type, 11);
        EXPECT_EQ(r.outbound[1].icmp_type, std::nullopt);
        EXPECT_EQ(r.outbound[1].osi_desc, "L3 Network: hop sin respuesta (filtrado o caído)");
        EXPECT_EQ(r.outbound[2].hostname, "r3.qv8.lab");
        ASSERT_EQ(r.return_hops.size(), 3u);
        EXPECT_EQ(r.return_hops[0].ip, dest);
        EXPECT_EQ(r.return_hops[2].ip, "10.88.1.1");
        // Hop 3 answers within the lab's microseconds, but a router two
        // hops away is no switch.
        EXPECT_EQ(r.outbound[2].osi_layer, 3);
        EXPECT_EQ(r.layers[4].note,
                  "IP routing, TTL decrementado × 4 hops, " +
                      std::string(r.proto == "ICMP" ? "ICMP echo/reply" : "ICMP time-exceeded"));
        // The cards name the protocol the probes were.
        EXPECT_NE(r.layers[3].note.find(r.proto), std::string::npos) << r.layers[3].note;
    }

  private:
    bool saved_ = true;
};

TEST_F(TracertLab, IcmpTraceReachesTheDestinationPastTheSilentHop) {
    std::vector<int> seen;
    const auto r =
        run_traceroute(DEST, 8, 1, "ICMP", [&](const HopInfo& h) { seen.push_back(h.hop); });
    expect_lab_path(r, DEST);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(r.outbound[3].icmp_type, 0);  // echo reply
    EXPECT_EQ(r.outbound[3].hostname, "dest.qv8.lab");
}

TEST_F(TracertLab, TraceByNameResolvesFirst) {
    const auto r = run_traceroute("dest.qv8.lab", 8, 1, "ICMP");
    expect_lab_path(r, DEST);
}

// The UDP probes on the wire, read back with the packet facility.
class UdpProbeCapture {
  public:
    UdpProbeCapture() {
        api_ = core::pcap::api();
        if (!api_) return;
        char err[core::pcap::ERRBUF_SIZE] = {};
        handle_ = api_->open_live("qv8p0", 256, 0, 50, err);
        if (!handle_) return;
        core::pcap::bpf_program prog{};
        if (api_->compile(handle_, &prog, "udp and dst host 10.88.4.2", 1,
                          uint32_t(core::pcap::NETMASK_UNKNOWN)) == 0) {
            api_->setfilter(handle_, &prog);
            api_->freecode(&prog);
        }
        api_->setnonblock(handle_, 1, err);
    }
    ~UdpProbeCapture() {
        if (handle_) api_->close(handle_);
    }
    bool ok() const { return handle_ != nullptr; }

    // (TTL, destination port) of every probe captured so far.
    std::vector<std::pair<int, int>> probes() {
        std::vector<std::pair<int, int>> out;
        core::pcap::pkthdr* h = nullptr;
        const unsigned char* d = nullptr;
        // Frames reach the reader in blocks: drain for a moment, not just once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            const int rc = api_->next_ex(handle_, &h, &d);
            if (rc != 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (h->caplen < 14 + 20 + 4) continue;
            const unsigned char* ip = d + 14;
            const size_t ihl = size_t(ip[0] & 15) * 4;
            if (h->caplen < 14 + ihl + 4) continue;
            out.emplace_back(ip[8], (ip[ihl + 2] << 8) | ip[ihl + 3]);
        }
        return out;
    }

  private:
    const core::pcap::Api* api_ = nullptr;
    core::pcap::pcap_t* handle_ = nullptr;
};

TEST_F(TracertLab, UdpTraceUsesPortsFrom33435AndEndsOnTheClosedPort) {
    UdpProbeCapture cap;
    ASSERT_TRUE(cap.ok()) << "libpcap could not open qv8p0";
    const auto r = run_traceroute(DEST, 8, 1, "UDP");
    expect_lab_path(r, DEST);
    EXPECT_EQ(r.outbound[3].icmp_type, 3);
    const std::string& desc = r.outbound[3].osi_desc;
    ASSERT_GE(desc.size(), CLOSED_PORT.size());
    EXPECT_EQ(desc.substr(desc.size() - CLOSED_PORT.size()), CLOSED_PORT);
    EXPECT_EQ(r.outbound[0].osi_desc.find(CLOSED_PORT), std::string::npos);
    const auto probes = cap.probes();
    EXPECT_EQ(probes,
              (std::vector<std::pair<int, int>>{{1, 33435}, {2, 33436}, {3, 33437}, {4, 33438}}));
}

TEST_F(TracertLab, TcpTraceReachesAnOpenAndAClosedPort) {
    for (const char* dest : {DEST, DEST_CLOSED}) {
        SCOPED_TRACE(dest);
        const auto r = run_traceroute(dest, 8, 1, "TCP");
        expect_lab_path(r, dest);
        EXPECT_EQ(r.outbound[3].icmp_type, std::nullopt);  // SYN-ACK or RST, no ICMP
        EXPECT_EQ(r.outbound[3].osi_desc.find(CLOSED_PORT), std::string::npos);
    }
}

TEST_F(TracertLab, ConcurrentTracesKeepTheirOwnAnswers) {
    // Each trace sees every ICMP message of the host; only its own may count.
    std::vector<std::future<TraceResult>> runs;
    for (const char* proto : {"ICMP", "ICMP", "UDP", "UDP", "TCP"})
        runs.push_back(
            std::async(std::launch::async, [proto] { return run_traceroute(DEST, 8, 1, proto); }));
    for (auto& run : runs) expect_lab_path(run.get(), DEST);
}

TEST_F(TracertLab, UnreachableDestinationRunsToMaxHops) {
    // The middle router has no route: it answers "network unreachable" for
    // hops 2 on, and it is never the destination.
    const auto r = run_traceroute("10.88.9.9", 3, 1, "ICMP");
    ASSERT_EQ(r.outbound.size(), 3u);
    EXPECT_EQ(r.outbound[0].status, "transit");
    for (const HopInfo& h : r.outbound) EXPECT_NE(h.status, "reached");
}

TEST_F(TracertLab, NameThatDoesNotResolveGivesAnEmptyTrace) {
    const auto r = run_traceroute("nohost.qv8.invalid", 8, 1, "ICMP");
    EXPECT_TRUE(r.outbound.empty());
    EXPECT_TRUE(r.error.starts_with("No se pudo resolver nohost.qv8.invalid: ")) << r.error;
    EXPECT_GT(r.error.size(), std::string("No se pudo resolver nohost.qv8.invalid: ").size());
    EXPECT_TRUE(r.return_hops.empty());
    EXPECT_EQ(r.layers.size(), 7u);
}

// The silent router has no name in the lab's hosts file, and the resolver
// beyond it cannot be reached from the lab.
TEST_F(TracertLab, ReverseLookupOfAnUnnamedAddressIsEmpty) {
    EXPECT_EQ(core::net::reverse_lookup(0x0a580202), "");            // 10.88.2.2
    EXPECT_EQ(core::net::reverse_lookup(0x0a580101), "r1.qv8.lab");  // 10.88.1.1
}

// What the system traceroute gives on the lab's path: the times it prints
// after each address, and the destination reached.
void expect_native_lab_path(const TraceResult& r) {
    ASSERT_EQ(r.outbound.size(), 4u);
    const char* ips[] = {"10.88.1.1", "*", "10.88.3.2", DEST};
    const char* statuses[] = {"ok", "timeout", "ok", "reached"};
    for (size_t i = 0; i < 4; ++i) {
        const HopInfo& h = r.outbound[i];
        EXPECT_EQ(h.ip, ips[i]);
        EXPECT_EQ(h.status, statuses[i]);
        EXPECT_EQ(h.rtt_ms.has_value(), i != 1) << i;
        EXPECT_TRUE(h.hostname.empty());
        EXPECT_NE(h.osi_desc, "L3 Network: hop sin tiempo medido");
    }
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.return_hops.size(), 3u);
    EXPECT_EQ(r.return_hops[0].ip, DEST);
    EXPECT_EQ(r.return_hops[0].status, "reached");
}

TEST_F(TracertLab, NativeTracerouteOnTheLab) {
    PACKET_DRIVER_AVAILABLE = false;
    const auto r = run_traceroute(DEST, 8, 1, "TCP");
    expect_native_lab_path(r);
    EXPECT_EQ(r.note, "Se usó traceroute del sistema: sin la biblioteca de captura de paquetes.");
    // By name: resolved first, the tool traces the address.
    expect_native_lab_path(run_traceroute("dest.qv8.lab", 8, 1, "ICMP"));
}

TEST_F(TracertLab, PingSeriesBothWays) {
    for (bool facility : {true, false}) {
        SCOPED_TRACE(facility ? "raw echo" : "system ping");
        PACKET_DRIVER_AVAILABLE = facility;

        auto r = ping_host(DEST, 3);
        ASSERT_EQ(r.size(), 3u);
        for (const PingResult& p : r) {
            EXPECT_EQ(p.ip, DEST);
            EXPECT_EQ(p.status, "ok");
            EXPECT_TRUE(p.rtt_ms.has_value());
        }

        r = ping_host("dest.qv8.lab", 1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].ip, DEST);  // the resolved address, not the name
        EXPECT_EQ(r[0].status, "ok");

        // The middle router answers "network unreachable", never an echo reply.
        // The raw echo gives up at once; the system ping usually exits with an
        // error status, but may keep waiting until its 5-second limit ends the
        // series.
        r = ping_host("10.88.9.9", 2);
        ASSERT_GE(r.size(), 1u);
        ASSERT_LE(r.size(), facility ? 2u : 3u);
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].ip, "10.88.9.9");
            EXPECT_EQ(r[i].rtt_ms, std::nullopt);
            const bool limit_hit = !facility && i + 1 == r.size() &&
                                   r[i].status == "'ping' no terminó en 5 s y fue detenido.";
            EXPECT_TRUE(r[i].status == "timeout" || limit_hit) << r[i].status;
        }

        r = ping_host("nohost.qv8.invalid", 4);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].ip, "nohost.qv8.invalid");
        EXPECT_EQ(r[0].rtt_ms, std::nullopt);
        EXPECT_FALSE(r[0].status.empty());
        EXPECT_NE(r[0].status, "timeout");
    }
}

// Run by test_lab_tracert_noraw without CAP_NET_RAW: the facility is there
// but raw sockets are refused, so the system tool traces.
TEST(TracertLabNoRaw, FallsBackToTheSystemTool) {
    if (std::getenv("QV8_NO_RAW") == nullptr)
        GTEST_SKIP() << "runs only under test_lab_tracert_noraw (without CAP_NET_RAW)";
    if (!qvtest::running_as_root())
        GTEST_SKIP() << "needs root and the qv8 lab namespaces (run as root under ctest)";
    ASSERT_FALSE(core::net::open_raw(core::net::kProtoIcmp).ok()) << "CAP_NET_RAW was not dropped";
    const bool saved = PACKET_DRIVER_AVAILABLE;
    PACKET_DRIVER_AVAILABLE = true;
    const auto r = run_traceroute(DEST, 8, 1, "ICMP");
    const auto by_name = run_traceroute("dest.qv8.lab", 8, 1, "UDP");
    const auto unknown = run_traceroute("nohost.qv8.invalid", 8, 1, "ICMP");
    PACKET_DRIVER_AVAILABLE = saved;
    expect_native_lab_path(r);
    EXPECT_EQ(r.note,
              "Se usó traceroute del sistema: sin permisos para sockets raw (requiere root).");
    expect_native_lab_path(by_name);
    EXPECT_TRUE(unknown.outbound.empty());
    EXPECT_TRUE(unknown.error.starts_with("No se pudo resolver nohost.qv8.invalid: "))
        << unknown.error;
}

// ---- the path traced again and again, with loss added in the lab ----

namespace loss {

// An nft table of the test's own in one lab router, removed when done.
class LossRule {
  public:
    LossRule(const char* ns, const std::string& chain_and_rule) : ns_(ns) {
        const std::string cmd = std::string("ip netns exec ") + ns_ +
                                " nft -f - <<'EOF'\ntable ip qvloss {\n" + chain_and_rule +
                                "\n}\nEOF";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    ~LossRule() {
        const std::string cmd =
            std::string("ip netns exec ") + ns_ + " nft delete table ip qvloss 2>/dev/null";
        (void)std::system(cmd.c_str());
    }
    bool ok() const { return ok_; }

  private:
    const char* ns_;
    bool ok_ = false;
};

std::vector<HopStats> trace_rounds(int rounds) {
    PathStats stats;
    for (int i = 0; i < rounds; ++i) stats.add_round(_tracert_probe(DEST, 4, 1, "ICMP"));
    return stats.hops();
}

}  // namespace loss

TEST_F(TracertLab, ContinuousStatisticsFindTheLossyHop) {
    // r3 drops three probes in ten that reach it: it and the destination behind it lose.
    loss::LossRule rule(
        "qv8r3",
        "chain pre { type filter hook prerouting priority 0; "
        "iifname \"qv8r3a\" icmp type echo-request numgen random mod 10 < 3 drop; }");
    ASSERT_TRUE(rule.ok()) << "nft could not add the lab's loss rule";
    const auto hops = loss::trace_rounds(30);
    ASSERT_EQ(hops.size(), 4u);
    EXPECT_EQ(hops[0].sent, 30);
    EXPECT_LE(hops[0].loss_percent(), 5.0);
    EXPECT_FALSE(hops[0].rate_limited);
    EXPECT_EQ(hops[1].received, 0);  // the silent hop
    for (size_t i : {2, 3}) {
        SCOPED_TRACE(i + 1);
        EXPECT_GE(hops[i].loss_percent(), 5.0);
        EXPECT_LE(hops[i].loss_percent(), 65.0);
        EXPECT_FALSE(hops[i].rate_limited);
    }
    EXPECT_FALSE(hops[1].rate_limited);  // the hops after it lose: nothing to excuse
}

TEST_F(TracertLab, ContinuousStatisticsCallARateLimitingHopSo) {
    // r1 leaves out three "time exceeded" answers in ten; everything it forwards arrives.
    loss::LossRule rule("qv8r1",
                        "chain out { type filter hook output priority 0; "
                        "icmp type time-exceeded numgen random mod 10 < 3 drop; }");
    ASSERT_TRUE(rule.ok()) << "nft could not add the lab's rate-limit rule";
    const auto hops = loss::trace_rounds(30);
    ASSERT_EQ(hops.size(), 4u);
    EXPECT_GE(hops[0].loss_percent(), 5.0);
    EXPECT_LE(hops[0].loss_percent(), 65.0);
    EXPECT_TRUE(hops[0].rate_limited);
    EXPECT_EQ(rate_limit_note(hops[0]), "limita ICMP");
    EXPECT_TRUE(hops[1].rate_limited);  // silent, with a clean path beyond
    EXPECT_EQ(rate_limit_note(hops[1]), "no responde a las sondas");
    EXPECT_LE(hops[2].loss_percent(), 5.0);
    EXPECT_LE(hops[3].loss_percent(), 5.0);
    EXPECT_FALSE(hops[3].rate_limited);
}

}  // namespace
