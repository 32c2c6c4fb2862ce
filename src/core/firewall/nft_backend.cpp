#include "core/firewall/nft_backend.h"

#include <algorithm>

#include "core/base/ipaddr.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/firewall/nft_json.h"

namespace core::firewall::nft {
namespace {

using Args = std::vector<std::string>;

struct Run {
    bool ok = false;
    std::string out;    // standard output (the JSON of a listing)
    std::string error;  // why it failed: nft's own words, or why it did not run
};

Run run_nft(Args args, const std::atomic<bool>* cancel) {
    const auto program = proc::find_program("nft");
    if (!program) return {false, {}, std::string(kNftNotAvailable)};
    args.insert(args.begin(), *program);
    const auto r = proc::run(args, NETSH_LIMIT, cancel);
    if (r.cancelled) return {false, {}, "Detenido."};
    if (!r.started || r.timed_out || !r.error.empty()) return {false, {}, r.error};
    if (r.exit_code != 0) {
        // nft says why on standard error; what it printed on standard output
        // is a listing, not a reason.
        std::string said = text::trim(text::decode(r.err));
        if (said.empty()) said = text::trim(text::decode(r.out));
        if (said.empty()) said = "nft terminó con el código " + std::to_string(r.exit_code) + ".";
        return {false, {}, said};
    }
    return {true, r.out, {}};
}

struct Listing {
    std::optional<Ruleset> set;
    std::string error;
};

Listing list(Args what, const std::atomic<bool>* cancel) {
    what.insert(what.begin(), {"-j", "list"});
    const auto r = run_nft(std::move(what), cancel);
    if (!r.ok) return {std::nullopt, r.error};
    auto set = parse_ruleset(r.out);
    if (!set) return {std::nullopt, "nft dio un listado que no se pudo leer."};
    return {std::move(set), {}};
}

const Table* own_table(const Ruleset& set) {
    const auto it = std::find_if(set.tables.begin(), set.tables.end(),
                                 [](const Table& t) { return is_own(t); });
    return it == set.tables.end() ? nullptr : &*it;
}

// The program's own table with its rules; an empty set while it does not
// exist. Asking for the tables first tells "no table yet" from a refusal.
Listing list_own(const std::atomic<bool>* cancel) {
    auto tables = list({"tables"}, cancel);
    if (!tables.set || !own_table(*tables.set)) return tables;
    return list({"table", std::string(OWN_FAMILY), std::string(OWN_TABLE)}, cancel);
}

// The commands that make the table and its two base chains when missing; a
// table that exists keeps its dormant flag (adding it plainly would wake it).
Args ensure_own(bool dormant) {
    const std::string family(OWN_FAMILY), table(OWN_TABLE);
    Args args = {"add", "table", family, table};
    if (dormant) args.insert(args.end(), {"{", "flags", "dormant", ";", "}"});
    for (const char* hook : {"input", "output"})
        args.insert(args.end(), {";", "add", "chain", family, table, hook, "{", "type", "filter",
                                 "hook", hook, "priority", "0", ";", "policy", "accept", ";", "}"});
    return args;
}

// Rule changes run as one nft batch after the table and chains: nft applies
// all of it or, refused, none of it.
OpResult change_own(Args commands, std::string success) {
    auto own = list({"tables"}, nullptr);
    if (!own.set) return {false, own.error};
    const Table* t = own_table(*own.set);
    Args args = ensure_own(t && t->dormant);
    args.push_back(";");
    args.insert(args.end(), commands.begin(), commands.end());
    const auto r = run_nft(std::move(args), nullptr);
    if (!r.ok) return {false, r.error};
    return {true, std::move(success)};
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The chain of a direction, or empty text for anything but "in" / "out".
std::string chain_of(const std::string& direction) {
    const std::string d = lower(direction);
    return d == "in" ? "input" : d == "out" ? "output" : "";
}

std::string bad_direction(const std::string& direction) {
    return "Dirección " + direction + " no válida (in, out).";
}

// nft takes a comment of up to 127 bytes between double quotes.
bool comment_fits(const std::string& name) {
    return !name.empty() && name.size() <= 127 &&
           std::none_of(name.begin(), name.end(), [](char c) {
               return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
           });
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

Args rule_head(const std::string& chain) {
    return {"add", "rule", std::string(OWN_FAMILY), std::string(OWN_TABLE), chain};
}

}  // namespace

ProfileStates get_state(const std::atomic<bool>* cancel) {
    const auto tables = list({"tables"}, cancel);
    if (!tables.set) return {};
    const Table* own = own_table(*tables.set);
    return {{std::string(OWN_STATE_KEY), own && own->dormant ? "OFF" : "ON"}};
}

OpResult set_state(bool enable) {
    // Waking the table is adding it without the flag; the chains come along
    // so that a first switch leaves a usable table.
    const auto r = run_nft(ensure_own(!enable), nullptr);
    if (!r.ok) return {false, r.error};
    return {true, enable ? "Reglas de Quorvel activas." : "Reglas de Quorvel en suspenso."};
}

ReadResult<std::string> other_tables(const std::atomic<bool>* cancel) {
    const auto tables = list({"tables"}, cancel);
    if (!tables.set) return {std::nullopt, tables.error};
    std::vector<std::string> names;
    for (const auto& t : tables.set->tables)
        if (!is_own(t)) names.push_back(t.family + " " + t.name);
    return {std::move(names), {}};
}

ReadResult<FirewallRule> read_rules(const std::string& direction, const std::atomic<bool>* cancel) {
    const auto all = list({"ruleset"}, cancel);
    if (!all.set) return {std::nullopt, all.error};
    return {rules_for(*all.set, direction), {}};
}

OpResult add_port_rule(const char* verb, int port, const std::string& proto,
                       const std::string& direction, const std::string& rule_name) {
    const std::string port_text = std::to_string(port);
    if (!is_valid_port(port)) return {false, "Puerto " + port_text + " no válido (1-65535)."};
    const std::string p = lower(proto);
    if (p != "tcp" && p != "udp" && p != "any")
        return {false, "Protocolo " + proto + " no válido (TCP, UDP, Any)."};
    const std::string chain = chain_of(direction);
    if (chain.empty()) return {false, bad_direction(direction)};
    const std::string name = !rule_name.empty() ? rule_name
                                                : std::string("Quorvel_") + verb + "_" + proto +
                                                      "_" + port_text + "_" + direction;
    if (!comment_fits(name)) return {false, "Nombre de regla no válido: " + name};
    // The local port is the destination of what comes in, the source of what goes out.
    const char* field = chain == "input" ? "dport" : "sport";
    Args rule = rule_head(chain);
    if (p == "any")
        rule.insert(rule.end(),
                    {"meta", "l4proto", "{", "tcp,", "udp", "}", "th", field, port_text});
    else
        rule.insert(rule.end(), {p, field, port_text});
    const bool block = std::string_view(verb) == "Block";
    rule.insert(rule.end(), {block ? "drop" : "accept", "comment", quoted(name)});
    return change_own(std::move(rule), "Puerto " + port_text + "/" + proto + " " +
                                           (block ? "bloqueado" : "permitido") + " (" + direction +
                                           ").");
}

OpResult block_ip(const std::string& ip, const std::string& direction,
                  const std::string& rule_name) {
    if (!is_valid_ip(ip)) return {false, "IP " + ip + " no válida."};
    const std::string chain = chain_of(direction);
    if (chain.empty()) return {false, bad_direction(direction)};
    const std::string name = !rule_name.empty() ? rule_name : ip_rule_name(ip, direction);
    if (!comment_fits(name)) return {false, "Nombre de regla no válido: " + name};
    // The address is the remote end: the source of what comes in, the
    // destination of what goes out.
    Args rule = rule_head(chain);
    rule.insert(rule.end(), {ip::is_ipv4(ip) ? "ip" : "ip6", chain == "input" ? "saddr" : "daddr",
                             ip, "drop", "comment", quoted(name)});
    return change_own(std::move(rule), "IP " + ip + " bloqueada (" + direction + ").");
}

OpResult delete_rule(const std::string& rule_name, const std::string& direction,
                     const FirewallRule& rule) {
    const std::string chain = chain_of(direction);
    if (chain.empty()) return {false, bad_direction(direction)};
    const auto own = list_own(nullptr);
    if (!own.set) return {false, own.error};
    const std::string handle = rule_value(rule, KEYS_HANDLE);
    Args args;
    for (const auto& r : own.set->rules) {
        if (!is_own(r) || r.chain != chain || r.comment != rule_name) continue;
        if (!handle.empty() && std::to_string(r.handle) != handle) continue;
        if (!args.empty()) args.push_back(";");
        args.insert(args.end(), {"delete", "rule", std::string(OWN_FAMILY), std::string(OWN_TABLE),
                                 chain, "handle", std::to_string(r.handle)});
    }
    if (args.empty())
        return {false, "No hay ninguna regla " + rule_name + " de Quorvel (" + direction + ")."};
    const auto r = run_nft(std::move(args), nullptr);
    if (!r.ok) return {false, r.error};
    return {true, "Regla " + rule_name + " eliminada."};
}

ReadResult<BlockedIp> read_blocked_ips(const std::atomic<bool>* cancel) {
    const auto own = list_own(cancel);
    if (!own.set) return {std::nullopt, own.error};
    std::vector<BlockedIp> blocked;
    for (const char* direction : {"in", "out"})
        for (const auto& rule : rules_for(*own.set, direction)) {
            const std::string name = rule_value(rule, KEYS_NAME);
            if (rule_value(rule, KEYS_OWN) != "yes" ||
                name.find("Quorvel_Block_IP") == std::string::npos)
                continue;
            blocked.push_back({rule_value(rule, KEYS_REMOTE_IP), name, direction});
        }
    return {std::move(blocked), {}};
}

}  // namespace core::firewall::nft
