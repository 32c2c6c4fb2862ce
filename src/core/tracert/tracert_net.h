#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/net/socket.h"
#include "core/tracert/tracert_packet.h"

// The system side of the packet path: raw IPv4 sockets that send crafted
// probes and hear the answers, and the system's own tools when those cannot
// be had. What differs between POSIX and Winsock lives in
// tracert_net_posix.cpp and tracert_net_win.cpp.
namespace core::tracert::sys {

// Whether this process may open raw IPv4 sockets at all (administrator
// rights, CAP_NET_RAW).
bool raw_sockets_allowed();

// A sender of crafted IPv4 packets with the listeners that see the answers:
// every ICMP message for the host, and its TCP segments when asked for.
class ProbeSocket final {
  public:
    // Fails when the sockets could not be opened, with the reason.
    Status open(uint32_t src, bool want_tcp);

    // Waits end within about 100 ms of this flag being set (no answer).
    void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    bool cancelled() const { return cancel_ && cancel_->load(); }

    bool send(const std::vector<uint8_t>& packet, uint32_t dst);

    // The first received packet that answers `key`, waiting at most until `deadline`.
    std::optional<packet::Answer> wait(const packet::ProbeKey& key,
                                       std::chrono::steady_clock::time_point deadline);

    // One probe sent and its answer awaited; any failure is no answer. A
    // TCP probe on Windows is a connect (see tracert_net_win.cpp), so `key`
    // may change to match what the system sent.
    std::optional<packet::Answer> probe(packet::ProbeKey& key,
                                        std::chrono::steady_clock::time_point deadline);

  private:
    // The listeners' own set-up once the sender is open.
    Status open_listeners(uint32_t src, bool want_tcp);

    core::net::Socket send_;
    core::net::Socket icmp_;
    core::net::Socket tcp_;
    const std::atomic<bool>* cancel_ = nullptr;
};

// How long one wait on the sockets may last before the cancel flag is read again.
inline constexpr int kCancelSliceMs = 100;

// The last socket error in the words the packet path has always used.
std::string last_error_text();

}  // namespace core::tracert::sys
