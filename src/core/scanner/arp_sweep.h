#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/ipaddr.h"
#include "core/net/mac.h"

// The ARP request sweep over the packet facility: hand-built broadcast
// requests, one per address of a block, answers read back through a filter.
namespace core::arp {

constexpr size_t ETHER_LEN = 14;
constexpr size_t ARP_LEN = 28;
constexpr size_t FRAME_LEN = ETHER_LEN + ARP_LEN;  // 42; the driver pads to 60

// An Ethernet interface able to send the sweep: its capture device name, MAC
// and one IPv4 address with its mask (one entry per address).
struct Link {
    std::string device;
    net::Mac mac{};
    uint32_t ip = 0;
    uint32_t mask = 0;
};

// Up, non-loopback Ethernet interfaces with IPv4 addresses, in the system's order.
std::vector<Link> list_links();

// The sweep's interface: the first link whose network holds the whole block,
// else the link owning the address the route to the block uses, when that
// link's network and the block overlap. None for a block reached only
// through a router.
std::optional<Link> choose_link(const std::vector<Link>& links, const ip::Network& block,
                                std::optional<uint32_t> route_src);

// Broadcast "who has tpa? tell spa" from (sha, spa).
std::array<uint8_t, FRAME_LEN> build_request(const net::Mac& sha, uint32_t spa, uint32_t tpa);

struct Reply {
    net::Mac sha{};
    uint32_t spa = 0;
    net::Mac tha{};
    uint32_t tpa = 0;
};

// An Ethernet II frame carrying an IPv4-over-Ethernet ARP reply; nullopt for
// anything else or anything cut short.
std::optional<Reply> parse_reply(const uint8_t* data, size_t len);

// How long the sweep listens after its last request. A host on the link
// answers within a millisecond; this also hears one that answers 1.5 s
// late (a host waking from power saving), since the last try leaves a
// second after the first.
constexpr std::chrono::milliseconds kArpEndWait{750};

struct Answer {
    uint32_t ip = 0;
    std::string mac;
};

// Requests every address of `block` (the sender's own excepted), asks the
// silent ones again half a second after each try, three tries in all, and
// ends kArpEndWait after the last; every answer before the end counts.
// `on_answer` gets each new answer in arrival order; `idle` runs at least
// every 50 ms while waiting. Both run on the calling thread. Fails when the
// sweep could not be done at all (no facility, no Ethernet link to the block).
// Once `*stop` is set the sweep returns (successfully) within 50 ms.
// `progress(done, total)` counts the addresses answered or past their last
// try's wait.
Status sweep(const ip::Network& block, const std::function<void(const Answer&)>& on_answer,
             const std::function<void()>& idle, const std::atomic<bool>* stop = nullptr,
             const std::function<void(size_t done, size_t total)>& progress = nullptr);

}  // namespace core::arp
