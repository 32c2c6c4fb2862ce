#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/tracert.h"

// A path traced over and over: per hop, how many probes were sent and
// answered and how long the answers took, for "which hop loses packets".
namespace core::tracert {

// One hop's figures. Times in milliseconds.
struct HopStats {
    int hop = 0;
    std::string ip;  // the last address that answered at this hop; empty when none did
    int sent = 0;
    int received = 0;
    std::optional<double> last;                      // none when the last probe went unanswered
    std::optional<double> mean, best, worst, stdev;  // none before the first answer
    // Loses probes while every later hop loses none: the router answers
    // probes addressed to it sparingly (ICMP rate limiting), it does not
    // drop what it forwards.
    bool rate_limited = false;

    double loss_percent() const { return sent ? 100.0 * (sent - received) / sent : 0.0; }
};

// One probe's outcome in a hop's recent history.
struct HopSample {
    int64_t round = 0;
    std::optional<double> rtt_ms;  // none: lost
};

class PathStats {
  public:
    // `history` samples are kept per hop for the chart (the newest last).
    explicit PathStats(size_t history = 300) : history_(history) {}

    // One round's hops, in hop order. Hops after the first one that reached
    // the destination are left out, in this round and in later ones.
    void add_round(const std::vector<HopInfo>& hops);

    // Hop order, up to the destination once it was reached.
    std::vector<HopStats> hops() const;
    const std::deque<HopSample>& samples(int hop) const;
    int64_t rounds() const { return rounds_; }
    // The hop that reached the destination, once one did: later rounds need
    // not probe further.
    std::optional<int> destination_hop() const { return destination_; }

  private:
    struct Acc {
        std::string ip;
        int sent = 0, received = 0;
        std::optional<double> last;
        double sum = 0, sum_sq = 0, best = 0, worst = 0;
        std::deque<HopSample> recent;
    };
    size_t history_;
    int64_t rounds_ = 0;
    std::optional<int> destination_;
    std::vector<Acc> acc_;  // index hop - 1
};

// "limita ICMP" for a rate-limited hop that answers some probes, "no
// responde a las sondas" for one that answers none; empty text otherwise.
std::string rate_limit_note(const HopStats& h);

// The statistics as CSV (RFC 4180, comma, CRLF): a header line, then one line
// per hop with its loss, counts and times (one decimal; empty when none).
std::string path_stats_csv(const std::vector<HopStats>& hops);

}  // namespace core::tracert
