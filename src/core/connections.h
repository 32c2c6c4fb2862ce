#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/numfmt.h"
#include "core/base/sysstats.h"
#include "core/base/types.h"

// The connection and process monitor: every TCP and UDP socket with its
// owning process and service names, ending a process, per-interface counters.
// Nothing survives a call.
namespace core::connections {

// Consulted before the system's service database.
extern const std::map<int, std::string> SERVICES;

// Field order matters: the Connections tab's text filter joins them in it.
// Who holds a socket: a process (`pid`), no process (the kernel's own, such
// as TIME_WAIT), or a process that could not be named for lack of rights.
enum class OwnerKind { process, system, denied };

struct ConnectionInfo {
    int pid = 0;
    std::string process;  // "?" when describing the process failed
    std::string exe;
    std::string user;
    std::string proto;  // "TCP" or "UDP"
    std::string local_ip;
    int local_port = 0;
    std::string local_service;
    std::string remote_ip;
    int remote_port = 0;
    std::string remote_service;
    std::string state;   // "ESTABLISHED", "LISTEN", ...; empty for UDP
    std::string family;  // "IPv4" or "IPv6"
    // When the owning process started (see sockets::process_start): with
    // `pid` and `process` it names the process the row showed. Neither shown
    // nor searched.
    std::optional<uint64_t> start_time;
    // Why `pid` is 0: no process owns the socket, or its owner is hidden.
    OwnerKind owner = OwnerKind::process;

    bool operator==(const ConnectionInfo&) const = default;
};

struct InterfaceStats {
    std::string name;
    bool isup = false;
    int speed_mbps = 0;
    int mtu = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_recv = 0;
    uint64_t errin = 0;
    uint64_t errout = 0;
    uint64_t dropin = 0;
    uint64_t dropout = 0;

    bool operator==(const InterfaceStats&) const = default;
};

// A refused listing gives an empty list.
std::vector<ConnectionInfo> get_connections();

// The process a row showed. A process id passes to a new process once its
// owner has ended; the start time and the name tell the two apart.
struct ProcessIdentity {
    int pid = 0;
    std::optional<uint64_t> start_time;  // none: not compared
    std::string name;                    // empty or "?": not compared
};

// Terminate, wait 3 s, kill: whatever process holds `pid` now.
OpResult kill_process(int pid);
// The same for the process `who` names only: the process is opened first,
// and when its start time or its name is not the one known, nothing is
// signalled. Every signal goes through the opened process, never by its id.
OpResult kill_process(const ProcessIdentity& who);

// One per interface with link data, zeros where the system keeps no counters.
std::vector<InterfaceStats> get_interface_stats();

// Whether a row names a connection close_connection can end: TCP, with both
// ends, not listening.
bool closable(const ConnectionInfo& c);
// Ends the one TCP connection between the row's two ends, as the system
// allows an administrator to: the socket is aborted and the peer gets a
// reset. Linux: the kernel's socket-destroy request over sock_diag (needs
// CAP_NET_ADMIN and a kernel built with CONFIG_INET_DIAG_DESTROY); Windows:
// SetTcpEntry with delete-TCB (IPv4 only, administrators only). A refusal
// says why in the user's words.
OpResult close_connection(const ConnectionInfo& c);

// SERVICES first, then the system's database for any protocol; empty text
// when neither knows the port.
std::string _service_name(int port);

// The machine-wide load figures beside the per-process view (the window's
// status bar); stats_available() is the start-up check for them.
using sysstats::cpu_percent;
using sysstats::memory;
using Memory = sysstats::Memory;
inline bool stats_available() {
    return sysstats::available();
}
using core::format1;

}  // namespace core::connections
