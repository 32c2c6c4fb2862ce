// The discovery engine against the lab segment (lab.sh); runs inside qv5-probe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/ipaddr.h"
#include "core/net/icmp_echo.h"
#include "core/net/socket.h"
#include "core/scanner.h"
#include "core/scanner/arp_sweep.h"
#include "core/scanner/history.h"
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
    {"10.55.1.70", "02:55:01:00:00:46", "", false, {}, "Host"},   // answers 1.5 s late
    {"10.55.1.100", "02:55:01:00:00:64", "", false, {}, "Host"},  // the router
};

// The ping sweep also finds the probe itself (no ARP entry for its own address).
const Expected kProbe = {"10.55.1.1", "N/A", "", false, {}, "Host"};

std::vector<Expected> live_within(uint32_t last_octet) {
    std::vector<Expected> out = {kProbe};
    for (const auto& e : kLive)
        if (uint32_t(std::atoi(e.ip + 8)) <= last_octet) out.push_back(e);
    return out;
}

void expect_hosts(std::vector<sc::HostInfo> got, const std::vector<Expected>& want, bool ping,
                  bool arp_echo = false) {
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
        EXPECT_EQ(h.vendor, e.cisco && sc::VENDOR_DB_AVAILABLE ? "Cisco Systems, Inc" : "");
        EXPECT_EQ(h.open_ports, e.ports);
        EXPECT_EQ(h.device_type, e.type);
        // After an ARP sweep the late host's echo waits on the kernel's own
        // ARP request (1.5 s) and then on its answer (1.5 s more): past the
        // echo's wait, so its latency may stay empty.
        if (!(arp_echo && e.ip == std::string("10.55.1.70"))) {
            EXPECT_EQ(h.latency_ms.has_value(), ping || arp_echo);
        }
        if ((ping || arp_echo) && h.latency_ms) {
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
    // As root an echo follows each ARP reply: the latency is its round trip.
    expect_hosts(hosts, kLive, false, true);
}

// "Detener" must end an ARP sweep within a second, in its send pass or its
// waits, and keep what it found so far; progress is reported meanwhile.
TEST_F(DiscoveryLab, ArpSweepStopsWithinASecondAndKeepsWhatItFound) {
    if (!sc::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not installed";
    for (const auto after : {std::chrono::milliseconds(50), std::chrono::milliseconds(1500)}) {
        std::atomic<bool> stop{false};
        std::atomic<int> progress_calls{0};
        std::promise<std::vector<sc::HostInfo>> result;
        auto done = result.get_future();
        std::thread sweep([&] {
            result.set_value(sc::scan_network_arp("10.55.1.0/24", nullptr, nullptr, &stop,
                                                  [&](size_t, size_t) { ++progress_calls; }));
        });
        std::this_thread::sleep_for(after);
        stop = true;
        const bool ended =
            done.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready;
        sweep.join();
        EXPECT_TRUE(ended) << "stopped after " << after.count() << " ms";
        if (after > std::chrono::seconds(1)) {
            EXPECT_GT(progress_calls.load(), 0);
        }
        for (const auto& h : done.get())
            EXPECT_TRUE(std::any_of(kLive.begin(), kLive.end(), [&](const Expected& e) {
                return h.ip == e.ip;
            })) << h.ip;
    }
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

TEST_F(DiscoveryLab, ArpSweepOfARoutedBlockFallsBackToPingAndSaysSo) {
    if (!sc::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not installed";
    // 10.55.2.0/24 lies behind qv5-rt: no host there hears an ARP request
    // sent on the probe's segment.
    Reports r;
    std::vector<std::string> notices;
    const auto hosts = sc::scan_network_arp("10.55.2.0/28", r.callback(),
                                            [&](const std::string& t) { notices.push_back(t); });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("10.55.2.0/28"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("router"), std::string::npos) << notices[0];
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].ip, "10.55.2.1");
    EXPECT_EQ(hosts[1].ip, "10.55.2.10");
    for (const auto& h : hosts) {
        EXPECT_TRUE(h.latency_ms.has_value()) << h.ip;  // the ping sweep ran
        EXPECT_EQ(h.mac, "N/A") << h.ip;                // a routed host's MAC is never seen here
    }
    EXPECT_EQ(r.hosts.size(), 2u);
}

// The ping sweep as an ordinary user: no `arp` in PATH and a resolver that
// never answers. Runs in a child that drops root; its hosts come back as
// "ip mac hostname" lines.
TEST_F(DiscoveryLab, PingSweepFindsMacsAsAnOrdinaryUserWithASilentResolver) {
    const char* ping = access("/usr/bin/ping", X_OK) == 0 ? "/usr/bin/ping" : "/bin/ping";
    if (access(ping, X_OK) != 0) GTEST_SKIP() << "no ping installed";
    qvtest::TempDir tmp;
    std::filesystem::permissions(tmp.path(), std::filesystem::perms(0755));
    const auto bin = tmp / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::permissions(bin, std::filesystem::perms(0755));
    // A copy anyone may run: it pings over the datagram sockets the lab
    // allows, whatever rights the system's own binary has.
    std::filesystem::copy_file(ping, bin / "ping");
    std::filesystem::permissions(bin / "ping", std::filesystem::perms(0755));
    const auto resolv = tmp / "resolv.conf";
    // 10.55.1.99 is on the segment but nobody holds it: queries go unanswered.
    qvtest::write_file(resolv, "nameserver 10.55.1.99\noptions timeout:5 attempts:2\n");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // The silent resolver for this child alone; without it the test
        // still checks the rest.
        if (unshare(CLONE_NEWNS) == 0 &&
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
            geteuid() == 0)
            _exit(3);
        setenv("PATH", bin.c_str(), 1);
        // The lab's group range admits every user: the sweep needs no ping.
        if (core::net::icmp::available_mode() != core::net::icmp::Mode::datagram) _exit(5);
        std::ostringstream out;
        for (const auto& h : sc::scan_network_ping("10.55.1.0/27"))
            out << h.ip << ' ' << h.mac << ' ' << (h.hostname.empty() ? "-" : h.hostname) << '\n';
        const std::string text = out.str();
        if (write(fds[1], text.data(), text.size()) != ssize_t(text.size())) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child status " << status << " (exit 5: no ICMP datagram socket for the user)";

    std::string want;
    for (const auto& e : live_within(31))
        want += std::string(e.ip) + ' ' + e.mac + ' ' + (*e.hostname ? e.hostname : "-") + '\n';
    EXPECT_EQ(text, want);
}

// A host whose link address is known and that answers 1.5 s late: every
// reply before the sweep's end counts. (Not yet resolved, it would answer
// the kernel's neighbour request late too and its echo a further 1.5 s on.)
TEST_F(DiscoveryLab, PingSweepHearsAHostThatAnswersLate) {
    ASSERT_EQ(std::system("ip neigh replace 10.55.1.70 lladdr 02:55:01:00:00:46 dev lan0 "
                          "nud permanent"),
              0);
    const auto hosts = sc::scan_network_ping("10.55.1.64/28");
    std::system("ip neigh del 10.55.1.70 dev lan0");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].ip, "10.55.1.70");
    EXPECT_EQ(hosts[0].mac, "02:55:01:00:00:46");
    ASSERT_TRUE(hosts[0].latency_ms.has_value());
    EXPECT_GE(*hosts[0].latency_ms, 1400.0);  // the echo's own round trip
}

// With no echo socket to be had (the group range admits nobody, no root),
// the sweep runs the system's ping, once per address. The `ping` here is a
// stand-in that logs each run and answers for two lab hosts.
TEST_F(DiscoveryLab, PingSweepWithoutEchoSocketRunsThePingCommand) {
    qvtest::TempDir tmp;
    std::filesystem::permissions(tmp.path(), std::filesystem::perms(0777));
    const auto log = tmp / "runs.log";
    qvtest::write_file(tmp / "ping", "#!/bin/sh\necho \"$*\" >> " + log.string() +
                                         "\ncase \"$*\" in *10.55.1.10|*10.55.1.20) echo 'time=0.5 "
                                         "ms'; exit 0;; esac\nexit 1\n");
    std::filesystem::permissions(tmp / "ping", std::filesystem::perms(0755));
    std::string range;
    std::getline(std::ifstream("/proc/sys/net/ipv4/ping_group_range"), range);
    ASSERT_EQ(std::system("sysctl -qw net.ipv4.ping_group_range='1 0'"), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
            geteuid() == 0)
            _exit(3);
        if (core::net::icmp::available_mode()) _exit(5);
        setenv("PATH", tmp.path().c_str(), 1);
        const auto hosts = sc::scan_network_ping("10.55.1.0/27");
        const bool ok = hosts.size() == 2 && hosts[0].ip == "10.55.1.10" &&
                        hosts[1].ip == "10.55.1.20" && hosts[0].latency_ms && hosts[1].latency_ms;
        if (!ok)
            for (const auto& h : hosts) std::fprintf(stderr, "found %s\n", h.ip.c_str());
        _exit(ok ? 0 : 6);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::system(("sysctl -qw net.ipv4.ping_group_range='" + range + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "3: could not drop root, 5: an echo socket after all, 6: other hosts found";
    std::ifstream runs(log);
    int lines = 0;
    for (std::string line; std::getline(runs, line);) ++lines;
    EXPECT_EQ(lines, 30);  // one run per usable address of the /27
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
    EXPECT_EQ(sc::_get_mac_from_arp_cache("10.55.1.1"), "N/A");  // our own address
    EXPECT_FALSE(sc::_ping_host("10.55.1.60"));
    EXPECT_EQ(sc::_get_mac_from_arp_cache("10.55.1.61"), "N/A");
    EXPECT_EQ(sc::_resolve_hostname("10.55.1.20"), "lab-web");
    EXPECT_EQ(sc::_resolve_hostname("10.55.1.40"), "");
}

// The names of a sweep are looked up side by side: with a resolver that
// never answers, every host's look-up is asked while the first is still
// waiting (a silent resolver then costs one limit, not one per host). The
// resolver here is a UDP socket on the probe's own nameserver address that
// logs the addresses asked for and answers nothing. Kept last: its silent
// look-ups stay pending a while after it.
TEST_F(DiscoveryLab, SweepNamesAreLookedUpSideBySide) {
    const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(dns, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(dns);
        GTEST_SKIP() << "port 53 of the probe is taken";
    }
    // The whole /27 is local on loopback: 30 hosts, none named in the hosts file.
    ASSERT_EQ(std::system("ip addr add 10.55.201.1/27 dev lo"), 0);
    std::atomic<bool> done{false};
    std::set<std::string> asked_in_first_limit;
    std::thread resolver([&] {
        std::optional<std::chrono::steady_clock::time_point> first;
        unsigned char q[512];
        while (!done) {
            pollfd p{dns, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(dns, q, sizeof q, 0);
            const auto now = std::chrono::steady_clock::now();
            if (n <= 12) continue;
            if (!first) first = now;
            if (now - *first >= core::net::kLookupLimit) continue;
            // The question's first label: the address's last part, reversed.
            const size_t len = q[12];
            if (13 + len <= size_t(n))
                asked_in_first_limit.insert(std::string(reinterpret_cast<char*>(q) + 13, len));
        }
    });
    const auto hosts = sc::scan_network_ping("10.55.201.0/27");
    done = true;
    resolver.join();
    close(dns);
    std::system("ip addr del 10.55.201.1/27 dev lo");
    ASSERT_EQ(hosts.size(), 30u);
    for (const auto& h : hosts) EXPECT_EQ(h.hostname, "") << h.ip;
    // Each host asked before the first look-up's limit ran out.
    EXPECT_EQ(asked_in_first_limit.size(), 30u);
}

// Two sweeps of the lab with a host added, one gone and one whose MAC changed
// in between: the history says so, and says it again after a reload.
TEST_F(DiscoveryLab, SecondSweepShowsNewGoneAndChangedMacHosts) {
    if (!sc::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not installed";
    const auto sweep = [] {
        std::vector<sc::SweptHost> out;
        for (const auto& h : sc::scan_network_arp("10.55.1.0/24"))
            out.push_back({h.ip, h.mac, h.hostname, h.vendor});
        return out;
    };
    qvtest::TempDir dir;
    const sc::SweepHistory store(dir.path().string());
    ASSERT_EQ(store.record("10.55.1.0/24", sweep(), 1000), "");

    // The lab changes: win-desk leaves, lab-web takes a second address, and
    // another card answers for 10.55.1.40. Put back whatever happens.
    struct Restore {
        ~Restore() {
            (void)std::system("ip -n qv5-win link set lan0 up");
            (void)std::system("ip -n qv5-web addr del 10.55.1.21/24 dev lan0 2>/dev/null");
            (void)std::system(
                "ip -n qv5-nix link set lan0 down; "
                "ip -n qv5-nix link set lan0 address 02:55:01:00:00:28; "
                "ip -n qv5-nix link set lan0 up");
            // The probe's own cache forgets the MAC it learnt meanwhile.
            (void)std::system("ip neigh flush to 10.55.1.40; ip neigh flush to 10.55.1.21");
        }
    } restore;
    for (const char* cmd :
         {"ip -n qv5-win link set lan0 down", "ip -n qv5-web addr add 10.55.1.21/24 dev lan0",
          "ip -n qv5-nix link set lan0 down",
          "ip -n qv5-nix link set lan0 address 02:55:01:00:00:99",
          "ip -n qv5-nix link set lan0 up"})
        ASSERT_EQ(std::system(cmd), 0) << cmd;

    const auto previous = sc::SweepHistory(dir.path().string()).load("10.55.1.0/24");
    const auto now = sweep();
    std::map<std::string, sc::HostDiff> by_ip;
    for (const auto& d : sc::diff_sweeps(previous.last_sweep, now)) by_ip[d.host.ip] = d;
    EXPECT_EQ(by_ip["10.55.1.21"].change, sc::HostChange::added);
    EXPECT_EQ(by_ip["10.55.1.30"].change, sc::HostChange::gone);
    EXPECT_EQ(by_ip["10.55.1.40"].change, sc::HostChange::mac_changed);
    EXPECT_EQ(by_ip["10.55.1.40"].previous_mac, "02:55:01:00:00:28");
    EXPECT_EQ(by_ip["10.55.1.40"].host.mac, "02:55:01:00:00:99");
    EXPECT_EQ(by_ip["10.55.1.10"].change, sc::HostChange::same);

    ASSERT_EQ(store.record("10.55.1.0/24", now, 2000), "");
    // As after a restart: first and last seen, and the MAC it had before.
    const auto history = sc::SweepHistory(dir.path().string()).load("10.55.1.0/24");
    std::map<std::string, sc::HostHistory> seen;
    for (const auto& h : history.hosts) seen[h.last.ip] = h;
    EXPECT_EQ(seen["10.55.1.30"].last_seen, 1000);
    EXPECT_EQ(seen["10.55.1.21"].first_seen, 2000);
    EXPECT_EQ(seen["10.55.1.10"].first_seen, 1000);
    EXPECT_EQ(seen["10.55.1.10"].last_seen, 2000);
    EXPECT_EQ(seen["10.55.1.40"].previous_macs, (std::vector<std::string>{"02:55:01:00:00:28"}));
}

}  // namespace
