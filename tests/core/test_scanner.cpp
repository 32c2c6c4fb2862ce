// Parsers, classification and the ordering rules of the sweeps and scans.
// Nothing here leaves the machine: fake ping/arp, loopback listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/net/icmp_echo.h"
#include "core/net/neighbors.h"
#include "core/scanner.h"
#include "core/scanner/arp_sweep.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

namespace sc = core::scanner;
namespace icmp = core::net::icmp;
using namespace std::chrono_literals;

// The sweeps here run stand-in pings: no echo request leaves the machine.
const bool kStandInPings = (sc::ECHO_SOCKET_AVAILABLE = false, true);

TEST(EchoSchedule, RateTriesAndEnd) {
    using clock = core::net::SweepSchedule::clock;
    const auto t0 = clock::time_point{};
    const core::net::SweepPlan plan{10, 500ms, 2, 1000ms};  // 10 a second
    core::net::SweepSchedule s(3, plan, t0);
    // One at once, then one per tenth of a second.
    ASSERT_EQ(s.next_send(t0), 0u);
    s.sent(0, t0);
    EXPECT_EQ(s.next_send(t0), std::nullopt);
    ASSERT_EQ(s.next_send(t0 + 100ms), 1u);
    s.sent(1, t0 + 100ms);
    ASSERT_EQ(s.next_send(t0 + 200ms), 2u);
    s.sent(2, t0 + 200ms);
    EXPECT_EQ(s.next_send(t0 + 300ms), std::nullopt);  // none due again yet
    // 1 answers its first try late, after the retry went: timed from the first.
    ASSERT_EQ(s.next_send(t0 + 500ms), 0u);
    s.sent(0, t0 + 500ms);
    ASSERT_EQ(s.next_send(t0 + 600ms), 1u);
    s.sent(1, t0 + 600ms);
    EXPECT_EQ(s.answered(1, t0 + 700ms, 0), 600.0);
    EXPECT_EQ(s.answered(1, t0 + 710ms, 1), std::nullopt);  // once only
    // Not over while a retry is still to be sent.
    EXPECT_FALSE(s.finished(t0 + 900ms));
    ASSERT_EQ(s.next_send(t0 + 900ms), 2u);
    s.sent(2, t0 + 900ms);
    EXPECT_EQ(s.next_send(t0 + 2000ms), std::nullopt);  // two tries each
    EXPECT_EQ(s.settled(t0 + 1000ms), 1u);              // only the answer
    EXPECT_FALSE(s.finished(t0 + 1800ms));
    EXPECT_EQ(s.settled(t0 + 1900ms), 3u);
    EXPECT_TRUE(s.finished(t0 + 1900ms));           // a second after the last request
    EXPECT_EQ(s.answered(7, t0, 0), std::nullopt);  // no such address
}

// Loopback only: every 127/8 address is this machine's.
TEST(EchoSweep, LoopbackAddressesAnswerWithTheirRoundTrip) {
    if (!icmp::available_mode()) GTEST_SKIP() << "no ICMP socket for this user (nor root)";
    const std::vector<uint32_t> targets = {0x7f000001, 0x7f000002, 0x7f000003};
    std::vector<size_t> answered;
    size_t last_done = 0;
    const auto failure = icmp::sweep(
        targets, core::net::SweepPlan{1000, 500ms, 2, 300ms},
        [&](size_t i, double rtt) {
            answered.push_back(i);
            EXPECT_GE(rtt, 0.0);
        },
        [] {}, nullptr,
        [&](size_t done, size_t total) {
            EXPECT_EQ(total, 3u);
            last_done = done;
        });
    EXPECT_FALSE(failure) << failure->text;
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(last_done, 3u);
}

TEST(Scanner, MacFromArpOutput) {
    struct Case {
        const char* output;
        const char* mac;
    };
    const Case cases[] = {
        // Windows, English and Spanish
        {"\r\nInterface: 192.168.1.34 --- 0xb\r\n  Internet Address      Physical Address      "
         "Type\r\n  192.168.1.1           00-1a-2b-3c-4d-5e     dynamic   \r\n",
         "00:1A:2B:3C:4D:5E"},
        {"\r\nInterfaz: 192.168.1.34 --- 0xb\r\n  Dirección de Internet          Dirección "
         "física           Tipo\r\n  192.168.1.1           a4-2b-b0-ff-00-01     dinámico\r\n",
         "A4:2B:B0:FF:00:01"},
        // Linux net-tools
        {"core-switch (10.55.1.10) at 00:00:0c:55:01:0a [ether] on lan0\n", "00:00:0C:55:01:0A"},
        {"? (10.0.0.9) at aa-bb:cc-dd:ee-ff [ether] on eth0\n", "AA:BB:CC:DD:EE:FF"},  // mixed
        {"? (10.55.1.60) at <incomplete> on lan0\n", "N/A"},
        {"10.0.0.7 (10.0.0.7) -- no entry\n", "N/A"},
        {"No ARP Entries Found.\r\n", "N/A"},
        {"  10.0.0.1   00-1a-2b-3c-4d   dynamic\r\n", "N/A"},     // five pairs only
        {"  10.0.0.1   00-1g-2b-3c-4d-5e   dynamic\r\n", "N/A"},  // not hex
        {"", "N/A"},
        // Only six pairs are a MAC: text glued after them is dropped, and a
        // longer hardware address is none.
        {"sw (10.55.1.10) at 00:00:0c:55:01:0alan0her] on lan0\n", "00:00:0C:55:01:0A"},
        {"ib (10.0.0.7) at 80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:0b:0c "
         "[infiniband] on ib0\n",
         "N/A"},
    };
    for (const auto& c : cases) EXPECT_EQ(sc::parse_arp_mac(c.output), c.mac) << c.output;
}

TEST(Scanner, ClassificationTable) {
    struct Case {
        std::vector<int> ports;
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {{22, 23}, "", "Switch/Router"},
        {{22, 23, 80}, "web", "Switch/Router"},
        {{23}, "", "Network Device (Telnet)"},
        {{23, 80}, "core-router", "Router/AP"},
        {{23, 80}, "printer", "Web Device"},
        {{443}, "laptop-12", "Router/AP"},  // "ap" anywhere in the name
        {{80}, "Main-GATEWAY", "Router/AP"},
        {{80}, "CISCO-2960", "Router/AP"},
        {{443}, "files", "Web Device"},
        {{3389, 445}, "", "Windows PC (RDP)"},
        {{22, 445}, "", "Windows/Samba"},
        {{139}, "", "Windows/Samba"},
        {{22}, "switchboard", "Linux/Unix"},  // names only matter with a web port
        {{8080}, "router", "Host"},
        {{}, "", "Host"},
    };
    for (const auto& c : cases) EXPECT_EQ(sc::_classify_device(c.ports, c.name), c.type) << c.name;
}

TEST(Scanner, SweepRefusesBlocksLargerThanASlash16) {
    EXPECT_EQ(sc::sweep_refusal("10.0.0.0/16"), "");
    EXPECT_EQ(sc::sweep_refusal(" 10.55.0.9 "), "");
    EXPECT_NE(sc::sweep_refusal("10.0.0.0/8").find("demasiado grande"), std::string::npos);
}

TEST(Scanner, SweepRefusesMalformedNetworksNamingThem) {
    for (const char* text : {"10.77.0.300/24", "abc", "10.0.0.0/33", "10.0.0/24", "10.0.0.0/"}) {
        const std::string refusal = sc::sweep_refusal(text);
        EXPECT_EQ(refusal.rfind("Red no válida: «" + std::string(text) + "»", 0), 0u) << refusal;
        EXPECT_NE(refusal.find("192.168.1.0/24"), std::string::npos) << refusal;  // an example
    }
}

TEST(Scanner, FallbackTextSaysWhyThePingSweepRuns) {
    const auto routed = sc::arp_fallback_text(
        "10.55.2.0/28", core::make_error(core::ErrorKind::not_found, "ninguna interfaz"));
    EXPECT_NE(routed.find("10.55.2.0/28"), std::string::npos);
    EXPECT_NE(routed.find("router"), std::string::npos);
    EXPECT_NE(routed.find("barrido por ping"), std::string::npos);
    const auto failed = sc::arp_fallback_text(
        "10.55.1.0/24", core::make_error(core::ErrorKind::failed, "permiso denegado"));
    EXPECT_NE(failed.find("(permiso denegado)"), std::string::npos);
    EXPECT_NE(failed.find("barrido por ping"), std::string::npos);
}

TEST(Neighbors, KernelTableEntries) {
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "10.55.1.20       0x1         0x2         02:55:01:00:00:14     *        lan0\n"
        "10.55.1.2        0x1         0x2         02:55:01:00:00:02     *        lan0\n"
        "10.55.1.60       0x1         0x0         00:00:00:00:00:00     *        lan0\n"
        "10.55.1.70       0x1         0x6         00:00:0c:55:01:0a     *        lan1\n"
        "10.55.1.80       0x1         0x2         00:00:00:00:00:00     *        lan0\n"
        "10.55.1.90       0x1         0x2         02:55:01:00:00        *        lan0\n"
        "10.55.1.91       0x20        0x2         80:00:02:08:fe:80:00:00:00:00:00:00:00:00 * ib0";
    struct Case {
        const char* ip;
        const char* mac;  // "" when the table has no resolved entry
    };
    const Case cases[] = {
        {"10.55.1.20", "02:55:01:00:00:14"},
        {"10.55.1.2", "02:55:01:00:00:02"},   // not taken for 10.55.1.20's prefix
        {"10.55.1.60", ""},                   // incomplete: the host never answered
        {"10.55.1.70", "00:00:0C:55:01:0A"},  // complete and permanent
        {"10.55.1.80", ""},
        {"10.55.1.90", ""},  // cut short
        {"10.55.1.91", ""},  // not an Ethernet address
        {"10.55.1.99", ""},  // no entry
    };
    for (const auto& c : cases) {
        const auto mac = core::net::parse_proc_net_arp(table, *core::ip::parse_ipv4(c.ip));
        EXPECT_EQ(mac ? core::net::mac_text(*mac, core::net::MacCase::upper) : "", c.mac) << c.ip;
    }
    // The header alone, or nothing at all.
    EXPECT_FALSE(core::net::parse_proc_net_arp(table.substr(0, table.find('\n')), 0x0a370114));
    EXPECT_FALSE(core::net::parse_proc_net_arp("", 0x0a370114));
}

TEST(Neighbors, WholeKernelTableInOrder) {
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "10.55.1.20       0x1         0x2         02:55:01:00:00:14     *        lan0\n"
        "10.55.1.60       0x1         0x0         00:00:00:00:00:00     *        lan0\n"
        "bogus            0x1         0x2         02:55:01:00:00:15     *        lan0\n"
        "10.55.1.70       0x1         0x6         00:00:0c:55:01:0a     *        lan1\n";
    const auto all = core::net::parse_proc_net_arp_all(table);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(core::ip::ipv4_text(all[0].address), "10.55.1.20");
    EXPECT_EQ(core::ip::ipv4_text(all[1].address), "10.55.1.70");
    EXPECT_EQ(core::net::mac_text(all[1].mac, core::net::MacCase::upper), "00:00:0C:55:01:0A");
}

TEST(Scanner, PoolReportsInCompletionOrderOnTheCallingThread) {
    // Later addresses finish first; odd ones are "not alive".
    const size_t count = 12;
    std::atomic<int> running{0}, most{0};
    std::atomic<bool> two_reported{false};
    std::vector<std::string> reported;
    bool off_thread = false;
    const auto me = std::this_thread::get_id();
    sc::run_pool(
        count, 4,
        [&](size_t i) -> std::optional<sc::HostInfo> {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (count - i)));
            // Address 0 finishes only once 2 has been reported: completion
            // order, not index order, whatever the threads' start-up skew.
            for (int waited = 0; i == 0 && !two_reported && waited < 10000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            if (i % 2) return std::nullopt;
            sc::HostInfo h;
            h.ip = "10.0.0." + std::to_string(i);
            return h;
        },
        [&](const sc::HostInfo& h) {
            reported.push_back(h.ip);
            if (h.ip == "10.0.0.2") two_reported = true;
            off_thread |= std::this_thread::get_id() != me;
        });
    EXPECT_EQ(reported.size(), count / 2);
    EXPECT_FALSE(off_thread);
    EXPECT_LE(most.load(), 4);
    const auto pos = [&](const char* ip) {
        return std::find(reported.begin(), reported.end(), ip) - reported.begin();
    };
    EXPECT_LT(pos("10.0.0.2"), pos("10.0.0.0"));
}

TEST(Scanner, VendorNeedsTheDatabaseAndAMac) {
    const bool saved = sc::VENDOR_DB_AVAILABLE;
    EXPECT_EQ(sc::_get_vendor("N/A"), "");
    if (saved) {
        EXPECT_EQ(sc::_get_vendor("00:00:0C:12:34:56"), "Cisco Systems, Inc");
    }
    sc::VENDOR_DB_AVAILABLE = false;
    EXPECT_EQ(sc::_get_vendor("00:00:0C:12:34:56"), "");
    sc::VENDOR_DB_AVAILABLE = saved;
}

TEST(ArpFrames, RequestBytesAndReplyParsing) {
    const core::net::Mac me = {0x02, 0x55, 0x01, 0x00, 0x00, 0x01};
    const auto f = core::arp::build_request(me, 0x0a370101, 0x0a37010a);
    const uint8_t want[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x55, 0x01, 0x00,
                            0x00, 0x01, 0x08, 0x06,                                   //
                            0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01,           //
                            0x02, 0x55, 0x01, 0x00, 0x00, 0x01, 10,   55,   1,    1,  //
                            0,    0,    0,    0,    0,    0,    10,   55,   1,    10};
    ASSERT_EQ(f.size(), sizeof want);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), want));

    // Turn it into the answer: opcode 2, sender = 10.55.1.10 at 00:00:0c:55:01:0a.
    std::vector<uint8_t> reply(want, want + sizeof want);
    reply[21] = 2;
    const uint8_t sha[] = {0x00, 0x00, 0x0c, 0x55, 0x01, 0x0a};
    std::copy(sha, sha + 6, reply.begin() + 22);
    reply[31] = 10;
    std::copy(me.begin(), me.end(), reply.begin() + 32);
    reply[41] = 1;
    reply.resize(60, 0);  // Ethernet padding
    const auto r = core::arp::parse_reply(reply.data(), reply.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->spa, 0x0a37010au);
    EXPECT_EQ(r->tpa, 0x0a370101u);
    EXPECT_EQ(core::net::mac_text(r->sha, core::net::MacCase::upper), "00:00:0C:55:01:0A");
    EXPECT_EQ(r->tha, me);

    // Every cut of the padded reply: a reply only once its 42 bytes are all there,
    // each cut in its own block so that a read past it is a read past the block.
    for (size_t n = 0; n <= reply.size(); ++n) {
        const std::vector<uint8_t> cut(reply.begin(), reply.begin() + n);
        EXPECT_EQ(core::arp::parse_reply(cut.data(), cut.size()).has_value(),
                  n >= core::arp::FRAME_LEN)
            << n;
    }

    EXPECT_FALSE(core::arp::parse_reply(reply.data(), 41));    // cut short
    EXPECT_FALSE(core::arp::parse_reply(f.data(), f.size()));  // a request, not a reply
    auto bad = reply;
    bad[12] = 0x08, bad[13] = 0x00;  // IPv4, not ARP
    EXPECT_FALSE(core::arp::parse_reply(bad.data(), bad.size()));
    bad = reply;
    bad[18] = 8;  // hardware length 8
    EXPECT_FALSE(core::arp::parse_reply(bad.data(), bad.size()));
}

TEST(ArpFrames, InterfaceChoice) {
    // 10.0.1.0/24 on eth0, 10.55.0.0/16 on eth1; a block on neither is reached
    // through a router, where no host could hear the requests.
    using core::arp::Link;
    const Link a{"eth0", {}, 0x0a000105, 0xffffff00};  // 10.0.1.5/24
    const Link b{"eth1", {}, 0x0a370101, 0xffff0000};  // 10.55.1.1/16
    const std::vector<Link> links = {a, b};
    struct Case {
        const char* block;
        std::optional<uint32_t> route;
        const char* device;  // nullptr: none
    };
    const Case cases[] = {
        {"10.0.1.0/24", std::nullopt, "eth0"},
        {"10.0.1.128/25", std::nullopt, "eth0"},  // inside eth0's network
        {"10.55.7.0/24", std::nullopt, "eth1"},   // inside eth1's /16
        {"10.0.0.0/16", 0x0a000105u, "eth0"},     // holds eth0's network: the route's source
        {"10.0.1.0/23", 0x0a000105u, "eth0"},
        {"10.0.0.0/16", 0x0a370101u, nullptr},  // routed from eth1 through a router
        {"10.0.2.0/24", 0x0a000105u, nullptr},  // routed from eth0 through a router
        {"10.0.0.0/16", std::nullopt, nullptr},
        {"10.0.0.0/16", 0x7f000001u, nullptr},  // routed through loopback
    };
    for (const auto& c : cases) {
        const auto l = core::arp::choose_link(links, *core::ip::parse_network(c.block), c.route);
        if (!c.device)
            EXPECT_FALSE(l) << c.block;
        else
            EXPECT_EQ(l ? l->device : "", c.device) << c.block;
    }
}

// ---- Loopback TCP -----------------------------------------------------------

class Listener {
  public:
    Listener() {
        core_sockets();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
#ifdef _WIN32
        closesocket(fd_);
#else
        ::close(fd_);
#endif
    }
    int port() const {
        return port_;
    }

  private:
    static void core_sockets() {
        sc::service_name(1);  // starts Winsock where that is needed
    }
#ifdef _WIN32
    SOCKET fd_;
#else
    int fd_;
#endif
    int port_ = 0;
};

TEST(Scanner, QuickPortsKeepTheGivenOrder) {
    Listener a, b;
    int closed_port = 0;
    {
        Listener gone;
        closed_port = gone.port();
    }
    const std::vector<int> order = {b.port(), closed_port, a.port()};
    EXPECT_EQ(sc::_scan_ports_quick("127.0.0.1", order), (std::vector<int>{b.port(), a.port()}));
    EXPECT_TRUE(sc::_scan_ports_quick("not an address").empty());
}

TEST(Scanner, FullScanHandsPortsOverAscendingOnTheCallingThread) {
    std::vector<std::unique_ptr<Listener>> ls;
    for (int i = 0; i < 3; ++i) ls.push_back(std::make_unique<Listener>());
    int lo = 65535, hi = 0;
    for (auto& l : ls) lo = std::min(lo, l->port()), hi = std::max(hi, l->port());
    std::vector<int> seen;
    bool off_thread = false;
    const auto me = std::this_thread::get_id();
    const auto got = sc::scan_ports_full("127.0.0.1", {lo, hi}, [&](const sc::PortResult& p) {
        seen.push_back(p.port);
        off_thread |= std::this_thread::get_id() != me;
    });
    ASSERT_EQ(seen.size(), got.size());
    EXPECT_FALSE(off_thread);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    for (auto& l : ls) EXPECT_NE(std::find(seen.begin(), seen.end(), l->port()), seen.end());
    for (const auto& p : got) EXPECT_EQ(p.service, sc::service_name(p.port));
    EXPECT_TRUE(sc::scan_ports_full("127.0.0.1", {10, 9}).empty());
}

TEST(ScanPortsFull, ProgressCountsSettledPortsAndAStopEndsAfterTheBatch) {
    // Loopback refuses at once; the stop is asked at the first progress.
    std::atomic<bool> stop{false};
    std::vector<size_t> done;
    sc::scan_ports_full("127.0.0.1", {40001, 41000}, nullptr, &stop, [&](size_t n, size_t total) {
        EXPECT_EQ(total, 1000u);
        done.push_back(n);
        stop = true;
    });
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_LT(done.back(), 1000u);  // the later batches were never probed

    done.clear();
    std::atomic<bool> go{false};
    sc::scan_ports_full("127.0.0.1", {40001, 40300}, nullptr, &go,
                        [&](size_t n, size_t) { done.push_back(n); });
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), 300u);
}

#ifndef _WIN32
TEST(Scanner, ServiceNames) {
    EXPECT_EQ(sc::service_name(22), "ssh");
    EXPECT_EQ(sc::service_name(445), "microsoft-ds");
    EXPECT_EQ(sc::service_name(1000), "unknown");
}

// ---- Fake ping and arp --------------------------------------------------------

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
        out.push_back(text.substr(s, e - s));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Scanner, PingArgumentsAndExitStatus) {
    qvtest::TempDir tmp;
    const auto log = tmp / "args";
    qvtest::FakeProgram ping("ping", "echo \"$@\" >> '" + log.string() +
                                         "'\n[ \"$5\" = 10.55.0.9 ] && exit 0; exit 1\n");
    EXPECT_TRUE(sc::_ping_host("10.55.0.9"));
    EXPECT_FALSE(sc::_ping_host("10.55.0.8"));
    EXPECT_EQ(qvtest::read_file(log), "-c 1 -W 1 10.55.0.9\n-c 1 -W 1 10.55.0.8\n");
}

TEST(Scanner, ArpCacheIsReadWithoutStartingArp) {
    // An `arp` that would answer: it must never run (the table is read directly).
    qvtest::TempDir tmp;
    const auto log = tmp / "args";
    qvtest::FakeProgram arp("arp", "echo \"$@\" > '" + log.string() +
                                       "'\necho '  10.55.0.9   00-1a-2b-3c-4d-5e   dynamic'\n");
    for (const char* ip : {"10.55.0.9", "127.0.0.1", "not an address"})
        EXPECT_EQ(sc::_get_mac_from_arp_cache(ip), "N/A") << ip;
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(Scanner, PingSweepProbesOnlyUsableAddressesAndRefusesHugeBlocks) {
    // Nothing answers, so no host is described and nothing leaves the machine.
    qvtest::TempDir tmp;
    const auto log = tmp / "pinged";
    qvtest::FakeProgram ping("ping", "echo \"$5\" >> '" + log.string() + "'\nexit 1\n");
    struct Case {
        const char* network;
        const char* pinged;
    };
    const Case cases[] = {
        {"10.55.0.5/30", "10.55.0.5\n10.55.0.6\n"},
        {"10.55.0.9", "10.55.0.9\n"},
        {"10.55.0.0/15", ""},  // refused: larger than a /16
        {"not a network", ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(log);
        int calls = 0;
        const auto hosts = sc::scan_network_ping(c.network, [&](const sc::HostInfo&) { ++calls; });
        EXPECT_TRUE(hosts.empty());
        EXPECT_EQ(calls, 0);
        // Pool threads may finish in any order.
        EXPECT_EQ(sorted_lines(std::filesystem::exists(log) ? qvtest::read_file(log) : ""),
                  sorted_lines(c.pinged))
            << c.network;
    }
}

TEST(Scanner, StoppedPingSweepPingsNoFurtherAddress) {
    qvtest::TempDir tmp;
    const auto log = tmp / "pinged";
    qvtest::FakeProgram ping("ping", "echo \"$5\" >> '" + log.string() + "'\nexit 1\n");
    std::atomic<bool> stop{false};
    EXPECT_TRUE(sc::scan_network_ping("10.55.0.0/28", nullptr, 4, &stop).empty());
    EXPECT_EQ(sorted_lines(qvtest::read_file(log)).size(), 14u);  // running: every address
    std::filesystem::remove(log);
    stop = true;
    EXPECT_TRUE(sc::scan_network_ping("10.55.0.0/28", nullptr, 4, &stop).empty());
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(Scanner, PingSweepLatencyIsTheTimePingPrinted) {
    // The stand-in answers at once after printing a round trip of 3.25 ms:
    // the latency is that, never the time the process took.
    {
        qvtest::FakeProgram ping("ping",
                                 "sleep 0.3\n"
                                 "echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 "
                                 "time=3.25 ms'\n");
        const auto hosts = sc::scan_network_ping("127.0.0.1/32");
        ASSERT_EQ(hosts.size(), 1u);
        EXPECT_EQ(hosts[0].latency_ms, 3.2);
    }
    // A ping that answers without printing a time leaves the latency unknown.
    qvtest::FakeProgram mute("ping", "exit 0\n");
    const auto quiet = sc::scan_network_ping("127.0.0.1/32");
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].latency_ms, std::nullopt);
}

TEST(Scanner, ArpSweepWithoutTheFacilityIsThePingSweep) {
    qvtest::TempDir tmp;
    const auto log = tmp / "pinged";
    qvtest::FakeProgram ping("ping", "echo \"$5\" >> '" + log.string() + "'\nexit 1\n");
    const bool saved = sc::PACKET_DRIVER_AVAILABLE;
    sc::PACKET_DRIVER_AVAILABLE = false;
    EXPECT_TRUE(sc::scan_network_arp("10.55.0.9/32").empty());
    sc::PACKET_DRIVER_AVAILABLE = saved;
    EXPECT_EQ(qvtest::read_file(log), "10.55.0.9\n");
}
#endif

}  // namespace
