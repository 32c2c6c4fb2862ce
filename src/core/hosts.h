#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/platform.h"
#include "core/base/types.h"

// The system's two name files (hosts, lmhosts) and the MAC address table of a
// Cisco switch read over SSH.
namespace core::hosts {

inline constexpr const char* HOSTS_PATH =
    kOnWindows ? "C:\\Windows\\System32\\drivers\\etc\\hosts" : "/etc/hosts";
inline constexpr const char* LMHOSTS_PATH =
    kOnWindows ? "C:\\Windows\\System32\\drivers\\etc\\lmhosts" : "/etc/lmhosts";

struct HostsEntry {
    std::string ip;
    std::string hostname;  // every name of the line, joined by single spaces
    std::string comment;   // after the first "#", trimmed
    int line = 0;          // 1-based line number in the file

    bool operator==(const HostsEntry&) const = default;
};

struct LmhostsEntry {
    std::string ip;
    std::string netbios;  // as written; a quoted name keeps its quotes, blanks and "\0xNN"
    std::string tag;      // the word after the name

    bool operator==(const LmhostsEntry&) const = default;
};

struct MacTableEntry {
    std::string vlan;
    std::string mac;  // "00:A1:22:AA:BB:CC"
    std::string type;
    std::string port;

    bool operator==(const MacTableEntry&) const = default;
};

// The files the operations work on: HOSTS_PATH and LMHOSTS_PATH unless set
// otherwise (tests point them into a temporary directory). UTF-8 paths.
std::string hosts_path();
std::string lmhosts_path();
void set_hosts_path(const std::string& path);
void set_lmhosts_path(const std::string& path);

// How long a change waits for the writers' lock on a name file before it
// gives up with "Otro programa tiene bloqueado <ruta>; vuelva a intentarlo.":
// any user who may read the file can hold that lock for ever. Five seconds
// unless set otherwise.
std::chrono::milliseconds lock_wait();
void set_lock_wait(std::chrono::milliseconds wait);

ReadResult<HostsEntry> read_hosts();
OpResult add_hosts_entry(const std::string& ip, const std::string& hostname,
                         const std::string& comment = "Quorvel");
OpResult remove_hosts_entry(const std::string& ip);

ReadResult<LmhostsEntry> read_lmhosts();
OpResult add_lmhosts_entry(const std::string& ip, const std::string& netbios_name,
                           const std::string& tag = "#PRE");

// ---- Switch MAC table over SSH ----

// Asked once per read for a switch whose host key is not yet trusted, with the
// host, the key type ("ssh-ed25519", ...) and the key's SHA-256 fingerprint as
// OpenSSH shows it ("SHA256:" and unpadded base64). True trusts the key.
using ConfirmHostKey = std::function<bool(const std::string& host, const std::string& key_type,
                                          const std::string& fingerprint)>;

// The accepted switch keys, in OpenSSH known_hosts format. By default a file
// in the user's data directory; settable for tests.
std::string known_hosts_path();
void set_known_hosts_path(const std::string& path);

// The install hint the tab shows next to the SSH client's name.
extern const char* const SSH_INSTALL_HINT;

// True when the SSH client could be loaded (the start-up check).
bool ssh_client_available();

// How long a read may wait on the switch: for each command's answer, and for
// the whole read from the connection on. A switch that keeps sending would
// otherwise hold the read forever.
// The rows a read keeps: the largest CAM tables of core switches hold
// 128k-256k addresses; an access switch's a few thousand. A table past the
// limit is cut and the read says so.
inline constexpr size_t kMaxMacTableRows = 100000;

struct SwitchReadLimits {
    std::chrono::milliseconds per_command{std::chrono::seconds(30)};
    std::chrono::milliseconds whole{std::chrono::seconds(90)};
    size_t max_rows = kMaxMacTableRows;
};

// Where a read is, for the progress the user sees.
enum class SwitchReadStep { connecting, authenticating, reading };

// A read's stop flag and step reports. The flag is checked at least every
// 100 ms at every step (connection, key exchange, login, each command); a
// stopped read ends with kSwitchReadStopped as its message. `step` is called
// on the reading thread.
struct SwitchReadControl {
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(SwitchReadStep)> step;
};
inline constexpr const char* kSwitchReadStopped = "Lectura detenida por el usuario.";

// Blocks for the connection plus at least 3 s per command, within the limits
// above. Credentials go only to the SSH client. A read succeeds only when the
// switch printed a table (a header, its "Total Mac Addresses" line or a row);
// a wrong enable password, a command the switch does not know and an answer
// that never ends are errors. On success the message is empty, or says that
// the table was cut at max_rows.
ReadResult<MacTableEntry> get_cisco_mac_table(
    const std::string& host, const std::string& username, const std::string& password,
    int port = 22, const std::optional<std::string>& enable_password = {},
    const ConfirmHostKey& confirm_host_key = nullptr);
// The same with other limits (tests use short ones).
ReadResult<MacTableEntry> get_cisco_mac_table(const std::string& host, const std::string& username,
                                              const std::string& password, int port,
                                              const std::optional<std::string>& enable_password,
                                              const ConfirmHostKey& confirm_host_key,
                                              const SwitchReadLimits& limits);
// The same, stoppable and reporting its steps.
ReadResult<MacTableEntry> get_cisco_mac_table(const std::string& host, const std::string& username,
                                              const std::string& password, int port,
                                              const std::optional<std::string>& enable_password,
                                              const ConfirmHostKey& confirm_host_key,
                                              const SwitchReadLimits& limits,
                                              const SwitchReadControl& control);

// "00a1.22aa.bbcc" -> "00:A1:22:AA:BB:CC".
std::string _cisco_mac_to_std(const std::string& mac);

// What "show mac address-table" printed: its rows in order (at most
// max_rows), whether it held a table at all, and how many rows it held.
// Rows are read by the column titles of the header above them (the layouts
// of the Catalyst and Nexus families and of routers); without a header, by
// the "VLAN MAC type port" rule. Fields carry no control characters.
struct MacTableRead {
    std::vector<MacTableEntry> entries;
    bool has_table = false;
    size_t rows_seen = 0;
};
MacTableRead read_mac_table(std::string_view text, size_t max_rows);

// The table rows of what "show mac address-table" printed, in order.
std::vector<MacTableEntry> parse_mac_table(const std::string& text);

// The text as valid UTF-8 (U+FFFD for bytes that are not), without terminal
// escape sequences and without control characters other than tab, CR and
// LF (C0, DEL and C1).
std::string strip_controls(std::string_view text);

}  // namespace core::hosts
