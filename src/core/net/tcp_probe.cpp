#include "core/net/tcp_probe.h"

#include <algorithm>

#include "core/net/socket.h"

namespace core::tcpprobe {
namespace {

struct InFlight {
    net::Socket sock;
    size_t index;
    std::chrono::steady_clock::time_point deadline;
};

// A non-blocking stream socket, or an invalid one when none can be had.
net::Socket open_nonblocking() {
    auto s = net::open_stream();
    if (!s || net::set_nonblocking(*s)) return {};
    return std::move(*s);
}

}  // namespace

void probe(uint32_t ip, const std::vector<int>& ports, std::chrono::milliseconds timeout,
           size_t parallel, const std::function<void(size_t, bool)>& done) {
    using clock = std::chrono::steady_clock;
    parallel = std::max<size_t>(parallel, 1);
    std::vector<InFlight> flight;
    std::vector<net::Watch> watches;
    size_t next = 0;

    while (next < ports.size() || !flight.empty()) {
        // Start connects until the window is full.
        while (next < ports.size() && flight.size() < parallel) {
            const size_t index = next;
            const int port = ports[index];
            if (port < 1 || port > 65535) {
                ++next;
                done(index, false);
                continue;
            }
            net::Socket s = open_nonblocking();
            if (!s.valid()) {
                if (!flight.empty()) break;  // out of descriptors: wait for some to free up
                ++next;
                done(index, false);
                continue;
            }
            ++next;
            const auto connected = net::connect(s, ip, uint16_t(port));
            if (connected && !*connected) {
                flight.push_back({std::move(s), index, clock::now() + timeout});
                continue;
            }
            s.reset();
            done(index, connected.ok());
        }
        if (flight.empty()) continue;

        const auto now = clock::now();
        auto soonest = std::min_element(flight.begin(), flight.end(), [](auto& a, auto& b) {
                           return a.deadline < b.deadline;
                       })->deadline;
        const int wait_ms = int(std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count()));
        watches.resize(flight.size());
        for (size_t i = 0; i < flight.size(); ++i) watches[i] = {flight[i].sock.get(), true};
        const int n = net::poll(watches, wait_ms);

        const auto after = clock::now();
        std::vector<InFlight> still;
        still.reserve(flight.size());
        for (size_t i = 0; i < flight.size(); ++i) {
            auto& f = flight[i];
            if (watches[i].woke) {
                const bool open = watches[i].ready && !net::connect_outcome(f.sock);
                f.sock.reset();
                done(f.index, open);
            } else if (n < 0 || after >= f.deadline) {
                f.sock.reset();
                done(f.index, false);
            } else {
                still.push_back(std::move(f));
            }
        }
        flight.swap(still);
    }
}

}  // namespace core::tcpprobe
