#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

// When each address of a sweep is asked, and asked again: shared by the echo
// sweeps of both systems and the ARP sweep.
namespace core::net {

// Requests at a steady rate; silent addresses asked again.
struct SweepPlan {
    // Sends per second across the whole block: a /24 leaves in a quarter of
    // a second without flooding the link with neighbour requests.
    int per_second = 1000;
    // Silent addresses are asked again this often, `tries` times in all.
    std::chrono::milliseconds retry_after{1000};
    int tries = 2;
    // The sweep ends this long after the last request; every reply that
    // arrives before the end counts, whichever request it answers.
    std::chrono::milliseconds wait{1000};
};

// The per-address schedule of a sweep (echo requests on both systems, ARP
// requests): which address is asked next and when, which are settled.
class SweepSchedule final {
  public:
    using clock = std::chrono::steady_clock;
    SweepSchedule(size_t count, const SweepPlan& plan, clock::time_point start);

    // The next address to ask at `now` (respecting the rate), or nullopt.
    std::optional<size_t> next_send(clock::time_point now);
    // Records the send of `index` at `at`.
    void sent(size_t index, clock::time_point at);
    // The round trip in milliseconds, the first time `index` answers, from
    // the send of try `try_no` (0 = the first; out of range = the last).
    std::optional<double> answered(size_t index, clock::time_point at, size_t try_no = 255);
    // Every address answered, or past its last try's wait at `now`.
    bool finished(clock::time_point now);
    size_t settled(clock::time_point now);
    // The loop's housekeeping, at most every 50 ms: runs `idle`, then reports
    // the addresses settled so far when that count changed.
    void tick(clock::time_point now, const std::function<void()>& idle,
              const std::function<void(size_t done, size_t total)>& progress);
    size_t size() const { return sent_at_.size(); }
    // How many times `index` has been asked.
    uint8_t tries(size_t index) const { return tries_[index]; }

  private:
    SweepPlan plan_;
    clock::time_point start_;
    std::vector<clock::time_point> sent_at_;   // of the last try
    std::vector<clock::time_point> first_at_;  // of the first try
    std::vector<uint8_t> tries_;
    std::vector<uint8_t> answered_;
    size_t sends_ = 0;  // requests sent so far, for the rate
    size_t first_ = 0;  // the next address never asked
    size_t answered_count_ = 0;
    size_t expired_count_ = 0;
    std::deque<size_t> retries_;  // asked, to ask again: in send order, so due in order
    std::deque<size_t> last_;     // asked for the last time, in send order
    std::optional<clock::time_point> last_send_;
    clock::time_point last_tick_ = start_;
    size_t reported_ = size_t(-1);
};

}  // namespace core::net
