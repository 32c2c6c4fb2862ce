// The socket layer against the real system, on loopback only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/net/socket.h"
#include "core/net/timed_lookup.h"

using namespace std::chrono_literals;

namespace {

namespace net = core::net;

constexpr uint32_t kLoopback = 0x7f000001;

// Whether `h` is still an open socket of this process: the system takes an
// option on it. The handle is borrowed, never closed here.
bool is_open(net::Handle h) {
    net::Socket borrowed(h);
    const bool open = !net::set_receive_timeout(borrowed, 1000);
    borrowed.release();
    return open;
}

TEST(Socket, MovedSocketHasOneOwnerAndClosesOnce) {
    auto opened = net::open_datagram();
    ASSERT_TRUE(opened) << opened.error().text;
    const net::Handle h = opened->get();
    {
        net::Socket first = std::move(*opened);
        EXPECT_FALSE(opened->valid());
        {
            net::Socket second(std::move(first));
            EXPECT_FALSE(first.valid());
            EXPECT_EQ(second.get(), h);
            first = std::move(second);  // back again: the moved-from one closes nothing
        }
        EXPECT_TRUE(is_open(h));
        EXPECT_EQ(first.get(), h);
    }
    EXPECT_FALSE(is_open(h));
}

TEST(Socket, MoveAssignmentClosesWhatWasHeld) {
    auto a = net::open_datagram();
    auto b = net::open_datagram();
    ASSERT_TRUE(a && b);
    const net::Handle held = a->get(), moved = b->get();
    *a = std::move(*b);
    EXPECT_FALSE(is_open(held));
    EXPECT_TRUE(is_open(moved));
    EXPECT_EQ(a->get(), moved);
}

TEST(Socket, RouteSourceTowardsLoopbackIsLoopback) {
    EXPECT_EQ(net::route_source(kLoopback), kLoopback);
}

TEST(Socket, ResolvesAddressLiteralsWithoutAsking) {
    const struct {
        const char* name;
        uint32_t want;
    } cases[] = {
        {"127.0.0.1", kLoopback},
        {"10.20.30.40", 0x0a141e28},
        {"0.0.0.0", 0},
    };
    for (const auto& c : cases) {
        const auto got = net::resolve_ipv4(c.name);
        ASSERT_TRUE(got) << c.name << ": " << got.error().text;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// A datagram across loopback: sent, polled, received with its sender.
TEST(Socket, DatagramOverLoopback) {
    auto rx = net::open_datagram();
    auto tx = net::open_datagram();
    ASSERT_TRUE(rx && tx);
    ASSERT_FALSE(net::bind(*rx, kLoopback));
    ASSERT_FALSE(net::set_receive_timeout(*rx, 5000));
    const auto at = net::local_endpoint(*rx);
    ASSERT_TRUE(at && at->port != 0);

    const uint8_t data[] = {1, 2, 3, 4, 5};
    const auto sent = net::send_to(*tx, data, kLoopback, at->port);
    ASSERT_TRUE(sent) << sent.error().text;
    EXPECT_EQ(*sent, sizeof data);

    net::Watch watch{rx->get()};
    ASSERT_EQ(net::poll({&watch, 1}, 5000), 1);
    EXPECT_TRUE(watch.ready);
    uint8_t buffer[3];  // shorter than the datagram: it comes cut
    const auto got = net::receive_from(*rx, buffer);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->size, sizeof buffer);
    EXPECT_EQ(got->from, kLoopback);
    EXPECT_EQ(buffer[2], 3);
}

// A resolver that does not answer until released. Shared with the look-up
// threads, which outlive the test's own objects when abandoned.
class Resolver {
  public:
    // Look-ups that wait for release() and then name every address `name`.
    static net::NameCache::Lookup silent(std::shared_ptr<Resolver> r, std::string name) {
        return [r, name](uint32_t) {
            ++r->asked;
            std::unique_lock lock(r->m_);
            r->cv_.wait(lock, [&] { return r->released_; });
            return name;
        };
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    std::atomic<int> asked{0};

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// Releases the resolver and waits until every abandoned look-up has ended,
// so that no test leaves threads behind for the next one.
void release_and_settle(Resolver& r) {
    r.release();
    for (int i = 0; i < 1000 && net::abandoned_lookups() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(net::abandoned_lookups(), 0);
}

TEST(NameLookup, AnswersAndNoNameAreAskedOnce) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    net::NameCache names(
        [asked](uint32_t addr) {
            ++*asked;
            return addr == kLoopback ? std::string("localhost") : std::string();
        },
        10s);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(names(kLoopback), "localhost");
        EXPECT_EQ(names(0x0a000001), "");
    }
    EXPECT_EQ(*asked, 2);
}

// A resolver that never answers holds each caller for the limit only, and
// only once per address; its late answer is used once it comes.
TEST(NameLookup, SilentResolverIsGivenUpOnceAndItsLateAnswerKept) {
    auto resolver = std::make_shared<Resolver>();
    net::NameCache names(Resolver::silent(resolver, "late.lab"), 50ms);
    EXPECT_EQ(names(kLoopback), "");
    EXPECT_EQ(net::abandoned_lookups(), 1);
    EXPECT_EQ(names(kLoopback), "");  // remembered: not asked again
    release_and_settle(*resolver);
    EXPECT_EQ(resolver->asked, 1);
    EXPECT_EQ(names(kLoopback), "late.lab");
    EXPECT_EQ(resolver->asked, 1);
}

// Past kMaxAbandonedLookups threads given up on, a look-up is not even
// started, and that "no answer" is not remembered.
TEST(NameLookup, AbandonedLookupsAreBounded) {
    auto resolver = std::make_shared<Resolver>();
    net::NameCache names(Resolver::silent(resolver, "late.lab"), 5ms);
    for (uint32_t i = 0; i < net::kMaxAbandonedLookups; ++i) EXPECT_EQ(names(0x0a000000 + i), "");
    EXPECT_EQ(net::abandoned_lookups(), net::kMaxAbandonedLookups);
    EXPECT_EQ(names(kLoopback), "");
    release_and_settle(*resolver);
    EXPECT_EQ(resolver->asked, net::kMaxAbandonedLookups);
    names(kLoopback);  // asked now, in time or not
    release_and_settle(*resolver);
    EXPECT_EQ(resolver->asked, net::kMaxAbandonedLookups + 1);
    EXPECT_EQ(names(kLoopback), "late.lab");
}

TEST(NameLookup, LimitedRunGivesTheAnswerOrNothing) {
    const auto quick = net::run_limited<int>([] { return 7; }, 10s);
    EXPECT_EQ(quick.value, 7);
    EXPECT_FALSE(quick.timed_out);
    auto resolver = std::make_shared<Resolver>();
    const auto silent = net::run_limited<std::string>(
        [lookup = Resolver::silent(resolver, "x")] { return lookup(0); }, 5ms);
    EXPECT_FALSE(silent.value);
    EXPECT_TRUE(silent.timed_out);
    release_and_settle(*resolver);
}

}  // namespace
