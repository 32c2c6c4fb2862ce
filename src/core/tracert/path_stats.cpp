#include "core/tracert/path_stats.h"

#include <algorithm>
#include <cmath>

namespace core::tracert {

void PathStats::add_round(const std::vector<HopInfo>& hops) {
    ++rounds_;
    for (const HopInfo& h : hops) {
        if (h.hop < 1) continue;
        if (destination_ && h.hop > *destination_) break;
        if (acc_.size() < static_cast<size_t>(h.hop)) acc_.resize(h.hop);
        Acc& a = acc_[h.hop - 1];
        ++a.sent;
        a.last = h.rtt_ms;
        if (h.rtt_ms) {
            const double v = *h.rtt_ms;
            if (a.received == 0) {
                a.best = a.worst = v;
            } else {
                a.best = std::min(a.best, v);
                a.worst = std::max(a.worst, v);
            }
            ++a.received;
            a.sum += v;
            a.sum_sq += v * v;
            if (!h.ip.empty() && h.ip != "*") a.ip = h.ip;
        }
        a.recent.push_back({rounds_, h.rtt_ms});
        while (a.recent.size() > history_) a.recent.pop_front();
        if (h.status == "reached") {
            destination_ = destination_ ? std::min(*destination_, h.hop) : h.hop;
            break;
        }
    }
    if (destination_ && acc_.size() > static_cast<size_t>(*destination_))
        acc_.resize(*destination_);
}

std::vector<HopStats> PathStats::hops() const {
    std::vector<HopStats> out;
    out.reserve(acc_.size());
    for (size_t i = 0; i < acc_.size(); ++i) {
        const Acc& a = acc_[i];
        HopStats s;
        s.hop = static_cast<int>(i + 1);
        s.ip = a.ip;
        s.sent = a.sent;
        s.received = a.received;
        s.last = a.last;
        if (a.received > 0) {
            const double n = a.received;
            const double mean = a.sum / n;
            s.mean = mean;
            s.best = a.best;
            s.worst = a.worst;
            // Sample standard deviation; one answer has none to speak of.
            const double var = a.received > 1 ? (a.sum_sq - n * mean * mean) / (n - 1) : 0.0;
            s.stdev = std::sqrt(std::max(0.0, var));
        }
        out.push_back(std::move(s));
    }
    // A hop that loses while no later probed hop loses anything but its own
    // answers (a later rate-limited or silent hop does not count).
    bool later_clean = true, any_later = false;
    for (size_t i = out.size(); i-- > 0;) {
        HopStats& s = out[i];
        if (s.sent == 0) continue;
        const bool loses = s.received < s.sent;
        s.rate_limited = loses && any_later && later_clean;
        if (loses && !s.rate_limited) later_clean = false;
        any_later = true;
    }
    return out;
}

const std::deque<HopSample>& PathStats::samples(int hop) const {
    static const std::deque<HopSample> none;
    if (hop < 1 || static_cast<size_t>(hop) > acc_.size()) return none;
    return acc_[hop - 1].recent;
}

std::string rate_limit_note(const HopStats& h) {
    if (!h.rate_limited) return {};
    return h.received ? "limita ICMP" : "no responde a las sondas";
}

std::string path_stats_csv(const std::vector<HopStats>& hops) {
    const auto num = [](const std::optional<double>& v) { return v ? format1(*v) : std::string(); };
    std::string out = "Hop,IP,Pérdida %,Enviados,Último,Medio,Mejor,Peor,Desv.,Nota\r\n";
    for (const HopStats& h : hops) {
        out += std::to_string(h.hop) + "," + h.ip + "," + format1(h.loss_percent()) + "," +
               std::to_string(h.sent) + "," + num(h.last) + "," + num(h.mean) + "," + num(h.best) +
               "," + num(h.worst) + "," + num(h.stdev) + "," + rate_limit_note(h) + "\r\n";
    }
    return out;
}

}  // namespace core::tracert
