// The capture engine on the loopback interface: restarts, a filter the
// facility refuses, and the refusal without raw rights. Only 127.0.0.1 is
// sent to.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/ipaddr.h"
#include "core/base/process.h"
#include "core/capture.h"
#include "core/net/socket.h"
#include "support/test_support.h"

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

}  // namespace
