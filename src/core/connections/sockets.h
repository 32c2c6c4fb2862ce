#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

// The system statistics facility, socket / process / counter slice: every TCP
// and UDP socket with its owner, what a process is called and who runs it,
// ending a process, and per-interface traffic counters.
// Linux: the kernel's socket diagnostics over netlink (the /proc/net/{tcp,
// tcp6,udp,udp6} text where netlink is refused), one pass over /proc/*/fd, /proc/PID,
// pidfd signals, /proc/net/dev and /sys/class/net.
// Windows: GetExtendedTcpTable / GetExtendedUdpTable, OpenProcess,
// QueryFullProcessImageNameW, the token's user, TerminateProcess, GetIfTable2.
namespace core::sockets {

struct Endpoint {
    std::string ip;
    int port = 0;
};

struct Socket {
    std::optional<Endpoint> local;   // none when the socket is bound to no port
    std::optional<Endpoint> remote;  // none when not connected
    bool stream = false;             // TCP
    std::string state;               // empty for UDP
    std::optional<int> pid;          // none when no process could be named
    // No pid because the processes that might own it could not be looked
    // into (another user's, for an ordinary user); else nobody owns it.
    bool owner_hidden = false;
};

struct Listing {
    bool refused = false;  // the system refused the listing for lack of rights
    std::vector<Socket> sockets;
};

// Where Linux reads the listing: netlink first, the text tables for any table
// netlink cannot give (`best`), or only one of the two. Windows has one way.
// A listing `netlink` alone cannot give comes back refused.
enum class Via { best, netlink, text };

// All TCP and UDP sockets: TCP over IPv4, then IPv6, then UDP the same way.
Listing list_sockets(Via via = Via::best);

// A question about a process answers with the value, or with not_found (no
// such process), denied (not ours to look at) or failed (the system's words
// as the text).
Result<std::string> process_name(int pid);
Result<std::string> process_exe(int pid);
Result<std::string> process_user(int pid);
// When the process started, in the system's own units: clock ticks after
// boot (Linux, /proc/PID/stat) or 100 ns steps since 1601 (Windows, its
// creation time). An id names another process once it is reused; an id with
// its start time names one process for good.
Result<uint64_t> process_start(int pid);

// A process opened for termination. Holding it keeps the identity fixed: a
// process id reused after the end is never signalled by mistake, and what
// name() and start_time() read is known to be this process's own.
class Process {
  public:
    explicit Process(int pid);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Empty when the process exists and can be addressed.
    const Status& opened() const { return opened_; }
    Result<std::string> name() const;
    Result<uint64_t> start_time() const;
    Status terminate();  // the polite request
    // true when the process ended within `limit`.
    bool wait(std::chrono::milliseconds limit);
    Status kill();

  private:
    // Linux: the opened process still holds its id, so what /proc said of
    // that id was said of it (not_found once it has ended and been reaped).
    Status still_held() const;

    int pid_;
    Status opened_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int pidfd_ = -1;
#endif
};

// Link data of one interface.
struct Link {
    std::string name;
    bool up = false;
    int speed_mbps = 0;
    int mtu = 0;
};

struct Counters {
    std::string name;
    uint64_t bytes_sent = 0, bytes_recv = 0;
    uint64_t errin = 0, errout = 0;
    uint64_t dropin = 0, dropout = 0;
};

std::vector<Link> links();
std::vector<Counters> counters();

// ---- Parsers over the system's text, exposed for tests ----

// One /proc/net/{tcp,tcp6,udp,udp6} table. Each row's inode goes to `inodes`
// beside the socket (same index). Malformed rows are skipped.
void parse_proc_net(std::string_view text, bool ipv6, bool stream, std::vector<Socket>& out,
                    std::vector<uint64_t>& inodes);

// The Linux TCP state number ("01".."0C") as our state word.
std::string tcp_state_name(int state);

// /proc/net/dev.
std::vector<Counters> parse_proc_net_dev(std::string_view text);

// The inode of a "socket:[12345]" fd link, or 0.
uint64_t socket_inode(std::string_view link);

// The real uid on the "Uid:" line of /proc/PID/status, or -1.
long long parse_status_uid(std::string_view status);

// The start time (field 22) of a /proc/PID/stat line, whatever the name in
// its parentheses holds.
std::optional<uint64_t> parse_stat_start(std::string_view stat);

}  // namespace core::sockets
