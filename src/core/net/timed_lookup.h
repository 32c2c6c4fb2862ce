#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// Name look-ups that cannot hold their caller: the system's resolver calls
// have no time limit of their own (a silent DNS server costs 10 s each), so
// each runs on a thread of its own that the caller gives up on at a limit.
// socket.cpp builds reverse_lookup and resolve_ipv4 on these.
namespace core::net {

// Threads given up on stay alive until the resolver answers them; past this
// many at once no new look-up starts, so a dead resolver cannot pile them up.
inline constexpr int kMaxAbandonedLookups = 32;

// Look-up threads given up on that have not ended yet, in the whole process.
int abandoned_lookups();

namespace limited {
// The process-wide count behind abandoned_lookups().
void add_abandoned();
void drop_abandoned();
}  // namespace limited

template <class Value>
struct LimitedAnswer {
    std::optional<Value> value;  // empty when none came in time
    bool timed_out = false;      // asked, but the limit passed first
};

// Runs `work` on a thread of its own and waits at most `limit` for its
// answer. Past the limit the thread is abandoned (it ends when `work` does)
// and the answer is empty. Nothing is started, and the answer is empty at
// once, while kMaxAbandonedLookups abandoned threads are alive (callers in
// the same instant may pass that bound by their own number).
template <class Value>
LimitedAnswer<Value> run_limited(std::function<Value()> work, std::chrono::milliseconds limit) {
    if (abandoned_lookups() >= kMaxAbandonedLookups) return {};
    // Shared with the thread, which may outlive this call.
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Value> value;
        bool done = false;
        bool given_up = false;
    };
    auto call = std::make_shared<Call>();
    try {
        std::thread([call, work = std::move(work)] {
            std::optional<Value> value;
            try {
                value = work();
            } catch (...) {
                // A thread must not throw; no answer is what the caller gets.
            }
            std::lock_guard lock(call->m);
            call->value = std::move(value);
            call->done = true;
            if (call->given_up) limited::drop_abandoned();
            call->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(call->m);
    if (!call->cv.wait_for(lock, limit, [&] { return call->done; })) {
        call->given_up = true;
        limited::add_abandoned();
        return {std::nullopt, true};
    }
    return {std::move(call->value), false};
}

// Reverse look-ups with a limit, remembered for the life of the object (the
// program keeps one for its whole run): a sweep or a trace never asks twice
// for the same address. "No name" is remembered too, and so is a time-out,
// as no name, so that a silent resolver costs one limit per address; should
// the abandoned look-up answer later, its answer replaces that for later
// calls. A look-up not started (too many abandoned) is not remembered.
class NameCache final {
  public:
    using Lookup = std::function<std::string(uint32_t addr)>;

    NameCache(Lookup lookup, std::chrono::milliseconds limit);

    // The name of `addr`, or empty text when it has none or none came in time.
    std::string operator()(uint32_t addr);

  private:
    struct State;
    std::shared_ptr<State> state_;  // shared with abandoned look-ups
};

}  // namespace core::net
