#pragma once

#include <atomic>

namespace core {

// Whether an optional facility can be used, fixed the first time it is read
// rather than when the program starts: the probe may load a library, which a
// start-up that does not need it yet should not wait for. Reads are safe from
// any thread. Assigning fixes the answer (tests walk the fallbacks that way).
class FacilityFlag final {
  public:
    constexpr explicit FacilityFlag(bool (*probe)()) : probe_(probe) {}
    FacilityFlag(const FacilityFlag&) = delete;
    FacilityFlag& operator=(const FacilityFlag&) = delete;

    operator bool() const {
        int state = state_.load(std::memory_order_acquire);
        if (state == kUnknown) {
            int found = probe_() ? kYes : kNo;
            // A second thread probing at once finds the same answer; an
            // assignment made meanwhile wins.
            state_.compare_exchange_strong(state, found, std::memory_order_acq_rel);
            state = state_.load(std::memory_order_acquire);
        }
        return state == kYes;
    }

    FacilityFlag& operator=(bool available) {
        state_.store(available ? kYes : kNo, std::memory_order_release);
        return *this;
    }

  private:
    static constexpr int kUnknown = -1, kNo = 0, kYes = 1;
    bool (*probe_)();
    mutable std::atomic<int> state_{kUnknown};
};

}  // namespace core
