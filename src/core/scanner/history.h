#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What changed on a network between the sweeps the user ran: every finished
// sweep is kept, one file per network in the user's data folder, and each new
// one is compared with the one before. Nothing is sent to learn this.
namespace core::scanner {

// One host as a sweep saw it.
struct SweptHost {
    std::string ip;
    std::string mac;  // "AA:BB:CC:DD:EE:FF", or "N/A" / empty when unknown
    std::string hostname;
    std::string vendor;

    bool operator==(const SweptHost&) const = default;
};

// One host of the sweep against the previous sweep of the same network.
enum class HostChange {
    same,
    added,        // not in the previous sweep
    gone,         // in the previous sweep, not in this one
    mac_changed,  // the address answers from another MAC: a replaced device, or ARP spoofing
};

struct HostDiff {
    SweptHost host;  // as this sweep saw it; for a gone host, as the previous one did
    HostChange change = HostChange::same;
    std::string previous_mac;  // for mac_changed

    bool operator==(const HostDiff&) const = default;
};

// `current` in its order, then the gone hosts in the previous sweep's order.
// A MAC that either sweep does not know ("N/A", empty) changes nothing.
std::vector<HostDiff> diff_sweeps(const std::vector<SweptHost>& previous,
                                  const std::vector<SweptHost>& current);

// When an address was seen, across every sweep of its network.
struct HostHistory {
    SweptHost last;          // as last seen
    int64_t first_seen = 0;  // seconds since 1970, UTC
    int64_t last_seen = 0;
    std::vector<std::string> previous_macs;  // oldest first, each once

    bool operator==(const HostHistory&) const = default;
};

struct NetworkHistory {
    std::string network;
    std::optional<int64_t> last_sweep_time;  // none: never swept
    std::vector<SweptHost> last_sweep;
    std::vector<HostHistory> hosts;  // by address
    // Empty, or what the user should know: an unreadable file set aside.
    std::string warning;
};

// The network a sweep's text names, as its history is kept under:
// "192.168.1.77/24" -> "192.168.1.0/24"; a text that names none stays as it is.
std::string history_network(const std::string& network);

// The sweeps of every network, one JSON file each under `dir`.
class SweepHistory {
  public:
    explicit SweepHistory(std::string dir);
    const std::string& dir() const { return dir_; }

    // "192.168.1.0/24" -> "<dir>/192.168.1.0_24.json".
    std::string file_for(const std::string& network) const;

    // The network's history; an empty one when it was never swept. A file
    // that cannot be read as a history is renamed "<file>.danado" (kept, not
    // lost) and the history starts again, saying so in `warning`.
    NetworkHistory load(const std::string& network) const;

    // Adds a finished sweep made at `when` to the network's history: the new
    // file is written whole beside the old one and takes its place in one
    // step, so a failure at any point leaves the previous history whole.
    // Empty on success, else the user's explanation.
    std::string record(const std::string& network, const std::vector<SweptHost>& hosts,
                       int64_t when) const;

  private:
    std::string dir_;
};

// The folder the program keeps its sweeps in: "sweeps" under the user's data
// folder (or beside the program when the system names none).
std::string default_history_dir();

// Writes `bytes` to `path` through a temporary file beside it that is synced
// and then renamed over it (history_file_posix.cpp / history_file_win.cpp).
// Readable by its owner only on POSIX. Empty on success, else the system's words.
std::string write_file_replacing(const std::string& path, const std::string& bytes);

}  // namespace core::scanner
