#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// TCP connect probes, many at once: non-blocking connects watched together,
// each with its own time-out. Used by the quick and the full port scans.
namespace core::tcpprobe {

// Probes `ip` (host order) on every port of `ports`, keeping at most
// `parallel` connects in flight. `done(index, open)` runs on the calling
// thread once per port, as each answer (or time-out) comes in. A port whose
// probe cannot even start (no socket left, bad address) counts as closed.
void probe(uint32_t ip, const std::vector<int>& ports, std::chrono::milliseconds timeout,
           size_t parallel, const std::function<void(size_t index, bool open)>& done);

}  // namespace core::tcpprobe
