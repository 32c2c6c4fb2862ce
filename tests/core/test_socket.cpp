// The socket layer against the real system, on loopback only.
#include <gtest/gtest.h>

#include <utility>

#include "core/net/socket.h"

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

}  // namespace
