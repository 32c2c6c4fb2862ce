// The capture engine on the loopback interface: restarts, a filter the
// facility refuses, the refusal without raw rights, and the capture file it
// keeps; and the capture file reader on fixture files. Only 127.0.0.1 is
// sent to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/ipaddr.h"
#include "core/base/process.h"
#include "core/capture.h"
#include "core/capture/dump_file.h"
#include "core/net/socket.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace cap = core::capture;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kPort = 47931;  // a port nothing on the machine listens on
constexpr const char* kChildEnv = "QV_CAPTURE_WITHOUT_RAW";

struct Collector {
    std::mutex mutex;
    std::vector<cap::CaptureRecord> records;

    cap::Callback callback() {
        return [this](const cap::CaptureRecord& r) {
            std::lock_guard lock(mutex);
            records.push_back(r);
        };
    }
    std::vector<cap::CaptureRecord> snapshot() {
        std::lock_guard lock(mutex);
        return records;
    }
    bool saw_probe() {
        std::lock_guard lock(mutex);
        for (const auto& r : records)
            if (auto* p = std::get_if<cap::PacketInfo>(&r); p && p->dst_port == kPort) return true;
        return false;
    }
};

bool wait_finished(const cap::PacketCapture& e) {
    for (int i = 0; i < 500 && !e.finished(); ++i) std::this_thread::sleep_for(10ms);
    return e.finished();
}

// Sends datagrams to 127.0.0.1:kPort until the capture reports one.
bool probe_seen(Collector& got) {
    auto s = core::net::open_datagram();
    if (!s) return false;
    const uint32_t loopback = *core::ip::parse_ipv4("127.0.0.1");
    const uint8_t payload[] = {'q', 'v'};
    for (int i = 0; i < 100; ++i) {
        (void)core::net::send_to(*s, payload, loopback, kPort);
        std::this_thread::sleep_for(50ms);
        if (got.saw_probe()) return true;
    }
    return false;
}

// Sends `n` more datagrams to 127.0.0.1:kPort.
void send_probes(int n) {
    auto s = core::net::open_datagram();
    ASSERT_TRUE(bool(s));
    const uint32_t loopback = *core::ip::parse_ipv4("127.0.0.1");
    const uint8_t payload[] = {'q', 'v', '7'};
    for (int i = 0; i < n; ++i) {
        (void)core::net::send_to(*s, payload, loopback, kPort);
        // Paced: the raw path's socket holds a burst only so far.
        if (i % 20 == 19) std::this_thread::sleep_for(2ms);
    }
}

std::vector<cap::PacketInfo> rows_of(const std::vector<cap::CaptureRecord>& records) {
    std::vector<cap::PacketInfo> out;
    for (const auto& r : records)
        if (auto* p = std::get_if<cap::PacketInfo>(&r)) out.push_back(*p);
    return out;
}

long long stat(const cap::Stats& s, const char* key) {
    auto it = s.find(key);
    return it == s.end() ? 0 : it->second;
}

std::string fixture(const std::string& name) {
    return std::string(QV_SOURCE_DIR) + "/tests/fuzz/seeds/capture_file/" + name;
}

// Both capture paths where this machine has them: the facility, and the raw socket.
std::vector<bool> paths() {
    std::vector<bool> out;
    if (cap::PACKET_DRIVER_AVAILABLE) out.push_back(true);
    out.push_back(false);
    return out;
}

class CaptureEngine : public ::testing::Test {
  protected:
    void TearDown() override { cap::PACKET_DRIVER_AVAILABLE = saved_; }
    const bool saved_ = cap::PACKET_DRIVER_AVAILABLE;
};

TEST_F(CaptureEngine, StartsAgainAfterStop) {
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
    for (bool driver : paths()) {
        SCOPED_TRACE(driver ? "facility" : "raw socket");
        cap::PACKET_DRIVER_AVAILABLE = driver;
        Collector got;
        cap::PacketCapture engine("lo", "udp port " + std::to_string(kPort), got.callback());
        engine.start();
        ASSERT_TRUE(probe_seen(got));
        engine.stop();
        ASSERT_TRUE(wait_finished(engine));

        engine.start();
        EXPECT_TRUE(engine.running());
        EXPECT_FALSE(engine.finished());
        EXPECT_TRUE(engine.get_stats().empty());  // a new capture counts from zero
        {
            std::lock_guard lock(got.mutex);
            got.records.clear();
        }
        ASSERT_TRUE(probe_seen(got));
        EXPECT_GE(engine.get_stats()["UDP"], 1);
        engine.stop();
        ASSERT_TRUE(wait_finished(engine));
        for (const auto& r : got.snapshot())
            EXPECT_FALSE(std::holds_alternative<cap::ErrorNotice>(r));
    }
}

TEST_F(CaptureEngine, InvalidFilterIsNamedInSpanishWithTheReason) {
    if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    if (!qvtest::running_as_root()) GTEST_SKIP() << "opening lo for capture needs root";
    for (const char* filter : {"this is no filter", "tcp port 99999", "udp and ("}) {
        SCOPED_TRACE(filter);
        Collector got;
        cap::PacketCapture engine("lo", filter, got.callback());
        engine.start();
        ASSERT_TRUE(wait_finished(engine));
        auto records = got.snapshot();
        ASSERT_EQ(records.size(), 1u);
        auto* notice = std::get_if<cap::ErrorNotice>(&records[0]);
        ASSERT_NE(notice, nullptr);
        const std::string lead = cap::INVALID_FILTER;
        ASSERT_EQ(notice->error.rfind(lead, 0), 0u) << notice->error;
        const std::string reason = notice->error.substr(lead.size());
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find("can't parse"), std::string::npos) << reason;
    }
}

// The body runs without CAP_NET_RAW: as an ordinary user directly, as root in
// a child of this binary started through setpriv with the right dropped.
TEST_F(CaptureEngine, WithoutRawRightsBothPathsSayAdministratorIsNeeded) {
#ifdef _WIN32
    GTEST_SKIP() << "dropping the raw-socket right is a Linux capability";
#endif
    if (qvtest::running_as_root() && !std::getenv(kChildEnv)) {
        if (!core::proc::find_program("setpriv"))
            GTEST_SKIP() << "setpriv is missing: cannot drop the raw-socket right";
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const auto child = core::proc::run(
            {"env", std::string(kChildEnv) + "=1", "setpriv", "--bounding-set", "-net_raw",
             "--inh-caps", "-net_raw", self,
             "--gtest_filter=CaptureEngine.WithoutRawRightsBothPathsSayAdministratorIsNeeded"},
            60s);
        EXPECT_TRUE(child.ok()) << child.error << child.out << child.err;
        return;
    }
    for (bool driver : paths()) {
        SCOPED_TRACE(driver ? "facility" : "raw socket");
        cap::PACKET_DRIVER_AVAILABLE = driver;
        Collector got;
        cap::PacketCapture engine("lo", "", got.callback());
        engine.start();
        ASSERT_TRUE(wait_finished(engine));
        auto records = got.snapshot();
        ASSERT_EQ(records.size(), 1u);
        auto* notice = std::get_if<cap::ErrorNotice>(&records[0]);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->error, cap::RAW_NEEDS_ADMIN);
    }
}

// Every frame the capture counted is in its file, and reading the file back
// gives the same counters and, on the facility's path, the same rows; tcpdump
// counts the same frames in it.
TEST_F(CaptureEngine, FileHoldsEveryFrameAndReadsBackAsCaptured) {
    if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
    qvtest::TempDir dir;
    for (bool driver : paths()) {
        SCOPED_TRACE(driver ? "facility" : "raw socket");
        cap::PACKET_DRIVER_AVAILABLE = driver;
        Collector got;
        const std::string file = (dir / (driver ? "driver.pcap" : "raw.pcap")).string();
        cap::PacketCapture engine("lo", "udp port " + std::to_string(kPort), got.callback());
        engine.set_output(file);
        engine.start();
        ASSERT_TRUE(probe_seen(got));
        send_probes(200);
        std::this_thread::sleep_for(300ms);
        engine.stop();
        engine.wait();
        ASSERT_EQ(engine.capture_file(), file);
        const auto live = engine.get_stats();
        ASSERT_GE(stat(live, "UDP"), 2);
        EXPECT_EQ(engine.saved_frames(), uint64_t(stat(live, "total")));
        EXPECT_FALSE(engine.file_problem());

        cap::PACKET_DRIVER_AVAILABLE = saved_;  // reading files needs the facility
        Collector reread;
        const auto back = cap::read_capture_file(file, "", reread.callback());
        EXPECT_FALSE(back.error) << *back.error;
        EXPECT_EQ(stat(back.stats, "total"), stat(live, "total"));
        EXPECT_EQ(stat(back.stats, "UDP"), stat(live, "UDP"));
        if (driver) {
            EXPECT_EQ(back.stats, live);
            EXPECT_EQ(rows_of(reread.snapshot()), rows_of(got.snapshot()));
        }
        if (auto tcpdump = core::proc::find_program("tcpdump")) {
            const auto r = core::proc::run({*tcpdump, "-nn", "-r", file}, 60s);
            ASSERT_TRUE(r.ok()) << r.error << r.err;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), stat(live, "total"));
        }
    }
}

// A burst faster than rows are worth building: every frame is counted, and
// the rows handed over are the newest of each stretch, in the order the
// frames were sent, the last one sent among them.
TEST_F(CaptureEngine, BurstCountsEveryFrameAndKeepsTheNewestRowsInOrder) {
    if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
    constexpr int kFrames = 6000;
    constexpr uint16_t kFirst = 40000;              // frame i goes to port kFirst + i
    constexpr uint16_t kWarmUp = kFirst + kFrames;  // until the capture is seen running
    Collector got;
    cap::PacketCapture engine("lo", "udp and dst portrange 40000-46000", got.callback());
    engine.start();
    auto s = core::net::open_datagram();
    ASSERT_TRUE(bool(s));
    const uint32_t loopback = *core::ip::parse_ipv4("127.0.0.1");
    const uint8_t payload[] = {'q', 'v'};
    const auto warm_up_seen = [&] {
        for (const auto& p : rows_of(got.snapshot()))
            if (p.dst_port == kWarmUp) return true;
        return false;
    };
    for (int i = 0; i < 100 && !warm_up_seen(); ++i) {
        (void)core::net::send_to(*s, payload, loopback, kWarmUp);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(warm_up_seen());
    std::this_thread::sleep_for(300ms);  // the warm-ups' last counts are in
    const long long before = stat(engine.get_stats(), "total");
    for (int i = 0; i < kFrames; ++i)
        (void)core::net::send_to(*s, payload, loopback, uint16_t(kFirst + i));
    std::this_thread::sleep_for(500ms);
    engine.stop();
    engine.wait();

    std::vector<int> burst;
    for (const auto& p : rows_of(got.snapshot()))
        if (p.dst_port < kWarmUp) burst.push_back(p.dst_port);
    EXPECT_EQ(stat(engine.get_stats(), "total"), before + kFrames);
    ASSERT_FALSE(burst.empty());
    EXPECT_TRUE(std::is_sorted(burst.begin(), burst.end()) &&
                std::adjacent_find(burst.begin(), burst.end()) == burst.end());
    EXPECT_EQ(burst.back(), kFirst + kFrames - 1);
}

// Without a file of its own choosing the capture goes to a temporary file,
// new and readable by the user alone in a folder of the user's own, which can
// be saved whole and is gone with the engine; a temporary left behind by a
// program that was killed goes when the next capture starts.
TEST_F(CaptureEngine, TemporaryFileIsSavedWholeAndRemovedWithTheEngine) {
    if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
    qvtest::TempDir dir;
    std::string temporary;
    namespace fs = std::filesystem;
    const auto folder = fs::temp_directory_path() /
#ifdef _WIN32
                        "quorvel";
#else
                        ("quorvel-" + std::to_string(::getuid()));
#endif
    // An id beyond any the system hands out belongs to no running program;
    // 1 always runs.
    const auto stale = folder / "quorvel-captura-999999999-0-1.pcap";
    const auto alive = folder / "quorvel-captura-1-0-1.pcap";
    const auto other = folder / "notes-4242.txt";
    fs::create_directories(folder);
    for (const auto& f : {stale, alive, other}) qvtest::write_file(f, "x");
    {
        Collector got;
        cap::PacketCapture engine("lo", "udp port " + std::to_string(kPort), got.callback());
        engine.start();
        ASSERT_TRUE(probe_seen(got));
        engine.stop();
        engine.wait();
        ASSERT_TRUE(engine.capture_file());
        temporary = *engine.capture_file();
        EXPECT_TRUE(std::filesystem::exists(temporary));
        EXPECT_EQ(fs::path(temporary).parent_path(), folder);
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(alive));
        EXPECT_TRUE(fs::exists(other));
#ifndef _WIN32
        EXPECT_EQ(fs::status(temporary).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_FALSE(fs::is_symlink(folder));
#endif
        const auto saved = dir / "kept.pcap";
        EXPECT_FALSE(engine.save_capture(saved.string()));
        EXPECT_EQ(qvtest::read_file(saved), qvtest::read_file(temporary));
        const auto refused = engine.save_capture((dir / "no-such-dir" / "x.pcap").string());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->text.rfind("No se pudo guardar la captura en ", 0), 0u);
        EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));
    fs::remove(alive);
    fs::remove(other);
}

TEST_F(CaptureEngine, UnwritableFileEndsTheCaptureWithTheReason) {
    if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing on lo needs root";
    qvtest::TempDir dir;
    const std::string file = (dir / "missing" / "x.pcap").string();
    for (bool driver : paths()) {
        SCOPED_TRACE(driver ? "facility" : "raw socket");
        cap::PACKET_DRIVER_AVAILABLE = driver;
        Collector got;
        cap::PacketCapture engine("lo", "", got.callback());
        engine.set_output(file);
        engine.start();
        ASSERT_TRUE(wait_finished(engine));
        const auto records = got.snapshot();
        ASSERT_FALSE(records.empty());
        auto* notice = std::get_if<cap::ErrorNotice>(&records.back());
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->error.rfind(std::string(cap::FILE_WRITE_FAILED) + file + ": ", 0), 0u)
            << notice->error;
    }
}

// The fixtures hold the same five frames (IPv4 UDP, TCP SYN, ARP request,
// ICMPv6 echo, VLAN-tagged UDP) as pcap and as pcapng, one second apart.
TEST(CaptureFile, ReadsBothFormatsAndSaysWhatIsWrongKeepingWhatWasRead) {
    if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    qvtest::TempDir dir;
    qvtest::write_file(dir / "empty.pcap", "");
    struct Case {
        std::string path, filter;
        long long total;
        const char* error_lead;  // null: no error
    };
    const Case cases[] = {
        {fixture("valid.pcap"), "", 5, nullptr},
        {fixture("valid.pcapng"), "", 5, nullptr},
        {fixture("valid.pcap"), "arp", 1, nullptr},
        {fixture("truncated.pcap"), "", 4, cap::FILE_DAMAGED},
        {fixture("garbage.bin"), "", 0, cap::FILE_NOT_CAPTURE},
        {(dir / "empty.pcap").string(), "", 0, cap::FILE_DAMAGED},
        {(dir / "absent.pcap").string(), "", 0, cap::FILE_OPEN_FAILED},
        {fixture("valid.pcap"), "udp and (", 0, cap::INVALID_FILTER},
    };
    Collector whole;
    ASSERT_FALSE(cap::read_capture_file(fixture("valid.pcap"), "", whole.callback()).error);
    const auto all = rows_of(whole.snapshot());
    ASSERT_EQ(all.size(), 5u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.filter);
        Collector got;
        uint64_t last_done = 0, last_total = 0;
        const auto r = cap::read_capture_file(c.path, c.filter, got.callback(), nullptr,
                                              [&](uint64_t done, uint64_t total) {
                                                  EXPECT_LE(done, total);
                                                  last_done = done;
                                                  last_total = total;
                                              });
        EXPECT_EQ(stat(r.stats, "total"), c.total);
        const auto rows = rows_of(got.snapshot());
        EXPECT_EQ(rows.size(), size_t(c.total));
        if (!c.error_lead) {
            EXPECT_FALSE(r.error) << *r.error;
            EXPECT_EQ(last_done, last_total);
            if (c.filter.empty()) {
                EXPECT_EQ(rows, all);
            }
            continue;
        }
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->rfind(c.error_lead, 0), 0u) << *r.error;
        EXPECT_EQ(r.error->find("tried to read"), std::string::npos) << *r.error;
        // What was read before the damage is kept as it was.
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin()));
    }
    EXPECT_EQ(all[0].proto, "UDP");
    EXPECT_EQ(all[1].proto, "TCP");
    EXPECT_EQ(all[2].proto, "ARP");
    EXPECT_EQ(all[2].src_ip, "10.77.1.40");
    EXPECT_EQ(all[3].src_ip, "fd00:77:0:1::40");
    EXPECT_EQ(all[4].dst_port, 53);  // read through its VLAN tag
    // Rows carry the frames' own times, not the reading's.
    std::time_t stamp = 1765800000 + 3;
    char hms[16];
    std::strftime(hms, sizeof hms, "%H:%M:%S", std::localtime(&stamp));
    // To the millisecond, and the microseconds kept for the detail.
    EXPECT_EQ(all[3].time, std::string(hms) + ".003");
    EXPECT_EQ(all[3].time_us, 3000);
}

// A tool's lines, or nullopt when the tool is not installed.
std::optional<std::vector<std::string>> tool_lines(std::vector<std::string> argv) {
    const auto program = core::proc::find_program(argv[0]);
    if (!program) return std::nullopt;
    argv[0] = *program;
    const auto r = core::proc::run(argv, 60s);
    EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.error << r.err;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(r.out.substr(start, end - start));
    return lines;
}

std::vector<uint8_t> ethernet_udp(uint8_t last_octet, uint16_t dst_port) {
    std::vector<uint8_t> f = {
        2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00,
        // IPv4, 20 + 8 + 2 bytes, UDP
        0x45, 0, 0, 30, 0, 1, 0, 0, 64, 17, 0, 0, 10, 77, 9, last_octet, 10, 77, 9, 99,
        // UDP 40000 -> dst_port, 10 bytes
        0x9c, 0x40, uint8_t(dst_port >> 8), uint8_t(dst_port), 0, 10, 0, 0, 'q', 'v'};
    return f;
}

// Our own writer, both formats: what tcpdump, tshark and capinfos read in it,
// and our own reader. pcapng keeps each frame's interface by name.
TEST(CaptureFile, WrittenFilesReadEverywhereAndPcapngKeepsEachInterface) {
    if (!cap::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    qvtest::TempDir dir;
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames = {
        {0, ethernet_udp(1, 53)}, {1, ethernet_udp(2, 123)}, {0, ethernet_udp(3, 161)}};
    for (const char* name : {"dos.pcapng", "dos.pcap"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        const auto format = cap::format_for(path);
        auto file = cap::DumpFile::create(path, format, false);
        ASSERT_TRUE(file) << file.error().text;
        EXPECT_EQ((*file)->add_interface("qv-a", 1), 0u);
        EXPECT_EQ((*file)->add_interface("qv-b", 1), format == cap::FileFormat::pcapng ? 1u : 0u);
        int64_t second = 1765800000;
        for (const auto& [interface, bytes] : frames)
            (*file)->write(interface, second++, 250000, bytes, uint32_t(bytes.size()));
        EXPECT_FALSE((*file)->close());
        EXPECT_EQ((*file)->saved_frames(), frames.size());

        Collector got;
        const auto back = cap::read_capture_file(path, "", got.callback());
        EXPECT_FALSE(back.error) << *back.error;
        const auto rows = rows_of(got.snapshot());
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1].src_ip, "10.77.9.2");
        EXPECT_EQ(rows[2].dst_port, 161);

        const auto tcpdump = tool_lines({"tcpdump", "-nn", "-r", path});
        const auto tshark = tool_lines({"tshark", "-r", path, "-T", "fields", "-e",
                                        "frame.interface_name", "-e", "udp.dstport"});
        const auto capinfos = tool_lines({"capinfos", "-t", "-c", "-I", path});
        if (!tcpdump || !tshark || !capinfos)
            GTEST_SKIP() << "tcpdump, tshark or capinfos is missing (QUORVEL_SETUP_TESTS=1 "
                            "scripts/setup.sh installs them)";
        EXPECT_EQ(tcpdump->size(), 3u);
        std::string info;
        for (const auto& l : *capinfos) info += l + "\n";
        EXPECT_NE(info.find("Number of packets:   3"), std::string::npos) << info;
        if (format == cap::FileFormat::pcapng) {
            EXPECT_EQ(*tshark, (std::vector<std::string>{"qv-a\t53", "qv-b\t123", "qv-a\t161"}));
            EXPECT_NE(info.find("pcapng"), std::string::npos) << info;
            EXPECT_NE(info.find("Number of interfaces in file: 2"), std::string::npos) << info;
        } else {
            EXPECT_EQ(tshark->size(), 3u);
            EXPECT_NE(info.find("Wireshark/tcpdump/... - pcap"), std::string::npos) << info;
        }
    }
}

// Unmounts a small tmpfs when the test ends, however it ends.
struct SmallDisk {
    std::filesystem::path at;
    bool mounted = false;
    SmallDisk(const std::filesystem::path& where, const std::string& size) : at(where) {
        std::filesystem::create_directories(at);
        mounted = core::proc::run(
                      {"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()}, 10s)
                      .ok();
    }
    ~SmallDisk() {
        if (mounted) (void)core::proc::run({"umount", "-l", at.string()}, 10s);
    }
};

// A disk that fills during a capture: the capture goes on, the engine says
// the file stopped growing and how many frames it holds, and the file holds
// exactly those, whole, as tcpdump and our own reader see.
TEST_F(CaptureEngine, FullDiskStopsTheFileAndSaysWhatItHolds) {
#ifdef _WIN32
    GTEST_SKIP() << "a small disk is a Linux tmpfs here";
#endif
    if (!qvtest::running_as_root()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    qvtest::TempDir dir;
    SmallDisk disk(dir / "small", "64k");
    if (!disk.mounted) GTEST_SKIP() << "this machine refuses to mount a tmpfs (a container?)";
    for (bool driver : paths()) {
        SCOPED_TRACE(driver ? "facility" : "raw socket");
        cap::PACKET_DRIVER_AVAILABLE = driver;
        const std::string file = (disk.at / (driver ? "lleno.pcapng" : "lleno.pcap")).string();
        std::filesystem::remove(disk.at / "lleno.pcapng");  // room for the second path
        Collector got;
        cap::PacketCapture engine("lo", "udp port " + std::to_string(kPort), got.callback());
        engine.set_output(file);
        engine.start();
        ASSERT_TRUE(probe_seen(got));
        for (int i = 0; i < 60 && !engine.file_problem(); ++i) {
            send_probes(100);
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(engine.file_problem()) << "the disk never filled";
        // The capture goes on on screen after the file stopped.
        const long long before = stat(engine.get_stats(), "total");
        send_probes(50);
        std::this_thread::sleep_for(300ms);
        EXPECT_GT(stat(engine.get_stats(), "total"), before);
        EXPECT_FALSE(engine.finished());
        engine.stop();
        engine.wait();
        for (const auto& r : got.snapshot())
            EXPECT_FALSE(std::holds_alternative<cap::ErrorNotice>(r));

        const uint64_t saved = engine.saved_frames();
        EXPECT_GT(saved, 0u);
        EXPECT_LT(saved, uint64_t(stat(engine.get_stats(), "total")));
        EXPECT_EQ(*engine.file_problem(), std::string(cap::FILE_STOPPED) + "disco lleno (" +
                                              std::to_string(saved) + " paquetes guardados)");
        cap::PACKET_DRIVER_AVAILABLE = saved_;
        const auto back = cap::read_capture_file(file, "", nullptr);
        EXPECT_FALSE(back.error) << *back.error;
        EXPECT_EQ(stat(back.stats, "total"), (long long)saved);
        if (const auto tcpdump = tool_lines({"tcpdump", "-nn", "-r", file})) {
            EXPECT_EQ(tcpdump->size(), saved);
        }
        // What the file holds is what a save copies.
        const auto copy = dir / "copia.pcap";
        EXPECT_FALSE(engine.save_capture(copy.string()));
        EXPECT_EQ(qvtest::read_file(copy), qvtest::read_file(file));
    }
}

}  // namespace
