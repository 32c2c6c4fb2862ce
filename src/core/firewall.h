#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/platform.h"
#include "core/base/types.h"

// Firewall control: the Windows Firewall through `netsh advfirewall` where
// netsh exists, else the Linux packet filter through `nft`. One netsh run per
// operation; with nft, one change per operation (a single nft batch, applied
// whole or not at all) after the listings it needs. Each value one whole
// argument, no shell.
namespace core::firewall {

// Profile key ("Domain", "Private", "Public", ...) -> "ON" / "OFF".
using ProfileStates = std::map<std::string, std::string>;

// One rule of a verbose listing: normalised key -> value.
using FirewallRule = std::map<std::string, std::string>;

struct BlockedIp {
    std::string ip;
    std::string rule;
    std::string direction;
};

// How long one netsh run may take before it is killed.
inline constexpr std::chrono::seconds NETSH_LIMIT{10};

// What every operation says where netsh does not exist (any system but
// Windows, or a Windows without it).
inline constexpr std::string_view kNotAvailable =
    "El Firewall de Windows no está disponible en este sistema.";

// What every operation says where neither netsh nor nft exists on a system
// without Windows: the Debian package that brings nft.
inline constexpr std::string_view kNftNotAvailable =
    "El cortafuegos de Linux (nftables) no está disponible: instala el paquete de Debian "
    "nftables (apt install nftables).";

// Which tool serves: netsh where it exists, else nft where it exists.
enum class Backend { none, netsh, nft };
Backend backend();

// Whether this system has a netsh or an nft to run; without one nothing here
// can work.
bool available();
// The notice for a system without either; elsewhere than on Windows it also
// names the package that brings nft.
std::string unavailable_text();

// With nft, the program's rules live in a table of their own (family inet,
// base chains "input" and "output"); the state map then holds this one key,
// "ON" unless the table is dormant. Rules of other tables are listed, never
// changed.
inline constexpr std::string_view OWN_STATE_KEY = "Quorvel";
// nft only: the tables of the running ruleset other than the program's own,
// as "family name" ("inet filter", "ip nat").
ReadResult<std::string> read_other_tables(const std::atomic<bool>* cancel = nullptr);

// Changing the firewall takes administrator rights (on Linux: root, or the
// CAP_NET_ADMIN capability that nft needs); the program warns at start-up
// when it runs without them.
bool is_admin();

// `cancel` (may be null), when raised, kills the netsh run under way.
ProfileStates get_firewall_state(const std::atomic<bool>* cancel = nullptr);
OpResult set_firewall_state(bool enable, const std::string& profile = "all");
std::vector<FirewallRule> get_rules(const std::string& direction = "in");
OpResult block_port(int port, const std::string& proto = "TCP", const std::string& direction = "in",
                    const std::string& rule_name = "");
OpResult allow_port(int port, const std::string& proto = "TCP", const std::string& direction = "in",
                    const std::string& rule_name = "");
// Deletes only the rule of that name in `direction` ("in" / "out"): netsh
// alone would delete every rule of the name, in both directions and for
// every protocol. When `rule` (its listing) names a protocol, or ports of a
// TCP/UDP rule, only the rule with them is deleted. With nft only rules of
// the program's own table are deleted, and a `handle` in `rule` singles out
// that one.
OpResult delete_rule(const std::string& rule_name, const std::string& direction,
                     const FirewallRule& rule = {});
OpResult block_ip(const std::string& ip, const std::string& direction = "in",
                  const std::string& rule_name = "");
OpResult unblock_ip(const std::string& ip, const std::string& direction = "in");
std::vector<BlockedIp> get_blocked_ips();

// The listings with their failure: no entries and the reason when netsh could
// not run, overran its limit or was stopped through `cancel` (may be null).
// A run that ended with an error code still yields what it printed.
ReadResult<FirewallRule> read_rules(const std::string& direction,
                                    const std::atomic<bool>* cancel = nullptr);
// Both directions, the program's own address blocks only.
ReadResult<BlockedIp> read_blocked_ips(const std::atomic<bool>* cancel = nullptr);

// --- Reading listings -------------------------------------------------------
// English and Spanish netsh name the same field differently; the keys of one
// field are tried in order and the first key the rule has wins, even when its
// value is empty.
using RuleKeys = std::span<const std::string_view>;
inline constexpr std::string_view KEYS_NAME[] = {"rule_name", "nombre_de_regla"};
inline constexpr std::string_view KEYS_PROTOCOL[] = {"protocol", "protocolo"};
inline constexpr std::string_view KEYS_LOCAL_PORT[] = {"localport", "puerto_local"};
inline constexpr std::string_view KEYS_REMOTE_PORT[] = {"remoteport", "puerto_remoto"};
// English netsh prints "RemoteIP:"; "Remote IP:" is kept for older builds.
inline constexpr std::string_view KEYS_REMOTE_IP[] = {"remote_ip", "remoteip", "ip_remota"};
inline constexpr std::string_view KEYS_ACTION[] = {"action", "acción"};
inline constexpr std::string_view KEYS_ENABLED[] = {"enabled", "habilitada"};
inline constexpr std::string_view KEYS_DIRECTION[] = {"direction", "dirección"};
// nft listings also give: the table ("inet filter") and chain a rule sits in,
// its handle, "yes" under `own` for the program's own rules (the only ones it
// may delete), a `warning` on an own allow rule that another table overrules,
// and the matches not shown elsewhere (`details`).
inline constexpr std::string_view KEYS_TABLE[] = {"table"};
inline constexpr std::string_view KEYS_CHAIN[] = {"chain"};
inline constexpr std::string_view KEYS_HANDLE[] = {"handle"};
inline constexpr std::string_view KEYS_OWN[] = {"own"};
inline constexpr std::string_view KEYS_WARNING[] = {"warning"};
inline constexpr std::string_view KEYS_DETAILS[] = {"details"};

std::string rule_value(const FirewallRule& rule, RuleKeys keys);

// The parsers behind get_firewall_state and get_rules, over decoded text.
ProfileStates parse_firewall_state(std::string_view text);
std::vector<FirewallRule> parse_rules(std::string_view text);

// A listing key as stored: trimmed, lower case (accented capitals too),
// every blank an underscore.
std::string normalise_key(std::string_view key);

// --- Input checks -----------------------------------------------------------
bool is_valid_port(int port);
// A dotted quad without leading zeros, or standard IPv6 text (core::ip rules).
bool is_valid_ip(std::string_view text);

// "Quorvel_Block_IP_{ip}_{direction}" with the address's dots as underscores.
std::string ip_rule_name(const std::string& ip, const std::string& direction);

}  // namespace core::firewall
