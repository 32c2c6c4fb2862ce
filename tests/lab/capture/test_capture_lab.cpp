// The capture engine and the promiscuous detector on the macvlan lab
// (capture/lab.sh). Runs inside namespace qv7probe; traffic comes from qv7src.
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/process.h"
#include "core/capture.h"
#include "core/capture/capture_sys.h"
#include "core/capture/frame_send.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
namespace cap = core::capture;

namespace {

const char* const kProbeIf = "qv7mp";
const std::string kProbeIp = "10.77.1.10", kNormIp = "10.77.1.20", kPromIp = "10.77.1.30",
                  kSrcIp = "10.77.1.40";

std::string mac_text(const std::array<uint8_t, 6>& m) {
    char out[18];
    std::snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return out;
}

std::string probe_mac() {
    return mac_text(*cap::sys::interface_mac(kProbeIf));
}

std::string source_mac() {
    auto r = core::proc::run(
        {"ip", "netns", "exec", "qv7src", "cat", "/sys/class/net/qv7ms/address"}, 5s);
    std::string mac = r.out;
    while (!mac.empty() && (mac.back() == '\n' || mac.back() == '\r')) mac.pop_back();
    return mac;
}

// Sends the given kinds of frame from the source host to the probe.
void send(std::vector<std::string> kinds) {
    std::vector<std::string> argv = {"ip",    "netns",     "exec", "qv7src", QV7_SEND,
                                     "qv7ms", probe_mac(), kSrcIp, kProbeIp};
    argv.insert(argv.end(), kinds.begin(), kinds.end());
    auto r = core::proc::run(argv, 10s);
    ASSERT_TRUE(r.ok()) << r.err << r.error;
}

// Collects what an engine reports.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<cap::CaptureRecord> records;

    cap::Callback callback() {
        return [this](const cap::CaptureRecord& r) {
            std::lock_guard lock(mutex);
            records.push_back(r);
            changed.notify_all();
        };
    }
    std::vector<cap::PacketInfo> packets(const std::string& from_ip = "") {
        std::lock_guard lock(mutex);
        std::vector<cap::PacketInfo> out;
        for (const auto& r : records)
            if (auto* p = std::get_if<cap::PacketInfo>(&r))
                if (from_ip.empty() || p->src_ip == from_ip) out.push_back(*p);
        return out;
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return records.size();
    }
    template <typename Pred>
    bool wait(Pred done, std::chrono::milliseconds limit = 5s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
};

bool wait_finished(const cap::PacketCapture& e, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!e.finished() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return e.finished();
}

// What a tool printed; a tool that fails fails the test.
std::string tool_output(const std::vector<std::string>& argv) {
    auto r = core::proc::run(argv, 30s);
    EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.error << r.err;
    return r.out;
}

long long lines_in(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class CaptureLab : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qvtest::running_as_root()) GTEST_SKIP() << "needs root for the capture lab";
        if (if_nametoindex(kProbeIf) == 0)
            GTEST_SKIP() << "not inside the capture lab (namespace qv7probe)";
        if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap cannot be loaded";
        src_mac = source_mac();
        ASSERT_EQ(src_mac.size(), 17u);
    }
    void TearDown() override { cap::PACKET_DRIVER_AVAILABLE = saved; }

    const bool saved = cap::PACKET_DRIVER_AVAILABLE;
    std::string src_mac;
};

TEST_F(CaptureLab, DriverPathRecordsAndCounters) {
    Collector got;
    cap::PacketCapture engine(kProbeIf, "ether src " + src_mac, got.callback());
    engine.start();
    std::this_thread::sleep_for(500ms);
    send({"tcp-sa", "udp", "echo", "icmp3", "icmp4", "icmp5", "icmp11", "igmp", "arp", "udp6"});
    ASSERT_TRUE(got.wait([&] { return got.size() >= 10; })) << got.size();
    auto p = got.packets();
    ASSERT_EQ(p.size(), 10u);
    struct Want {
        const char* proto;
        int sport, dport;
        std::string info;
        bool ip6;
    };
    const Want want[] = {{"TCP", 40000, 80, "Flags=SA", false},
                         {"UDP", 5000, 6000, "", false},
                         {"ICMP", 0, 0, "Echo Request", false},
                         {"ICMP", 0, 0, "Unreachable", false},
                         {"ICMP", 0, 0, "Source Quench", false},
                         {"ICMP", 0, 0, "type=5", false},
                         {"ICMP", 0, 0, "TTL Exceeded", false},
                         {"IP", 0, 0, "", false},
                         {"ARP", 0, 0, "¿Quién tiene " + kProbeIp + "? Dile a " + kSrcIp, false},
                         {"UDP", 5353, 5354, "", true}};
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].proto, want[i].proto);
        EXPECT_EQ(p[i].src_port, want[i].sport);
        EXPECT_EQ(p[i].dst_port, want[i].dport);
        EXPECT_EQ(p[i].info, want[i].info);
        EXPECT_EQ(p[i].src_ip, want[i].ip6 ? "fe80::40" : kSrcIp);
        EXPECT_EQ(p[i].dst_ip, want[i].ip6 ? "fe80::10" : kProbeIp);
        EXPECT_EQ(p[i].src_mac, src_mac);
        EXPECT_EQ(p[i].dst_mac, probe_mac());
        EXPECT_EQ(p[i].raw.size(), 64u);
        EXPECT_EQ(p[i].raw.substr(0, 12),
                  probe_mac().erase(14, 1).erase(11, 1).erase(8, 1).erase(5, 1).erase(2, 1));
    }
    EXPECT_EQ(p[0].length, 54);  // 14 + 20 + 20, as sent (the capture sees no padding)
    cap::Stats want_stats = {{"total", 10}, {"TCP", 1}, {"UDP", 2},        {"ICMP", 5},
                             {"IP", 1},     {"ARP", 1}, {"icmp_errors", 2}};
    EXPECT_EQ(engine.get_stats(), want_stats);

    auto t0 = std::chrono::steady_clock::now();
    engine.stop();
    EXPECT_TRUE(wait_finished(engine, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // broken out, not waiting for a frame
    send({"udp", "tcp-sa"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(engine.get_stats(), want_stats);
}

// IPv6 (ICMPv6 echo, TCP, UDP), ARP request and reply, and a VLAN-tagged
// datagram as rows; then the capture's file read back gives the same rows and
// counters, and tcpdump counts the same frames in it.
TEST_F(CaptureLab, NewKindsDecodeAndTheFileReadsBackAsCaptured) {
    qvtest::TempDir dir;
    const std::string file = (dir / "lab.pcap").string();
    Collector got;
    cap::PacketCapture engine(kProbeIf, "ether src " + src_mac, got.callback());
    engine.set_output(file);
    engine.start();
    std::this_thread::sleep_for(500ms);
    const std::vector<std::string> kinds = {"echo6",    "tcp6",   "udp6", "arp",  "arp-reply",
                                            "vlan-udp", "tcp-sa", "udp",  "echo", "icmp11"};
    send(kinds);
    ASSERT_TRUE(got.wait([&] { return got.size() >= kinds.size(); })) << got.size();
    engine.stop();
    ASSERT_TRUE(wait_finished(engine, 2s));
    const auto p = got.packets();
    ASSERT_EQ(p.size(), kinds.size());
    struct Want {
        const char* proto;
        const char* src;
        const char* dst;
        int sport, dport;
    };
    const Want want[] = {{"ICMPv6", "fe80::40", "fe80::10", 0, 0},
                         {"TCP", "fe80::40", "fe80::10", 40006, 443},
                         {"UDP", "fe80::40", "fe80::10", 5353, 5354},
                         {"ARP", "10.77.1.40", "10.77.1.10", 0, 0},
                         {"ARP", "10.77.1.40", "10.77.1.10", 0, 0},
                         {"UDP", "10.77.1.40", "10.77.1.10", 5003, 6003}};
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(kinds[i]);
        EXPECT_EQ(p[i].proto, want[i].proto);
        EXPECT_EQ(p[i].src_ip, want[i].src);
        EXPECT_EQ(p[i].dst_ip, want[i].dst);
        EXPECT_EQ(p[i].src_port, want[i].sport);
        EXPECT_EQ(p[i].dst_port, want[i].dport);
    }
    EXPECT_EQ(p[3].info, "¿Quién tiene " + kProbeIp + "? Dile a " + kSrcIp);
    EXPECT_EQ(p[4].info.rfind(kSrcIp + " está en ", 0), 0u) << p[4].info;

    Collector back;
    const auto read = cap::read_capture_file(file, "", back.callback());
    EXPECT_FALSE(read.error) << *read.error;
    EXPECT_EQ(read.stats, engine.get_stats());
    EXPECT_EQ(back.packets(), p);
    EXPECT_EQ(lines_in(tool_output({"tcpdump", "-nn", "-r", file})), engine.get_stats()["total"]);
}

// With no interface named, the capture sees both of the probe's links at
// once and names the one each frame came in on; a pcapng file keeps each
// frame's interface by name for tshark, and tcpdump and our own reader read
// it whole.
TEST_F(CaptureLab, EveryInterfaceAtOnceNamesEachFramesInterface) {
    qvtest::TempDir dir;
    const std::string file = (dir / "todas.pcapng").string();
    Collector got;
    cap::PacketCapture engine(std::nullopt, "udp and dst port 6000", got.callback());
    engine.set_output(file);
    engine.start();
    std::this_thread::sleep_for(500ms);
    send({"udp"});
    auto second_mac = core::proc::run({"cat", "/sys/class/net/qv7p2/address"}, 5s).out;
    while (!second_mac.empty() && second_mac.back() == '\n') second_mac.pop_back();
    auto r = core::proc::run({"ip", "netns", "exec", "qv7src", QV7_SEND, "qv7s2", second_mac,
                              "10.77.2.40", "10.77.2.10", "udp"},
                             10s);
    ASSERT_TRUE(r.ok()) << r.err << r.error;
    ASSERT_TRUE(got.wait([&] { return got.packets().size() >= 2; })) << got.size();
    engine.stop();
    ASSERT_TRUE(wait_finished(engine, 2s));
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& p : got.packets()) seen.insert({p.iface, p.src_ip});
    EXPECT_TRUE(seen.count({kProbeIf, kSrcIp})) << seen.size();
    EXPECT_TRUE(seen.count({"qv7p2", "10.77.2.40"})) << seen.size();

    const long long total = engine.get_stats()["total"];
    EXPECT_EQ(engine.saved_frames(), uint64_t(total));
    const std::string tshark = tool_output(
        {"tshark", "-r", file, "-T", "fields", "-e", "frame.interface_name", "-e", "ip.src"});
    EXPECT_NE(tshark.find(std::string(kProbeIf) + "\t" + kSrcIp + "\n"), std::string::npos)
        << tshark;
    EXPECT_NE(tshark.find("qv7p2\t10.77.2.40\n"), std::string::npos) << tshark;
    const std::string capinfos = tool_output({"capinfos", "-t", "-I", file});
    EXPECT_NE(capinfos.find("pcapng"), std::string::npos) << capinfos;
    EXPECT_NE(capinfos.find("Number of interfaces in file: 2"), std::string::npos) << capinfos;
    EXPECT_EQ(lines_in(tool_output({"tcpdump", "-nn", "-r", file})), total);
    Collector back;
    const auto read = cap::read_capture_file(file, "", back.callback());
    EXPECT_FALSE(read.error) << *read.error;
    EXPECT_EQ(read.stats, engine.get_stats());
    EXPECT_EQ(back.packets(), got.packets());
}

// The raw path hears what this machine sends as well as what it receives,
// and its file holds both as raw IP.
TEST_F(CaptureLab, RawPathHearsBothDirections) {
    cap::PACKET_DRIVER_AVAILABLE = false;
    qvtest::TempDir dir;
    const std::string file = (dir / "raw.pcap").string();
    Collector got;
    cap::PacketCapture engine(std::nullopt, "", got.callback());
    engine.set_output(file);
    engine.start();
    std::this_thread::sleep_for(300ms);
    auto ping = core::proc::run({"ping", "-n", "-c", "2", "-W", "1", "-i", "0.2", kSrcIp}, 10s);
    ASSERT_TRUE(ping.ok()) << ping.error << ping.out;
    const auto echo_from = [&](const std::string& ip, const std::string& info) {
        for (const auto& p : got.packets(ip))
            if (p.info == info) return true;
        return false;
    };
    EXPECT_TRUE(got.wait([&] {
        return echo_from(kProbeIp, "Echo Request") && echo_from(kSrcIp, "Echo Reply");
    })) << got.size();
    engine.stop();
    ASSERT_TRUE(wait_finished(engine, 2s));
    cap::PACKET_DRIVER_AVAILABLE = saved;
    const std::string tcpdump = tool_output({"tcpdump", "-nn", "-r", file, "icmp"});
    EXPECT_NE(tcpdump.find(kProbeIp + " > " + kSrcIp + ": ICMP echo request"), std::string::npos)
        << tcpdump;
    EXPECT_NE(tcpdump.find(kSrcIp + " > " + kProbeIp + ": ICMP echo reply"), std::string::npos)
        << tcpdump;
}

TEST_F(CaptureLab, FilterNarrowsAndBadFilterEndsInOneNotice) {
    Collector got;
    {
        cap::PacketCapture engine(kProbeIf, "udp and ether src " + src_mac, got.callback());
        engine.start();
        std::this_thread::sleep_for(500ms);
        send({"tcp-sa", "udp", "echo", "arp", "udp"});
        ASSERT_TRUE(got.wait([&] { return got.size() >= 2; }));
        std::this_thread::sleep_for(300ms);
        auto p = got.packets();
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[0].proto, "UDP");
        EXPECT_EQ(p[1].proto, "UDP");
        EXPECT_EQ(engine.get_stats(), (cap::Stats{{"total", 2}, {"UDP", 2}}));
    }
    Collector bad;
    cap::PacketCapture engine(kProbeIf, "this is (not a filter", bad.callback());
    engine.start();
    ASSERT_TRUE(wait_finished(engine, 3s));
    ASSERT_EQ(bad.size(), 1u);
    auto* notice = std::get_if<cap::ErrorNotice>(&bad.records[0]);
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->error.empty());
    EXPECT_TRUE(engine.running());  // an ended capture is not started again
    engine.start();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(bad.size(), 1u);

    Collector missing;
    cap::PacketCapture nowhere("qv7nosuch", "", missing.callback());
    nowhere.start();
    ASSERT_TRUE(wait_finished(nowhere, 3s));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cap::ErrorNotice>(missing.records[0]));
}

TEST_F(CaptureLab, RawPathRecordsAndStop) {
    cap::PACKET_DRIVER_AVAILABLE = false;
    Collector got;
    cap::PacketCapture engine(std::nullopt, "", got.callback());
    engine.start();
    std::this_thread::sleep_for(300ms);
    send({"igmp", "tcp-opt", "long-total", "bad-ihl", "icmp4", "icmp11"});
    ASSERT_TRUE(got.wait([&] { return got.packets(kSrcIp).size() >= 5; }));
    auto p = got.packets(kSrcIp);
    ASSERT_EQ(p.size(), 5u);  // the bad header is a parse error, not a record
    EXPECT_EQ(p[0].proto, "2");
    EXPECT_EQ(p[0].length, 28);
    EXPECT_EQ(p[1].proto, "TCP");  // header of 24 bytes: ports after the options
    EXPECT_EQ(p[1].src_port, 1111);
    EXPECT_EQ(p[1].dst_port, 2222);
    EXPECT_EQ(p[2].proto, "UDP");  // the length field, not the bytes received
    EXPECT_EQ(p[2].length, 1000);
    EXPECT_EQ(p[2].src_port, 5001);
    EXPECT_EQ(p[3].info, "type=4");
    EXPECT_EQ(p[4].info, "TTL Exceeded");
    for (const auto& r : p) {
        EXPECT_EQ(r.src_mac, "");
        EXPECT_EQ(r.dst_mac, "");
        EXPECT_EQ(r.raw.substr(0, 2), r.proto == "TCP" ? "46" : "45");
        EXPECT_LE(r.raw.size(), 64u);
    }
    auto stats = engine.get_stats();
    EXPECT_GE(stats["parse_errors"], 1);
    EXPECT_GE(stats["2"], 1);
    EXPECT_GE(stats["icmp_errors"], 1);

    auto t0 = std::chrono::steady_clock::now();
    engine.stop();
    EXPECT_TRUE(wait_finished(engine, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    auto after = engine.get_stats();
    size_t seen = got.size();
    send({"udp", "udp"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(got.size(), seen);
    EXPECT_EQ(engine.get_stats(), after);
}

TEST_F(CaptureLab, StartTwiceMakesOneThread) {
    for (bool driver : {true, false}) {
        cap::PACKET_DRIVER_AVAILABLE = driver;
        Collector got;
        cap::PacketCapture engine(kProbeIf, "", got.callback());
        size_t before = thread_count();
        engine.start();
        engine.start();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(thread_count(), before + 1) << driver;
        engine.stop();
        EXPECT_TRUE(wait_finished(engine, 2s));
    }
}

struct Events {
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::string, cap::EventExtra>> list;
    cap::EventCallback callback() {
        return [this](const std::string& e, const std::string& ip, const cap::EventExtra& x) {
            std::lock_guard lock(mutex);
            list.emplace_back(e, ip, x);
        };
    }
    int count(const std::string& event, const std::string& ip = "") {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto& [e, a, x] : list)
            if (e == event && (ip.empty() || a == ip)) ++n;
        return n;
    }
};

TEST_F(CaptureLab, DetectorFindsThePromiscuousHostOnly) {
    Events ev;
    auto suspects = cap::detect_promiscuous_hosts({kNormIp, kPromIp}, 1.0, kProbeIf, ev.callback());
    EXPECT_EQ(suspects, std::vector<std::string>{kPromIp});
    EXPECT_EQ(ev.count("probe"), 2);
    EXPECT_GE(ev.count("icmp", kPromIp), 1);
    EXPECT_EQ(ev.count("icmp", kNormIp), 0);
    EXPECT_EQ(ev.count("error"), 0);
    std::lock_guard lock(ev.mutex);
    for (auto& [e, ip, x] : ev.list)
        if (e == "icmp") {
            EXPECT_EQ(std::get<int>(x), 0);  // an echo reply to our probe
        }
}

TEST_F(CaptureLab, AnswerFromAnUnprobedAddress) {
    Events ev;
    std::thread router([&] {
        std::this_thread::sleep_for(600ms);
        send({"icmp3", "icmp11"});
    });
    auto suspects = cap::detect_promiscuous_hosts({kNormIp}, 1.5, kProbeIf, ev.callback());
    router.join();
    EXPECT_TRUE(suspects.empty());
    EXPECT_EQ(ev.count("icmp", kSrcIp), 2);
}

TEST_F(CaptureLab, EmptyListProbesNothing) {
    Events ev;
    auto t0 = std::chrono::steady_clock::now();
    auto suspects = cap::detect_promiscuous_hosts({}, 0.5, kProbeIf, ev.callback());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(suspects.empty());
    EXPECT_EQ(ev.count("probe"), 0);
    EXPECT_GE(took, 750ms);
    EXPECT_LT(took, 4s);
}

// The default choice ("(automático)"): the interface whose network holds the
// block sends the frames, by the facility or by a packet socket. Only the
// promiscuous host answers; the ordinary host and the probe's own address,
// which lies in the block, are never accused, and the own address is not probed.
TEST_F(CaptureLab, DefaultChoiceAccusesOnlyThePromiscuousHost) {
    const auto targets = cap::promisc_targets("10.77.1.0/27");  // .1 to .30
    ASSERT_TRUE(targets);
    for (bool driver : {true, false}) {
        SCOPED_TRACE(driver ? "facility" : "packet socket");
        cap::PACKET_DRIVER_AVAILABLE = driver;
        Events ev;
        auto suspects = cap::detect_promiscuous_hosts(*targets, 1.0, std::nullopt, ev.callback());
        EXPECT_EQ(suspects, std::vector<std::string>{kPromIp});
        EXPECT_EQ(ev.count("error"), 0);
        EXPECT_EQ(ev.count("probe"), 29);
        EXPECT_EQ(ev.count("probe", kProbeIp), 0);
        EXPECT_EQ(ev.count("probe", kNormIp), 1);
        EXPECT_EQ(ev.count("icmp", kNormIp), 0);
        ASSERT_EQ(ev.count("start", kProbeIp), 1);
        std::lock_guard lock(ev.mutex);
        EXPECT_EQ(std::get<0>(ev.list.front()), "start");
        EXPECT_EQ(std::get<std::string>(std::get<2>(ev.list.front())), kProbeIf);
    }
}

// A block that no local interface holds: frames would not pass a router, so
// nothing is probed and the detection ends with its reason.
TEST_F(CaptureLab, BlockOffTheSegmentProbesNothing) {
    Events ev;
    auto suspects = cap::detect_promiscuous_hosts({"10.77.9.20", "10.77.9.30"}, 1.0, std::nullopt,
                                                  ev.callback());
    EXPECT_TRUE(suspects.empty());
    EXPECT_EQ(ev.count("probe"), 0);
    EXPECT_EQ(ev.count("error", "0.0.0.0"), 1);
}

}  // namespace

namespace {

// Run without CAP_NET_RAW (ctest: lab_capture_norights): the refusals the
// user sees when the program lacks administrator rights.
class NoRights : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("QV7_NO_RAW")) GTEST_SKIP() << "run by lab_capture_norights only";
    }
    void TearDown() override { cap::PACKET_DRIVER_AVAILABLE = saved; }
    const bool saved = cap::PACKET_DRIVER_AVAILABLE;
};

TEST_F(NoRights, CaptureEndsInOneNotice) {
    for (bool driver : {false, true}) {
        if (driver && !saved) continue;
        cap::PACKET_DRIVER_AVAILABLE = driver;
        Collector got;
        cap::PacketCapture engine(std::nullopt, "", got.callback());
        engine.start();
        ASSERT_TRUE(wait_finished(engine, 3s));
        ASSERT_EQ(got.size(), 1u);
        auto* notice = std::get_if<cap::ErrorNotice>(&got.records[0]);
        ASSERT_NE(notice, nullptr);
        if (!driver) {
            EXPECT_EQ(notice->error, cap::RAW_NEEDS_ADMIN);
        } else {
            EXPECT_FALSE(notice->error.empty());
        }
    }
}

// No frame can be sent: the detection ends at once with the reason, probes
// nobody and accuses nobody, whichever interface choice and facility.
TEST_F(NoRights, DetectorEndsAtOnceAndAccusesNobody) {
    if (if_nametoindex(kProbeIf) == 0) GTEST_SKIP() << "not inside the capture lab";
    for (bool driver : {true, false}) {
        if (driver && !saved) continue;
        cap::PACKET_DRIVER_AVAILABLE = driver;
        for (const auto& iface :
             {std::optional<std::string>{}, std::optional<std::string>{kProbeIf}}) {
            SCOPED_TRACE(std::string(driver ? "facility, " : "packet socket, ") +
                         iface.value_or("(automático)"));
            Events ev;
            auto suspects = cap::detect_promiscuous_hosts({kNormIp, kPromIp, kProbeIp}, 5, iface,
                                                          ev.callback());
            EXPECT_TRUE(suspects.empty());
            std::lock_guard lock(ev.mutex);
            ASSERT_EQ(ev.list.size(), 1u);  // no start, no probe: the reason alone
            auto& [e, ip, x] = ev.list[0];
            EXPECT_EQ(e, "error");
            EXPECT_EQ(ip, "0.0.0.0");
            EXPECT_EQ(std::get<std::string>(x), cap::sys::FRAMES_NEEDED);
        }
    }
}

}  // namespace
