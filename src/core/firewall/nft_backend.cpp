#include "core/firewall/nft_backend.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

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

// nft 1.0.6 prints a table's flags in JSON from memory it has already freed:
// the text there is stray, and can cut the whole listing short. So no listing
// here asks for tables: chains come from `list chains` and rules chain by
// chain, and the one flag the program needs, the dormant flag of its own
// table, is read from nft's plain listing of that one table.
struct Overview {
    Ruleset set;  // every chain, the tables that hold them; no rules yet
    bool own_exists = false;
    bool own_dormant = false;
    std::string error;  // not empty: nft refused or could not run
};

// "flags dormant" heads the plain listing of a dormant table.
bool lists_dormant(std::string_view listing) {
    for (const auto line : text::lines(listing)) {
        const auto words = text::fields(line, text::kBlanks);
        if (words.empty() || words.front() != "flags") continue;
        std::string flags;
        for (size_t i = 1; i < words.size(); ++i) flags += std::string(words[i]) + " ";
        for (char& c : flags)
            if (c == ',') c = ' ';
        for (const auto flag : text::fields(flags, text::kBlanks))
            if (flag == "dormant") return true;
    }
    return false;
}

Overview overview(const std::atomic<bool>* cancel) {
    Overview ov;
    auto chains = list({"chains"}, cancel);
    if (!chains.set) {
        ov.error = chains.error;
        return ov;
    }
    ov.set = std::move(*chains.set);
    for (const auto& c : ov.set.chains) {
        const bool known =
            std::any_of(ov.set.tables.begin(), ov.set.tables.end(),
                        [&](const Table& t) { return t.family == c.family && t.name == c.table; });
        if (!known) ov.set.tables.push_back({c.family, c.table, false});
    }
    for (auto& t : ov.set.tables) {
        if (!is_own(t)) continue;
        ov.own_exists = true;
        const auto r =
            run_nft({"list", "table", std::string(OWN_FAMILY), std::string(OWN_TABLE)}, cancel);
        if (!r.ok) {
            ov.error = r.error;
            return ov;
        }
        t.dormant = ov.own_dormant = lists_dormant(r.out);
    }
    return ov;
}

// The families whose input and output hooks see the host's own packets.
bool is_ip_family(const std::string& family) {
    return family == "inet" || family == "ip" || family == "ip6";
}

// How many chains one listing may read, one nft run each.
constexpr size_t MAX_CHAIN_RUNS = 500;

// The rules of the chains `first` names, and of every chain their jumps and
// gotos reach, added to `ov.set`; an error text when a run failed.
std::string fetch_rules(Overview& ov, const std::function<bool(const Chain&)>& first,
                        const std::atomic<bool>* cancel) {
    using Key = std::tuple<std::string, std::string, std::string>;
    std::vector<Key> todo;
    for (const auto& c : ov.set.chains)
        if (first(c)) todo.push_back({c.family, c.table, c.name});
    std::set<Key> fetched;
    for (size_t i = 0; i < todo.size(); ++i) {
        const Key key = todo[i];
        if (!fetched.insert(key).second) continue;
        if (fetched.size() > MAX_CHAIN_RUNS)
            return "El conjunto de reglas es demasiado grande para listarlo (más de " +
                   std::to_string(MAX_CHAIN_RUNS) + " cadenas).";
        if (cancel && cancel->load()) return "Detenido.";
        const auto& [family, table, name] = key;
        auto chain = list({"chain", family, table, name}, cancel);
        if (!chain.set) return chain.error;
        for (auto& rule : chain.set->rules) {
            if (!rule.target.empty()) todo.push_back({family, table, rule.target});
            ov.set.rules.push_back(std::move(rule));
        }
    }
    return {};
}

// The program's own table with its rules; an empty set while it does not exist.
Listing list_own(const std::atomic<bool>* cancel) {
    auto ov = overview(cancel);
    if (!ov.error.empty()) return {std::nullopt, ov.error};
    if (ov.own_exists) {
        const std::string error = fetch_rules(
            ov,
            [](const Chain& c) {
                return c.family == OWN_FAMILY && c.table == OWN_TABLE &&
                       (c.name == "input" || c.name == "output");
            },
            cancel);
        if (!error.empty()) return {std::nullopt, error};
    }
    return {std::move(ov.set), {}};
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
    const auto ov = overview(nullptr);
    if (!ov.error.empty()) return {false, ov.error};
    Args args = ensure_own(ov.own_dormant);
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
    const auto ov = overview(cancel);
    if (!ov.error.empty()) return {};
    return {{std::string(OWN_STATE_KEY), ov.own_dormant ? "OFF" : "ON"}};
}

OpResult set_state(bool enable) {
    // Waking the table is adding it without the flag; the chains come along
    // so that a first switch leaves a usable table.
    const auto r = run_nft(ensure_own(!enable), nullptr);
    if (!r.ok) return {false, r.error};
    return {true, enable ? "Reglas de Quorvel activas." : "Reglas de Quorvel en suspenso."};
}

ReadResult<std::string> other_tables(const std::atomic<bool>* cancel) {
    // Tables without chains hold no rules that apply to any packet.
    const auto ov = overview(cancel);
    if (!ov.error.empty()) return {std::nullopt, ov.error};
    std::vector<std::string> names;
    for (const auto& t : ov.set.tables)
        if (!is_own(t)) names.push_back(t.family + " " + t.name);
    return {std::move(names), {}};
}

ReadResult<FirewallRule> read_rules(const std::string& direction, const std::atomic<bool>* cancel) {
    auto ov = overview(cancel);
    if (!ov.error.empty()) return {std::nullopt, ov.error};
    const std::string hook = direction == "out" ? "output" : "input";
    const std::string error = fetch_rules(
        ov, [&](const Chain& c) { return c.hook == hook && is_ip_family(c.family); }, cancel);
    if (!error.empty()) return {std::nullopt, error};
    return {rules_for(ov.set, direction), {}};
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
