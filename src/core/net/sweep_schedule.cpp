#include <algorithm>

#include "core/net/sweep_schedule.h"

namespace core::net {

SweepSchedule::SweepSchedule(size_t count, const SweepPlan& plan, clock::time_point start)
    : plan_(plan),
      start_(start),
      sent_at_(count),
      first_at_(count),
      tries_(count, 0),
      answered_(count, 0) {
    plan_.tries = std::max(plan_.tries, 1);
    plan_.per_second = std::max(plan_.per_second, 1);
}

std::optional<size_t> SweepSchedule::next_send(clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (double(sends_) >= 1.0 + elapsed * plan_.per_second) return std::nullopt;
    while (!retries_.empty() && answered_[retries_.front()]) retries_.pop_front();
    // A retry that is due goes before the addresses never asked: its first
    // wait is over, theirs has not started.
    if (!retries_.empty() && now - sent_at_[retries_.front()] >= plan_.retry_after) {
        const size_t i = retries_.front();
        retries_.pop_front();
        return i;
    }
    if (first_ < sent_at_.size()) return first_++;
    return std::nullopt;
}

void SweepSchedule::sent(size_t index, clock::time_point at) {
    sent_at_[index] = at;
    if (tries_[index] == 0) first_at_[index] = at;
    ++sends_;
    last_send_ = at;
    if (++tries_[index] < plan_.tries)
        retries_.push_back(index);
    else
        last_.push_back(index);
}

std::optional<double> SweepSchedule::answered(size_t index, clock::time_point at, size_t try_no) {
    if (index >= answered_.size() || answered_[index] || tries_[index] == 0) return std::nullopt;
    answered_[index] = 1;
    ++answered_count_;
    // With two tries the middle ones are never asked for; only the first
    // and the last send times are kept.
    const auto from = try_no == 0 ? first_at_[index] : sent_at_[index];
    return std::chrono::duration<double, std::milli>(at - from).count();
}

size_t SweepSchedule::settled(clock::time_point now) {
    while (!last_.empty() &&
           (answered_[last_.front()] || now - sent_at_[last_.front()] >= plan_.wait)) {
        if (!answered_[last_.front()]) ++expired_count_;
        last_.pop_front();
    }
    return std::min(sent_at_.size(), answered_count_ + expired_count_);
}

void SweepSchedule::tick(clock::time_point now, const std::function<void()>& idle,
                         const std::function<void(size_t done, size_t total)>& progress) {
    if (now - last_tick_ < std::chrono::milliseconds(50)) return;
    last_tick_ = now;
    if (idle) idle();
    const size_t done = settled(now);
    if (progress && done != reported_) progress(reported_ = done, size());
}

bool SweepSchedule::finished(clock::time_point now) {
    if (answered_count_ == sent_at_.size()) return true;
    while (!retries_.empty() && answered_[retries_.front()]) retries_.pop_front();
    if (first_ < sent_at_.size() || !retries_.empty()) return false;
    return !last_send_ || now - *last_send_ >= plan_.wait;
}

}  // namespace core::net
