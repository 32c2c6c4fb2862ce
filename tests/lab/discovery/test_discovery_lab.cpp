// The discovery engine against the lab segment (lab.sh); runs inside qv5-probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/scanner/arp_sweep.h"
#include "core/base/ipaddr.h"
#include "core/scanner.h"
#include "support/test_support.h"

namespace {

namespace sc = core::scanner;

struct Expected {
    const char* ip;
    const char* mac;
    const char* hostname;
    bool cisco;
    std::vector<int> ports;
    const char* type;
};

const std::vector<Expected> kLive = {
    {"10.55.1.10", "00:00:0C:55:01:0A", "core-switch", true, {22, 23}, "Switch/Router"},
    {"10.55.1.20", "02:55:01:00:00:14", "lab-web", false, {80, 443, 8080}, "Web Device"},
    {"10.55.1.30", "02:55:01:00:00:1E", "win-desk", false, {3389, 445, 139}, "Windows PC (RDP)"},
    {"10.55.1.40", "02:55:01:00:00:28", "", false, {22}, "Linux/Unix"},
    {"10.55.1.50", "02:55:01:00:00:32", "silent-box", false, {}, "Host"},
};

// The ping sweep also finds the probe itself (no ARP entry for its own address).
const Expected kProbe = {"10.55.1.1", "N/A", "", false, {}, "Host"};

std::vector<Expected> live_within(uint32_t last_octet) {
    std::vector<Expected> out = {kProbe};
    for (const auto& e : kLive)
        if (uint32_t(std::atoi(e.ip + 8)) <= last_octet) out.push_back(e);
    return out;
}

void expect_hosts(std::vector<sc::HostInfo> got, const std::vector<Expected>& want, bool ping) {
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) {
        return core::ip::parse_ipv4(a.ip).value_or(0) < core::ip::parse_ipv4(b.ip).value_or(0);
    });
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& h = got[i];
        const auto& e = want[i];
        SCOPED_TRACE(e.ip);
        EXPECT_EQ(h.ip, e.ip);
        EXPECT_EQ(h.mac, e.mac);
        EXPECT_EQ(h.hostname, e.hostname);
        EXPECT_EQ(h.vendor, e.cisco && sc::VENDOR_DB_AVAILABLE ? "Cisco" : "");
        EXPECT_EQ(h.open_ports, e.ports);
        EXPECT_EQ(h.device_type, e.type);
        EXPECT_EQ(h.latency_ms.has_value(), ping);
        if (ping && h.latency_ms) {
            EXPECT_GT(*h.latency_ms, 0.0);
        }
    }
}

// What a sweep handed to its callback, and on which threads.
struct Reports {
    std::vector<sc::HostInfo> hosts;
    bool off_thread = false;
    sc::HostCallback callback() {
        const auto me = std::this_thread::get_id();
        return [this, me](const sc::HostInfo& h) {
            hosts.push_back(h);
            off_thread |= std::this_thread::get_id() != me;
        };
    }
};

class DiscoveryLab : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qvtest::running_as_root()) GTEST_SKIP() << "the discovery lab needs root";
        bool in_lab = false;
        for (const auto& l : core::arp::list_links()) in_lab |= l.ip == 0x0a370101;  // 10.55.1.1
        if (!in_lab)
            GTEST_SKIP() << "not inside the lab's qv5-probe namespace "
                            "(tests/lab/discovery/setup.sh, then run_in_probe.sh)";
        saved_packet_ = sc::PACKET_DRIVER_AVAILABLE;
    }
    void TearDown() override { sc::PACKET_DRIVER_AVAILABLE = saved_packet_; }
    bool saved_packet_ = false;
};

TEST_F(DiscoveryLab, ArpSweepFindsTheLiveHostsInAnswerOrder) {
    if (!sc::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not installed";
    Reports r;
    const auto hosts = sc::scan_network_arp("10.55.1.0/24", r.callback());
    EXPECT_EQ(hosts, r.hosts);  // returned in reporting order
    EXPECT_FALSE(r.off_thread);
    expect_hosts(hosts, kLive, false);
}

TEST_F(DiscoveryLab, PingSweepReportsOnTheCallingThreadAndReturnsSorted) {
    Reports r;
    const auto hosts = sc::scan_network_ping("10.55.1.0/26", r.callback());
    EXPECT_FALSE(r.off_thread);
    expect_hosts(hosts, live_within(62), true);
    // Same records, the returned ones in address order.
    EXPECT_TRUE(std::is_permutation(hosts.begin(), hosts.end(), r.hosts.begin(), r.hosts.end()));
    for (size_t i = 1; i < hosts.size(); ++i) {
        EXPECT_LT(core::ip::parse_ipv4(hosts[i - 1].ip).value_or(0),
                  core::ip::parse_ipv4(hosts[i].ip).value_or(0));
    }
}

TEST_F(DiscoveryLab, ArpSweepWithoutPacketFacilityIsThePingSweep) {
    sc::PACKET_DRIVER_AVAILABLE = false;
    Reports r;
    const auto hosts = sc::scan_network_arp("10.55.1.0/27", r.callback());
    expect_hosts(hosts, live_within(31), true);  // latencies: the ping sweep ran
    EXPECT_EQ(r.hosts.size(), hosts.size());
}

TEST_F(DiscoveryLab, FailedArpStepFallsBackToPingOverTheSameNetwork) {
    if (!sc::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not installed";
    // A block held by loopback only: no Ethernet link can carry the requests.
    ASSERT_EQ(std::system("ip addr add 10.55.200.1/30 dev lo"), 0);
    Reports r;
    const auto hosts = sc::scan_network_arp("10.55.200.0/30", r.callback());
    std::system("ip addr del 10.55.200.1/30 dev lo");
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].ip, "10.55.200.1");
    EXPECT_EQ(hosts[1].ip, "10.55.200.2");
    for (const auto& h : hosts) EXPECT_TRUE(h.latency_ms.has_value()) << h.ip;
    EXPECT_EQ(r.hosts.size(), 2u);

    // An unreadable network fails the ARP step too, and the ping sweep finds nothing.
    Reports none;
    EXPECT_TRUE(sc::scan_network_arp("10.55.1.0/xx", none.callback()).empty());
    EXPECT_TRUE(none.hosts.empty());
}

TEST_F(DiscoveryLab, QuickPortsKeepProbingOrder) {
    struct Case {
        const char* ip;
        std::vector<int> open;
    };
    const Case cases[] = {
        {"10.55.1.30", {3389, 445, 139}},
        {"10.55.1.20", {80, 443, 8080}},
        {"10.55.1.50", {}},  // drops every SYN: all eight time out together
        {"10.55.1.60", {}},  // no such host on the wire
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sc::_scan_ports_quick(c.ip), c.open) << c.ip;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.ip;
    }
}

TEST_F(DiscoveryLab, FullScanInPortOrderWithServiceNames) {
    struct Case {
        const char* ip;
        std::pair<int, int> range;
        std::vector<sc::PortResult> open;
    };
    const Case cases[] = {
        {"10.55.1.40", {1, 1024}, {{22, "ssh"}, {1000, "unknown"}}},
        {"10.55.1.30", {1, 1024}, {{139, "netbios-ssn"}, {445, "microsoft-ds"}}},
        {"10.55.1.20", {8000, 8100}, {{8080, "http-alt"}}},
        {"10.55.1.50", {1, 1024}, {}},  // filtered: every probe times out
    };
    for (const auto& c : cases) {
        std::vector<sc::PortResult> seen;
        bool off_thread = false;
        const auto me = std::this_thread::get_id();
        const auto got = sc::scan_ports_full(c.ip, c.range, [&](const sc::PortResult& p) {
            seen.push_back(p);
            off_thread |= std::this_thread::get_id() != me;
        });
        EXPECT_EQ(got, c.open) << c.ip;
        EXPECT_EQ(seen, c.open) << c.ip;
        EXPECT_FALSE(off_thread);
    }
}

TEST_F(DiscoveryLab, PingAndArpCacheOfOneHost) {
    EXPECT_TRUE(sc::_ping_host("10.55.1.10"));
    EXPECT_EQ(sc::_get_mac_from_arp_cache("10.55.1.10"), "00:00:0C:55:01:0A");
    EXPECT_FALSE(sc::_ping_host("10.55.1.60"));
    EXPECT_EQ(sc::_get_mac_from_arp_cache("10.55.1.61"), "N/A");
    EXPECT_EQ(sc::_resolve_hostname("10.55.1.20"), "lab-web");
    EXPECT_EQ(sc::_resolve_hostname("10.55.1.40"), "");
}

}  // namespace
