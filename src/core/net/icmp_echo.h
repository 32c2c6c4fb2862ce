#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/error.h"
#include "core/net/sweep_schedule.h"

// Echo requests sent by the program itself, many addresses at once, with no
// child process per address. Linux: the ICMP datagram socket where
// net.ipv4.ping_group_range admits the user, else a raw socket (root);
// Windows: IcmpSendEcho2 with an event per request, which needs no
// administrator. icmp_echo_linux.cpp / icmp_echo_win.cpp hold the system side.
namespace core::net::icmp {

// How the requests go out: Linux's ICMP datagram or raw socket, or the
// system's echo interface (Windows).
enum class Mode { datagram, raw, system_api };

// The kind of echo facility this process can have now, or nullopt when none
// (the caller then falls back to the system's ping command).
std::optional<Mode> available_mode();

// Asks every address of `targets`, in order, at the plan's rate. `on_reply`
// gets the index of each address that answered (once) and the round trip of
// the request it answered, in milliseconds; `idle` runs at least every 50 ms;
// `progress(done, total)` counts addresses answered or past their last wait.
// The round trip is that of the try answered (each request carries its try).
// All three run on the calling thread. Once `*stop` is set the sweep returns
// within 50 ms. Fails with ErrorKind::unavailable, before anything is sent,
// when no echo facility can be had.
Status sweep(const std::vector<uint32_t>& targets, const SweepPlan& plan,
             const std::function<void(size_t index, double rtt_ms)>& on_reply,
             const std::function<void()>& idle, const std::atomic<bool>* stop = nullptr,
             const std::function<void(size_t done, size_t total)>& progress = nullptr);

}  // namespace core::net::icmp
