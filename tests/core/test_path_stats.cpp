// Per-hop statistics of a path traced again and again: loss, counts and
// times, and the middle hop that only rate-limits its ICMP answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/tracert/path_stats.h"

namespace {

namespace tr = core::tracert;
using tr::HopInfo;

HopInfo hop(int n, std::optional<double> rtt, const char* status = "transit") {
    HopInfo h;
    h.hop = n;
    h.ip = rtt ? "10.0." + std::to_string(n) + ".1" : "*";
    h.rtt_ms = rtt;
    h.status = rtt ? status : "timeout";
    return h;
}

// A round of a path of `n` hops: `lost[i]` loses hop i+1's probe; the last
// hop is the destination.
std::vector<HopInfo> round(int n, const std::vector<int>& lost, double base = 1.0) {
    std::vector<HopInfo> out;
    for (int i = 1; i <= n; ++i) {
        const bool lose = std::find(lost.begin(), lost.end(), i) != lost.end();
        out.push_back(hop(i, lose ? std::nullopt : std::optional<double>(base * i),
                          i == n ? "reached" : "transit"));
    }
    return out;
}

struct Case {
    const char* name;
    // Per round, the hops that lose their probe (10 rounds of a 4-hop path).
    std::vector<std::vector<int>> lost;
    std::vector<double> loss;        // per hop, percent
    std::vector<bool> rate_limited;  // per hop
};

TEST(PathStats, LossAndRateLimitedHopsByCase) {
    const Case cases[] = {
        {"clean path", {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Hop 2 drops 30 % of what it forwards: every later hop loses as much.
        {"lossy hop 2",
         {{2, 3, 4}, {}, {}, {2, 3, 4}, {}, {}, {2, 3, 4}, {}, {}, {}},
         {0, 30, 30, 30},
         {0, 0, 0, 0}},
        // Hop 2 answers only some probes; hops 3 and 4 lose nothing.
        {"rate-limited middle hop",
         {{2}, {}, {2}, {}, {2}, {}, {2}, {}, {}, {}},
         {0, 40, 0, 0},
         {0, 1, 0, 0}},
        // Rate limiting before a loss that starts later: hop 3 is the lossy one.
        {"rate limit, then loss",
         {{2}, {3, 4}, {2}, {}, {3, 4}, {}, {}, {}, {}, {}},
         {0, 20, 20, 20},
         {0, 0, 0, 0}},
        // A hop that never answers while the path beyond it loses nothing is silent, not lossy.
        {"silent middle hop",
         {{2}, {2}, {2}, {2}, {2}, {2}, {2}, {2}, {2}, {2}},
         {0, 100, 0, 0},
         {0, 1, 0, 0}},
        // Rate limiting before a silent hop, the path beyond both clean.
        {"rate limit before a silent hop",
         {{1, 2}, {2}, {2}, {1, 2}, {2}, {2}, {2}, {2}, {2}, {2}},
         {20, 100, 0, 0},
         {1, 1, 0, 0}},
        // The destination itself losing is loss, never rate limiting.
        {"lossy destination",
         {{4}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
         {0, 0, 0, 10},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tr::PathStats stats;
        for (const auto& lost : c.lost) stats.add_round(round(4, lost));
        const auto hops = stats.hops();
        ASSERT_EQ(hops.size(), 4u);
        for (size_t i = 0; i < hops.size(); ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(hops[i].hop, int(i + 1));
            EXPECT_EQ(hops[i].sent, 10);
            EXPECT_DOUBLE_EQ(hops[i].loss_percent(), c.loss[i]);
            EXPECT_EQ(hops[i].rate_limited, c.rate_limited[i]);
        }
    }
}

TEST(PathStats, TimesOfEachHop) {
    tr::PathStats stats;
    const double times[] = {10.0, 12.0, 14.0, 20.0};
    for (double t : times) stats.add_round({hop(1, t, "reached")});
    stats.add_round({hop(1, std::nullopt)});
    const auto h = stats.hops().at(0);
    EXPECT_EQ(h.sent, 5);
    EXPECT_EQ(h.received, 4);
    EXPECT_DOUBLE_EQ(h.loss_percent(), 20.0);
    EXPECT_FALSE(h.last);  // the last probe went unanswered
    EXPECT_DOUBLE_EQ(*h.mean, 14.0);
    EXPECT_DOUBLE_EQ(*h.best, 10.0);
    EXPECT_DOUBLE_EQ(*h.worst, 20.0);
    EXPECT_NEAR(*h.stdev, 4.3205, 1e-4);  // sample deviation of 10, 12, 14, 20
    EXPECT_EQ(h.ip, "10.0.1.1");
    ASSERT_EQ(stats.samples(1).size(), 5u);
    EXPECT_FALSE(stats.samples(1).back().rtt_ms);
    EXPECT_TRUE(stats.samples(9).empty());

    // No answer yet: no times at all, not zeros.
    tr::PathStats silent;
    silent.add_round({hop(1, std::nullopt)});
    const auto s = silent.hops().at(0);
    EXPECT_FALSE(s.mean || s.best || s.worst || s.stdev || s.last);
    EXPECT_DOUBLE_EQ(s.loss_percent(), 100.0);
}

TEST(PathStats, HopsPastTheDestinationAreNotCounted) {
    tr::PathStats stats;
    // A round where the destination (hop 3) did not answer runs on to the
    // highest TTL; those hops are not part of the path.
    std::vector<HopInfo> first = round(3, {});
    stats.add_round(first);
    EXPECT_EQ(stats.destination_hop(), 3);
    stats.add_round({hop(1, 1.0), hop(2, 2.0), hop(3, std::nullopt), hop(4, std::nullopt),
                     hop(5, std::nullopt)});
    const auto hops = stats.hops();
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_DOUBLE_EQ(hops[2].loss_percent(), 50.0);
    EXPECT_EQ(stats.rounds(), 2);
}

TEST(PathStats, CsvOfTheStatistics) {
    tr::PathStats stats;
    stats.add_round(round(3, {2}));
    stats.add_round(round(3, {}));
    EXPECT_EQ(tr::path_stats_csv(stats.hops()),
              "Hop,IP,Pérdida %,Enviados,Último,Medio,Mejor,Peor,Desv.,Nota\r\n"
              "1,10.0.1.1,0.0,2,1.0,1.0,1.0,1.0,0.0,\r\n"
              "2,10.0.2.1,50.0,2,2.0,2.0,2.0,2.0,0.0,limita ICMP\r\n"
              "3,10.0.3.1,0.0,2,3.0,3.0,3.0,3.0,0.0,\r\n");
    tr::PathStats silent;
    silent.add_round(round(2, {1}));
    EXPECT_EQ(tr::rate_limit_note(silent.hops().at(0)), "no responde a las sondas");
}

}  // namespace
