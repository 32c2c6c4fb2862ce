#include "core/firewall/nft_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "core/base/text.h"

namespace core::firewall::nft {
namespace {

using nlohmann::json;

// The member `key` of an object, or null: nft's listing is read without
// trusting its shape, and no access here may throw.
const json& member(const json& j, const char* key) {
    static const json none;
    if (!j.is_object()) return none;
    const auto it = j.find(key);
    return it == j.end() ? none : *it;
}

std::string str(const json& j) {
    return j.is_string() ? j.get<std::string>() : std::string();
}

long long num(const json& j) {
    if (j.is_number_integer()) return j.get<long long>();
    return 0;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// A match's right side as nft writes it: "22", "{ 22, 80-90 }", "10.0.0.0/8".
std::string value_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_array()) {
        std::vector<std::string> parts;
        for (const auto& e : v) parts.push_back(value_text(e));
        return join(parts, ",");
    }
    if (!v.is_object()) return v.dump();
    if (const auto& s = member(v, "set"); !s.is_null()) {
        std::vector<std::string> parts;
        if (s.is_array())
            for (const auto& e : s) parts.push_back(value_text(e));
        else
            parts.push_back(value_text(s));
        return "{ " + join(parts, ", ") + " }";
    }
    if (const auto& r = member(v, "range"); r.is_array() && r.size() == 2)
        return value_text(r[0]) + "-" + value_text(r[1]);
    if (const auto& p = member(v, "prefix"); p.is_object())
        return value_text(member(p, "addr")) + "/" + value_text(member(p, "len"));
    // A set element with options (timeout, counter) names its value.
    if (const auto& e = member(v, "elem"); e.is_object()) return value_text(member(e, "val"));
    return v.dump();
}

bool is_port_protocol(const std::string& p) {
    return p == "tcp" || p == "udp" || p == "th" || p == "sctp" || p == "dccp" || p == "udplite";
}

// How a left side reads in nft's own words ("ct state", "meta iifname").
std::string left_text(const json& left) {
    if (const auto& p = member(left, "payload"); p.is_object()) {
        if (member(p, "protocol").is_string())
            return str(member(p, "protocol")) + " " + str(member(p, "field"));
        return "@" + str(member(p, "base")) + "," + value_text(member(p, "offset")) + "," +
               value_text(member(p, "len"));
    }
    if (left.is_object() && !left.empty()) {
        const auto first = left.begin();
        const std::string& kind = first.key();
        const json& body = first.value();
        const std::string key = str(member(body, "key"));
        return key.empty() ? kind : kind + " " + key;
    }
    return value_text(left);
}

void read_match(const json& m, Rule& rule) {
    const std::string op = str(member(m, "op"));
    const json& left = member(m, "left");
    std::string value = value_text(member(m, "right"));
    if (op == "!=")
        value = "!= " + value;
    else if (op != "==" && op != "in" && !op.empty())
        value = op + " " + value;

    const json& payload = member(left, "payload");
    const std::string proto = str(member(payload, "protocol"));
    const std::string field = str(member(payload, "field"));
    if (is_port_protocol(proto) && (field == "dport" || field == "sport")) {
        (field == "dport" ? rule.dport : rule.sport) = value;
        if (proto != "th" && rule.protocol.empty()) rule.protocol = proto;
        return;
    }
    if ((proto == "ip" || proto == "ip6") && (field == "saddr" || field == "daddr")) {
        (field == "saddr" ? rule.saddr : rule.daddr) = value;
        return;
    }
    if ((proto == "ip" && field == "protocol") || (proto == "ip6" && field == "nexthdr") ||
        str(member(member(left, "meta"), "key")) == "l4proto") {
        rule.protocol = value;
        return;
    }
    // ICMP and the like: a protocol of their own, their fields as details.
    if (!proto.empty() && !is_port_protocol(proto) && proto != "ip" && proto != "ip6" &&
        proto != "ether" && proto != "vlan" && rule.protocol.empty())
        rule.protocol = proto;
    rule.other.push_back(left_text(left) + " " + value);
}

void read_statement(const json& stmt, Rule& rule) {
    if (!stmt.is_object() || stmt.empty()) return;
    // The items() proxy is a temporary: keep the iterator, not its pair.
    const auto first = stmt.begin();
    const std::string& kind = first.key();
    const json& body = first.value();
    if (kind == "match") {
        read_match(body, rule);
    } else if (kind == "accept" || kind == "drop" || kind == "reject" || kind == "return" ||
               kind == "continue" || kind == "queue") {
        rule.verdict = kind;
    } else if (kind == "jump" || kind == "goto") {
        rule.verdict = kind;
        rule.target = str(member(body, "target"));
    } else if (kind == "counter") {
        // Counters change between listings and tell nothing of what the rule does.
    } else if (kind == "xt") {
        rule.other.push_back("xt " + str(member(body, "type")) + " " + str(member(body, "name")));
    } else {
        rule.other.push_back(kind);
    }
}

// nft 1.0.6 prints a table's flags as a stray text (its release name, say)
// instead of "dormant"; dormant is the only flag it lets a table have besides
// those named here, so a flag it cannot name is taken for dormant.
bool flags_dormant(const json& flags) {
    if (flags.is_null()) return false;
    if (flags.is_array())
        return std::any_of(flags.begin(), flags.end(),
                           [](const json& f) { return str(f) == "dormant"; });
    const std::string f = str(flags);
    return f != "owner" && f != "persist";
}

using ChainKey = std::tuple<std::string, std::string, std::string>;

bool is_ip_family(const std::string& family) {
    return family == "inet" || family == "ip" || family == "ip6";
}

std::set<ChainKey> reached_chains(const Ruleset& set, const std::string& hook) {
    std::set<ChainKey> reached;
    std::vector<ChainKey> todo;
    for (const auto& c : set.chains)
        if (c.hook == hook && is_ip_family(c.family)) todo.push_back({c.family, c.table, c.name});
    while (!todo.empty()) {
        const ChainKey key = todo.back();
        todo.pop_back();
        if (!reached.insert(key).second) continue;
        for (const auto& r : set.rules)
            if (ChainKey{r.family, r.table, r.chain} == key && !r.target.empty())
                todo.push_back({r.family, r.table, r.target});
    }
    return reached;
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::string w;
    for (const char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            w += c;
        } else if (!w.empty()) {
            out.insert(w);
            w.clear();
        }
    }
    return out;
}

// Whether two protocol texts can name the same packets (empty: any).
bool protocols_meet(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return true;
    const auto wa = words(a);
    for (const auto& w : words(b))
        if (wa.count(w)) return true;
    return false;
}

bool drops(const Rule& r) {
    return r.verdict == "drop" || r.verdict == "reject";
}

// Why an accept of the program's own cannot open `port`, as far as the
// listing shows: another table drops it, or a chain of another table on the
// same hook drops whatever it does not accept.
std::string accept_overruled(const Ruleset& set, const std::set<ChainKey>& reached, const Rule& own,
                             const std::string& own_ports) {
    const std::string trimmed = text::trim(own_ports);
    if (trimmed.empty() || !std::all_of(trimmed.begin(), trimmed.end(),
                                        [](char c) { return std::isdigit((unsigned char)c); }))
        return {};
    const int port = std::stoi(trimmed);
    const bool inbound = own.chain == "input";
    for (const auto& r : set.rules) {
        if (is_own(r) || !reached.count({r.family, r.table, r.chain}) || !drops(r)) continue;
        const std::string& ports = inbound ? r.dport : r.sport;
        if (ports.empty() || !ports_take(ports, port) || !protocols_meet(own.protocol, r.protocol))
            continue;
        return "La tabla " + r.family + " " + r.table + " descarta el puerto " + trimmed +
               " (cadena " + r.chain + ", regla #" + std::to_string(r.handle) +
               "): esta regla no lo abre.";
    }
    for (const auto& c : set.chains) {
        if (c.policy != "drop" || !reached.count({c.family, c.table, c.name}) ||
            (c.family == OWN_FAMILY && c.table == OWN_TABLE))
            continue;
        const bool accepted = std::any_of(set.rules.begin(), set.rules.end(), [&](const Rule& r) {
            const std::string& ports = inbound ? r.dport : r.sport;
            return r.family == c.family && r.table == c.table && r.chain == c.name &&
                   r.verdict == "accept" && ports_take(ports, port) &&
                   protocols_meet(own.protocol, r.protocol);
        });
        if (!accepted)
            return "La cadena " + c.name + " de la tabla " + c.family + " " + c.table +
                   " descarta lo que no acepta: esta regla no abre el puerto " + trimmed + ".";
    }
    return {};
}

}  // namespace

std::optional<Ruleset> parse_ruleset(std::string_view text) {
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    const json& items = member(doc, "nftables");
    if (!items.is_array()) return std::nullopt;
    Ruleset set;
    for (const auto& item : items) {
        if (const auto& t = member(item, "table"); t.is_object()) {
            set.tables.push_back({str(member(t, "family")), str(member(t, "name")),
                                  flags_dormant(member(t, "flags"))});
        } else if (const auto& c = member(item, "chain"); c.is_object()) {
            set.chains.push_back({str(member(c, "family")), str(member(c, "table")),
                                  str(member(c, "name")), str(member(c, "hook")),
                                  str(member(c, "policy")), num(member(c, "prio"))});
        } else if (const auto& r = member(item, "rule"); r.is_object()) {
            Rule rule;
            rule.family = str(member(r, "family"));
            rule.table = str(member(r, "table"));
            rule.chain = str(member(r, "chain"));
            rule.handle = num(member(r, "handle"));
            rule.comment = str(member(r, "comment"));
            if (const auto& exprs = member(r, "expr"); exprs.is_array())
                for (const auto& stmt : exprs) read_statement(stmt, rule);
            set.rules.push_back(std::move(rule));
        }
    }
    return set;
}

bool is_own(const Table& table) {
    return table.family == OWN_FAMILY && table.name == OWN_TABLE;
}

bool is_own(const Rule& rule) {
    return rule.family == OWN_FAMILY && rule.table == OWN_TABLE;
}

bool ports_take(const std::string& ports, int port) {
    std::string t = text::trim(ports);
    if (t.starts_with("!=")) return !t.substr(2).empty() && !ports_take(t.substr(2), port);
    for (char& c : t)
        if (c == '{' || c == '}' || c == ',') c = ' ';
    for (const auto field : text::fields(t, text::kBlanks)) {
        const std::string f(field);
        const size_t dash = f.find('-');
        const std::string lo = f.substr(0, dash);
        const std::string hi = dash == std::string::npos ? lo : f.substr(dash + 1);
        const auto digits = [](const std::string& s) {
            return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) {
                return std::isdigit((unsigned char)c);
            });
        };
        if (!digits(lo) || !digits(hi)) continue;
        if (port >= std::stoi(lo) && port <= std::stoi(hi)) return true;
    }
    return false;
}

std::vector<FirewallRule> rules_for(const Ruleset& set, const std::string& direction,
                                    size_t max_rules) {
    const bool inbound = direction != "out";
    const auto reached = reached_chains(set, inbound ? "input" : "output");
    std::set<std::pair<std::string, std::string>> dormant;
    for (const auto& t : set.tables)
        if (t.dormant) dormant.insert({t.family, t.name});
    std::vector<FirewallRule> out;
    for (const auto& r : set.rules) {
        if (!reached.count({r.family, r.table, r.chain})) continue;
        if (out.size() >= max_rules) break;
        const bool own = is_own(r);
        const std::string& local_port = inbound ? r.dport : r.sport;
        const std::string& remote_port = inbound ? r.sport : r.dport;
        const auto any = [](const std::string& v) { return v.empty() ? std::string("any") : v; };
        std::string action = r.verdict.empty() ? "continue" : r.verdict;
        if (!r.target.empty()) action += " " + r.target;
        FirewallRule rule = {
            {"rule_name", !r.comment.empty() ? r.comment : "#" + std::to_string(r.handle)},
            {"protocol", any(r.protocol)},
            {"localport", any(local_port)},
            {"remoteport", any(remote_port)},
            {"remote_ip", any(inbound ? r.saddr : r.daddr)},
            {"local_ip", any(inbound ? r.daddr : r.saddr)},
            {"action", action},
            {"enabled", dormant.count({r.family, r.table}) ? "No" : "Yes"},
            {"direction", inbound ? "in" : "out"},
            {"table", r.family + " " + r.table},
            {"chain", r.chain},
            {"handle", std::to_string(r.handle)},
            {"own", own ? "yes" : "no"},
            {"details", join(r.other, "; ")},
        };
        if (own && r.verdict == "accept") {
            const std::string warning = accept_overruled(set, reached, r, local_port);
            if (!warning.empty()) rule["warning"] = warning;
        }
        out.push_back(std::move(rule));
    }
    return out;
}

}  // namespace core::firewall::nft
