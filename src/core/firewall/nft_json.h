#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/firewall.h"

// What `nft -j list ...` prints, read into plain values. Only what the
// firewall listing shows is kept; anything else nft may print is skipped.
namespace core::firewall::nft {

struct Table {
    std::string family;  // "inet", "ip", "ip6", ...
    std::string name;
    bool dormant = false;
};

struct Chain {
    std::string family;
    std::string table;
    std::string name;
    std::string hook;    // "input", "output", ...; empty for a regular chain
    std::string policy;  // "accept" / "drop"; empty for a regular chain
    long long prio = 0;
};

// One rule with its matches as nft writes them ("22, 80-90", "10.0.0.0/8").
struct Rule {
    std::string family;
    std::string table;
    std::string chain;
    long long handle = 0;
    std::string comment;
    std::string protocol;  // "tcp", "udp", "{ tcp, udp }", "icmp", ...; empty: any
    std::string dport;
    std::string sport;
    std::string saddr;
    std::string daddr;
    std::string verdict;             // "accept", "drop", "reject", "jump", "goto", "return", ...
    std::string target;              // the chain of a jump or goto
    std::vector<std::string> other;  // the other matches, e.g. "icmp type echo-request"
};

struct Ruleset {
    std::vector<Table> tables;
    std::vector<Chain> chains;
    std::vector<Rule> rules;
};

// The program's own table: family inet (IPv4 and IPv6 alike).
inline constexpr std::string_view OWN_FAMILY = "inet";
inline constexpr std::string_view OWN_TABLE = "quorvel";

// nullopt when the text is not nft's JSON listing.
std::optional<Ruleset> parse_ruleset(std::string_view json);

bool is_own(const Table& table);
bool is_own(const Rule& rule);

// The rules that packets of one direction ("in": input hook, "out": output
// hook) meet: every rule of a base chain on that hook, of every table, and of
// the chains those jump or go to, as the listing orders them. Each is one
// FirewallRule with the keys of firewall.h (name, protocol, ports,
// addresses, action, enabled, direction) and the nft ones (table, chain,
// handle, own, warning, details). `max_rules` bounds the list.
std::vector<FirewallRule> rules_for(const Ruleset& set, const std::string& direction,
                                    size_t max_rules = 10000);

// Whether the ports nft wrote ("22", "{ 22, 80-90 }", "!= 22") take `port`.
bool ports_take(const std::string& ports, int port);

}  // namespace core::firewall::nft
