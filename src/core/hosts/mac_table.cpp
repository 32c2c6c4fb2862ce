// Reading the MAC address table a switch printed. Cisco's families print it
// in several layouts (columns in other orders, extra columns, flag
// characters before the VLAN), so the rows are read by the column titles of
// the header above them; where no header is recognised, the common
// "VLAN MAC type port" row rule applies.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/hosts.h"
#include "core/net/mac.h"

namespace core::hosts {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_lower(std::string_view word, std::string_view title) {
    return word.size() == title.size() && std::equal(word.begin(), word.end(), title.begin(),
                                                     [](char a, char b) { return lower(a) == b; });
}

bool starts_lower(std::string_view word, std::string_view title) {
    return word.size() >= title.size() && equals_lower(word.substr(0, title.size()), title);
}

struct Token {
    std::string_view text;
    size_t at = 0;  // offset in the line
};

std::vector<Token> tokens_of(std::string_view line) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const size_t from = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > from) out.push_back({line.substr(from, i - from), from});
    }
    return out;
}

// The dotted form only where the row rule applies: a VLAN and a port around
// a MAC of another form would be some other table.
std::optional<net::Mac> dotted_mac(std::string_view s) {
    return s.size() == 14 ? net::parse_mac(s) : std::nullopt;
}

std::string colon_text(const net::Mac& mac) {
    return net::mac_text(mac, net::MacCase::upper);
}

// The row rule where no header is known: VLAN digits, a dotted MAC, the type
// and the port, from the start of the line; what follows the port is ignored.
std::optional<MacTableEntry> plain_row(const std::vector<Token>& t) {
    if (t.size() < 4 || !is_digits(t[0].text)) return std::nullopt;
    const auto mac = dotted_mac(t[1].text);
    if (!mac) return std::nullopt;
    return MacTableEntry{std::string(t[0].text), colon_text(*mac), std::string(t[2].text),
                         std::string(t[3].text)};
}

enum class Column { vlan, mac, type, port, other };

// A header line's columns, in order, with where each title starts.
struct Layout {
    std::vector<Column> columns;
    std::vector<size_t> starts;
    size_t mac = 0;  // index of the MAC column
};

// "Vlan  Mac Address  Type  Ports" and its relatives: "mac address",
// "destination address" and "address type" are titles of two words; every
// other word is a title of its own. A header names exactly one VLAN, MAC,
// type and port column.
std::optional<Layout> header_of(const std::vector<Token>& words) {
    Layout l;
    int vlan = 0, mac = 0, type = 0, port = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i].text;
        const bool then_address =
            i + 1 < words.size() && equals_lower(words[i + 1].text, "address");
        Column c = Column::other;
        size_t width = 1;
        if ((equals_lower(w, "mac") || equals_lower(w, "destination")) && then_address) {
            c = Column::mac;
            width = 2;
        } else if (equals_lower(w, "address") && i + 1 < words.size() &&
                   equals_lower(words[i + 1].text, "type")) {
            c = Column::type;
            width = 2;
        } else if (equals_lower(w, "destination") && i + 1 < words.size() &&
                   starts_lower(words[i + 1].text, "port")) {
            c = Column::port;
            width = 2;
        } else if (equals_lower(w, "vlan")) {
            c = Column::vlan;
        } else if (equals_lower(w, "type")) {
            c = Column::type;
        } else if (starts_lower(w, "port")) {  // "Port", "Ports", "Ports/SWID.SSID.LID"
            c = Column::port;
        }
        if (c == Column::mac) l.mac = l.columns.size();
        vlan += c == Column::vlan;
        mac += c == Column::mac;
        type += c == Column::type;
        port += c == Column::port;
        l.columns.push_back(c);
        l.starts.push_back(words[i].at);
        i += width - 1;
    }
    if (vlan != 1 || mac != 1 || type != 1 || port != 1) return std::nullopt;
    return l;
}

// One row under a known header. The MAC is found by its form; the columns
// before it are matched from the right (what is left over in front are the
// flags some families print: "*", "R", "D", "+", "G"), those after it from
// the left. A port list that goes on after a comma ("Gi1/0/1, Gi1/0/2") is
// kept whole.
std::optional<MacTableEntry> layout_row(const Layout& l, const std::vector<Token>& t,
                                        bool aligned) {
    size_t k = 0;
    std::optional<net::Mac> mac;
    for (; k < t.size() && !mac; ++k) mac = net::parse_mac(t[k].text);
    if (!mac) return std::nullopt;
    --k;
    if (k < l.mac) return std::nullopt;  // fewer fields before the MAC than titles
    const size_t first = k - l.mac;      // the token under the first title

    const size_t after = l.columns.size() - l.mac - 1;  // titles after the MAC
    const size_t given = t.size() - k - 1;              // fields after the MAC
    const bool port_last = l.columns.back() == Column::port;
    // A row may leave cells empty; only the port, when it is the last column,
    // may then still be found: as the last field, when that field stands
    // under the port's title.
    const bool short_row = given < after;
    if (short_row) {
        if (!port_last || given == 0) return std::nullopt;
        if (aligned && t.back().at + t.back().text.size() <= l.starts.back()) return std::nullopt;
    }

    MacTableEntry e;
    e.mac = colon_text(*mac);
    for (size_t c = 0; c < l.columns.size(); ++c) {
        size_t at;
        if (c < l.mac) {
            at = first + c;
        } else if (c == l.mac) {
            continue;
        } else if (short_row && c == l.columns.size() - 1) {
            at = t.size() - 1;
        } else {
            at = k + (c - l.mac);
            // In a short row the last field is the port's: what would land
            // on it or past it is an empty cell.
            if (at >= t.size() || (short_row && at == t.size() - 1)) {
                if (l.columns[c] == Column::other) continue;
                return std::nullopt;
            }
        }
        std::string field(t[at].text);
        switch (l.columns[c]) {
            case Column::vlan:
                e.vlan = std::move(field);
                break;
            case Column::type:
                e.type = std::move(field);
                break;
            case Column::port:
                for (size_t more = at + 1; field.back() == ',' && more < t.size(); ++more) {
                    field += ' ';
                    field += t[more].text;
                }
                e.port = std::move(field);
                break;
            default:
                break;
        }
    }
    // A row without a VLAN number ("All", "---", "N/A") is the switch's own.
    if (!is_digits(e.vlan) || e.type.empty() || e.port.empty()) return std::nullopt;
    return e;
}

bool is_total_line(std::string_view line) {
    const auto t = tokens_of(line);
    return t.size() >= 3 && equals_lower(t[0].text, "total") && equals_lower(t[1].text, "mac") &&
           starts_lower(t[2].text, "address");
}

// Length of the escape sequence at `s[i]` (ESC): CSI ("ESC [ params final"),
// OSC ("ESC ] ... BEL" or "ESC ] ... ESC \\") or a two-byte one.
size_t escape_length(std::string_view s, size_t i) {
    // A sequence never runs past the end of its line.
    if (i + 1 >= s.size() || s[i + 1] == '\r' || s[i + 1] == '\n') return 1;
    const char kind = s[i + 1];
    size_t j = i + 2;
    if (kind == '[') {
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
               static_cast<unsigned char>(s[j]) <= 0x3F)
            ++j;
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
               static_cast<unsigned char>(s[j]) <= 0x2F)
            ++j;
        return (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x40 &&
                static_cast<unsigned char>(s[j]) <= 0x7E)
                   ? j + 1 - i
                   : j - i;
    }
    if (kind == ']') {
        for (; j < s.size() && s[j] != '\r' && s[j] != '\n'; ++j) {
            if (s[j] == '\a') return j + 1 - i;
            if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
        }
        return j - i;
    }
    return 2;
}

}  // namespace

std::string strip_controls(std::string_view raw) {
    // Valid UTF-8 first: a C1 control is then always a whole "C2 80..9F"
    // sequence, and removing a byte can never join two others into one.
    const std::string valid = text::decode_utf8_lossy(raw);
    const std::string_view text = valid;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1B) {
            i += escape_length(text, i);
        } else if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
            ++i;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            i += 2;  // C1 control, as UTF-8
        } else {
            out += text[i++];
        }
    }
    return out;
}

MacTableRead read_mac_table(std::string_view text, size_t max_rows) {
    MacTableRead r;
    std::optional<Layout> layout;
    for (const std::string_view raw : text::lines(text)) {
        const std::string line = strip_controls(raw);
        const auto t = tokens_of(line);
        if (t.empty()) continue;
        if (auto h = header_of(t)) {
            layout = std::move(h);
            r.has_table = true;
            continue;
        }
        if (is_total_line(line)) {
            r.has_table = true;
            continue;
        }
        const bool aligned = line.find('\t') == std::string::npos;
        auto row = layout ? layout_row(*layout, t, aligned) : plain_row(t);
        if (!row) continue;
        r.has_table = true;
        ++r.rows_seen;
        if (r.entries.size() < max_rows) r.entries.push_back(std::move(*row));
    }
    return r;
}

std::vector<MacTableEntry> parse_mac_table(const std::string& text) {
    return read_mac_table(text, SIZE_MAX).entries;
}

std::string _cisco_mac_to_std(const std::string& mac) {
    if (const auto m = net::parse_mac(mac)) return colon_text(*m);
    // Not an address: the same digits in pairs, as far as they go.
    std::string digits;
    for (const char c : mac)
        if (c != '.') digits += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    std::string out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0) out += ':';
        out += digits.substr(i, 2);
    }
    return out;
}

}  // namespace core::hosts
