#include "core/firewall.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/base/ipaddr.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/firewall/nft_backend.h"

namespace core::firewall {
namespace {

// What one netsh run left behind: the exit code decides success, the text is
// everything it printed, or why it could not run.
struct RunOutput {
    bool ok = false;
    std::string text;
};

// A run's output, and whether netsh ran to its own end (not stopped, not
// past its limit, started at all): otherwise the text says why not.
struct RunOutputFull {
    RunOutput out;
    bool ran = false;
};

RunOutputFull run_full(std::vector<std::string> args, const std::atomic<bool>* cancel) {
    args.insert(args.begin(), "netsh");
    const auto r = proc::run(args, NETSH_LIMIT, cancel);
    if (!r.started && !available()) return {{false, std::string(kNotAvailable)}, false};
    if (r.cancelled) return {{false, "Detenido."}, false};
    if (!r.started || r.timed_out || !r.error.empty()) return {{false, r.error}, false};
    return {{r.exit_code == 0, text::decode(r.out + r.err)}, true};
}

RunOutput _run(std::vector<std::string> args, const std::atomic<bool>* cancel = nullptr) {
    return run_full(std::move(args), cancel).out;
}

// Appends code point `cp` as UTF-8 (only the two-byte range is ever needed here).
void put_two_byte(std::string& out, uint32_t cp) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
}

// Lower case of the Latin capitals that two UTF-8 bytes hold (U+00C0-U+017F),
// or the code point unchanged.
uint32_t latin_lower(uint32_t cp) {
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp == 0x178) return 0xFF;
    const bool even_pairs = (cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177);
    const bool odd_pairs = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if ((even_pairs && cp % 2 == 0) || (odd_pairs && cp % 2 == 1)) return cp + 1;
    return cp;
}

// The state a whole value word names, or nothing when it names none.
const char* state_word(const std::string& upper_word) {
    for (const char* on : {"ON", "ACTIVAR", "ACTIVADO"})
        if (upper_word == on) return "ON";
    for (const char* off : {"OFF", "DESACTIVAR", "DESACTIVADO"})
        if (upper_word == off) return "OFF";
    return nullptr;
}

// Spanish headers ("Configuración de Perfil de dominio:") start with the same
// word for every profile; the profile word after it tells them apart. The
// vowel of "público" is left open: it depends on the code page netsh used.
std::string spanish_profile(const std::vector<std::string_view>& line_words) {
    for (const auto w : line_words) {
        std::string lw = normalise_key(w);
        while (!lw.empty() && (lw.back() == ':' || lw.back() == '.')) lw.pop_back();
        if (lw == "dominio") return "Domain";
        if (lw == "privado") return "Private";
        if (lw.size() >= 6 && lw.front() == 'p' && lw.ends_with("blico")) return "Public";
    }
    return {};
}

// The upper-cased word after "State" / "Estado", or empty text.
std::string value_word(const std::vector<std::string_view>& line_words) {
    for (size_t i = 0; i + 1 < line_words.size(); ++i) {
        std::string_view key = line_words[i];
        if (!key.empty() && key.back() == ':') key.remove_suffix(1);
        if (key == "State" || key == "Estado") return text::upper_ascii(line_words[i + 1]);
    }
    return {};
}

// Listing values that mean "no restriction": such a field narrows nothing.
bool names_any(const std::string& value) {
    const std::string up = text::upper_ascii(text::trim(value));
    return up.empty() || up == "ANY" || up == "CUALQUIERA" || up == "TODOS" || up == "TODAS";
}

OpResult trimmed(const RunOutput& r, std::string success_message) {
    if (r.ok) return {true, std::move(success_message)};
    return {false, text::trim(r.text)};
}

OpResult add_port_rule(const char* verb, const char* action, int port, const std::string& proto,
                       const std::string& direction, const std::string& rule_name) {
    const std::string port_text = std::to_string(port);
    if (!is_valid_port(port)) return {false, "Puerto " + port_text + " no válido (1-65535)."};
    const std::string name = !rule_name.empty() ? rule_name
                                                : std::string("Quorvel_") + verb + "_" + proto +
                                                      "_" + port_text + "_" + direction;
    const auto r = _run({"advfirewall", "firewall", "add", "rule", "name=" + name,
                         "dir=" + direction, std::string("action=") + action, "protocol=" + proto,
                         "localport=" + port_text, "enable=yes"});
    const char* done = std::string_view(action) == "block" ? "bloqueado" : "permitido";
    return trimmed(r, "Puerto " + port_text + "/" + proto + " " + done + " (" + direction + ").");
}

}  // namespace

// --- Parsing ----------------------------------------------------------------

std::string normalise_key(std::string_view key) {
    const std::string t = text::trim(key);
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c == ' ' || c == '\t') {
            out += '_';
        } else if (c >= 'A' && c <= 'Z') {
            out += char(c - 'A' + 'a');
        } else if ((c == 0xC3 || c == 0xC4 || c == 0xC5) && i + 1 < t.size() &&
                   (static_cast<unsigned char>(t[i + 1]) & 0xC0) == 0x80) {
            const uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(t[i + 1]) & 0x3Fu);
            put_two_byte(out, latin_lower(cp));
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string rule_value(const FirewallRule& rule, RuleKeys keys) {
    for (const auto key : keys) {
        const auto it = rule.find(std::string(key));
        if (it != rule.end()) return it->second;
    }
    return {};
}

ProfileStates parse_firewall_state(std::string_view text) {
    ProfileStates states;
    std::string current;
    for (const auto line : text::lines(text)) {
        const bool spanish_header = line.find("Perfil") != std::string_view::npos;
        if (spanish_header || line.find("Profile Settings") != std::string_view::npos) {
            const auto w = text::fields(line, text::kBlanks);
            const std::string profile = spanish_header ? spanish_profile(w) : std::string();
            current =
                !profile.empty() ? profile : (w.empty() ? std::string() : std::string(w.front()));
        }
        if (current.empty()) continue;
        if (line.find("State") == std::string_view::npos &&
            line.find("Estado") == std::string_view::npos)
            continue;
        const char* state = state_word(value_word(text::fields(line, text::kBlanks)));
        if (!state) {
            const std::string up = text::upper_ascii(line);
            const bool on =
                up.find("ON") != std::string::npos || up.find("ACTIVADO") != std::string::npos;
            state = on ? "ON" : "OFF";
        }
        states[current] = state;
    }
    return states;
}

std::vector<FirewallRule> parse_rules(std::string_view text) {
    std::vector<FirewallRule> rules;
    FirewallRule current;
    for (const auto raw : text::lines(text)) {
        const std::string line = text::trim(raw);
        if (line.empty()) {
            if (!current.empty()) rules.push_back(std::move(current));
            current.clear();
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        current[normalise_key(line.substr(0, colon))] = text::trim(line.substr(colon + 1));
    }
    if (!current.empty()) rules.push_back(std::move(current));
    return rules;
}

// --- Input checks -----------------------------------------------------------

bool is_valid_port(int port) {
    return port >= 1 && port <= 65535;
}

bool is_valid_ip(std::string_view text) {
    return ip::is_ipv4(text) || ip::is_ipv6(text);
}

std::string ip_rule_name(const std::string& ip, const std::string& direction) {
    std::string name = "Quorvel_Block_IP_" + ip + "_" + direction;
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

// --- Operations -------------------------------------------------------------

Backend backend() {
    if (proc::find_program("netsh")) return Backend::netsh;
    if (proc::find_program("nft")) return Backend::nft;
    return Backend::none;
}

bool available() {
    return backend() != Backend::none;
}

std::string unavailable_text() {
    if (kOnWindows) return std::string(kNotAvailable);
    return std::string(kNotAvailable) + " " + std::string(kNftNotAvailable);
}

ReadResult<std::string> read_other_tables(const std::atomic<bool>* cancel) {
    if (backend() != Backend::nft) return {std::vector<std::string>{}, {}};
    return nft::other_tables(cancel);
}

ProfileStates get_firewall_state(const std::atomic<bool>* cancel) {
    if (backend() == Backend::nft) return nft::get_state(cancel);
    return parse_firewall_state(_run({"advfirewall", "show", "allprofiles", "state"}, cancel).text);
}

OpResult set_firewall_state(bool enable, const std::string& profile) {
    if (backend() == Backend::nft) return nft::set_state(enable);
    const auto r =
        _run({"advfirewall", "set", profile + "profile", "state", enable ? "on" : "off"});
    return {r.ok, r.text};
}

std::vector<FirewallRule> get_rules(const std::string& direction) {
    if (backend() == Backend::nft)
        return nft::read_rules(direction, nullptr).entries.value_or(std::vector<FirewallRule>{});
    return parse_rules(
        _run({"advfirewall", "firewall", "show", "rule", "name=all", "dir=" + direction, "verbose"})
            .text);
}

OpResult block_port(int port, const std::string& proto, const std::string& direction,
                    const std::string& rule_name) {
    if (backend() == Backend::nft)
        return nft::add_port_rule("Block", port, proto, direction, rule_name);
    return add_port_rule("Block", "block", port, proto, direction, rule_name);
}

OpResult allow_port(int port, const std::string& proto, const std::string& direction,
                    const std::string& rule_name) {
    if (backend() == Backend::nft)
        return nft::add_port_rule("Allow", port, proto, direction, rule_name);
    return add_port_rule("Allow", "allow", port, proto, direction, rule_name);
}

OpResult delete_rule(const std::string& rule_name, const std::string& direction,
                     const FirewallRule& rule) {
    if (backend() == Backend::nft) return nft::delete_rule(rule_name, direction, rule);
    // netsh reads "name=all" as every rule of the firewall, not as a rule
    // that happens to be called "all".
    std::string bare = text::upper_ascii(text::trim(rule_name));
    std::erase(bare, '"');
    if (text::trim(bare) == "ALL")
        return {false,
                "La regla '" + rule_name + "' no se elimina: netsh borraría todas las reglas."};
    std::vector<std::string> args = {"advfirewall", "firewall",          "delete",
                                     "rule",        "name=" + rule_name, "dir=" + direction};
    const std::string protocol = text::trim(rule_value(rule, KEYS_PROTOCOL));
    if (!names_any(protocol)) {
        args.push_back("protocol=" + protocol);
        // netsh takes ports only beside TCP or UDP.
        const std::string up = text::upper_ascii(protocol);
        if (up == "TCP" || up == "UDP") {
            const std::string local = text::trim(rule_value(rule, KEYS_LOCAL_PORT));
            const std::string remote = text::trim(rule_value(rule, KEYS_REMOTE_PORT));
            if (!names_any(local)) args.push_back("localport=" + local);
            if (!names_any(remote)) args.push_back("remoteport=" + remote);
        }
    }
    const auto r = _run(std::move(args));
    return {r.ok, text::trim(r.text)};
}

OpResult block_ip(const std::string& ip, const std::string& direction,
                  const std::string& rule_name) {
    if (backend() == Backend::nft) return nft::block_ip(ip, direction, rule_name);
    if (!is_valid_ip(ip)) return {false, "IP " + ip + " no válida."};
    const std::string name = !rule_name.empty() ? rule_name : ip_rule_name(ip, direction);
    const auto r =
        _run({"advfirewall", "firewall", "add", "rule", "name=" + name, "dir=" + direction,
              "action=block", "protocol=any", "remoteip=" + ip, "enable=yes"});
    return trimmed(r, "IP " + ip + " bloqueada (" + direction + ").");
}

OpResult unblock_ip(const std::string& ip, const std::string& direction) {
    if (!is_valid_ip(ip)) return {false, "IP " + ip + " no válida."};
    return delete_rule(ip_rule_name(ip, direction), direction);
}

std::vector<BlockedIp> get_blocked_ips() {
    return read_blocked_ips().entries.value_or(std::vector<BlockedIp>{});
}

ReadResult<FirewallRule> read_rules(const std::string& direction, const std::atomic<bool>* cancel) {
    if (backend() == Backend::nft) return nft::read_rules(direction, cancel);
    const auto r = run_full(
        {"advfirewall", "firewall", "show", "rule", "name=all", "dir=" + direction, "verbose"},
        cancel);
    if (!r.ran) return {std::nullopt, r.out.text};
    return {parse_rules(r.out.text), {}};
}

ReadResult<BlockedIp> read_blocked_ips(const std::atomic<bool>* cancel) {
    if (backend() == Backend::nft) return nft::read_blocked_ips(cancel);
    std::vector<BlockedIp> blocked;
    for (const char* direction : {"in", "out"}) {
        auto listing = read_rules(direction, cancel);
        if (!listing.entries) return {std::nullopt, listing.message};
        for (const auto& rule : *listing.entries) {
            const std::string name = rule_value(rule, KEYS_NAME);
            if (name.find("Quorvel_Block_IP") == std::string::npos) continue;
            const std::string ip = rule_value(rule, KEYS_REMOTE_IP);
            if (ip.empty()) continue;
            blocked.push_back({ip, name, rule_value(rule, KEYS_DIRECTION)});
        }
    }
    return {std::move(blocked), {}};
}

}  // namespace core::firewall
