#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace qvtest {

// A turn this long is a window held by work on its thread (a wait on a child
// process, a socket or a lock), not a busy machine. How long the turns really
// are is a figure of the benchmarks (bench/ui_turns), not of the tests.
inline constexpr qint64 kHeldTurnMs = 500;

// Measures how long the window's thread goes without handling its events: a
// timer fires every `interval_ms` and the probe keeps the longest gap between
// two firings (the interval included). A long gap is a turn of the event loop
// that someone held: a frozen window.
//
//   TurnProbe probe;                       // starts measuring
//   click(start_btn); wait_until(done, 30000);
//   EXPECT_LT(probe.longest_ms(), kHeldTurnMs);
class TurnProbe final {
  public:
    explicit TurnProbe(int interval_ms = 10) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval_ms);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        start();
    }

    // Starts again from nothing.
    void start() {
        longest_ns_ = 0;
        since_.start();
        timer_.start();
    }
    void stop() {
        if (timer_.isActive()) tick();
        timer_.stop();
    }

    // The longest gap seen so far, the time since the last firing included.
    qint64 longest_ms() const {
        const qint64 open = timer_.isActive() ? since_.nsecsElapsed() : 0;
        return std::max(longest_ns_, open) / 1000000;
    }

  private:
    void tick() {
        longest_ns_ = std::max(longest_ns_, since_.nsecsElapsed());
        since_.restart();
    }

    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ns_ = 0;
};

// Runs `action`, then processes events until `done` holds or `limit_ms` have
// passed, and returns the longest turn seen meanwhile (in ms). Whether `done`
// came is left to the caller to check.
template <typename Action, typename Done>
qint64 longest_turn_during(Action&& action, Done&& done, int limit_ms) {
    TurnProbe probe;
    action();
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit_ms) QTest::qWait(5);
    probe.stop();
    return probe.longest_ms();
}

}  // namespace qvtest
