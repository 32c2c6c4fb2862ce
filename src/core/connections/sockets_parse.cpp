#include <cctype>
#include <charconv>
#include <cstring>

#include "core/base/text.h"
#include "core/connections/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

// The kernel's own text tables, read with bounds checked at every field.
namespace core::sockets {
namespace {

std::string_view next_field(std::string_view& line) {
    return text::next_field(line, text::kBlanks);
}

template <typename T>
bool number(std::string_view text, T& out, int base = 10) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && p == text.data() + text.size();
}

// The kernel prints each 32-bit word of the address as a number in the
// machine's own byte order ("%08X" of the raw word): copying the numbers back
// into memory restores the address bytes.
bool hex_address(std::string_view hex, bool ipv6, std::string& out) {
    const size_t words = ipv6 ? 4 : 1;
    if (hex.size() != words * 8) return false;
    unsigned char bytes[16] = {};
    for (size_t i = 0; i < words; ++i) {
        uint32_t w = 0;
        if (!number(hex.substr(i * 8, 8), w, 16)) return false;
        std::memcpy(bytes + i * 4, &w, 4);
    }
    char buf[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf)) return false;
    out = buf;
    return true;
}

// "ADDR:PORT"; port 0 means the side has no endpoint.
bool endpoint(std::string_view text, bool ipv6, std::optional<Endpoint>& out) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned port = 0;
    std::string ip;
    if (!number(text.substr(colon + 1), port, 16) || port > 65535) return false;
    if (!hex_address(text.substr(0, colon), ipv6, ip)) return false;
    if (port == 0)
        out.reset();
    else
        out = Endpoint{ip, static_cast<int>(port)};
    return true;
}

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string tcp_state_name(int state) {
    switch (state) {
        case 1:
            return "ESTABLISHED";
        case 2:
            return "SYN_SENT";
        case 3:
            return "SYN_RECV";
        // Both halves of the active close share the one word the tab colours.
        case 4:
            return "FIN_WAIT";
        case 5:
            return "FIN_WAIT";
        case 6:
            return "TIME_WAIT";
        case 7:
            return "CLOSE";
        case 8:
            return "CLOSE_WAIT";
        case 9:
            return "LAST_ACK";
        case 10:
            return "LISTEN";
        case 11:
            return "CLOSING";
        case 12:
            return "SYN_RECV";
        default:
            return {};
    }
}

void parse_proc_net(std::string_view text, bool ipv6, bool stream, std::vector<Socket>& out,
                    std::vector<uint64_t>& inodes) {
    bool header = true;
    for (std::string_view line : text::lines(text)) {
        if (header) {  // the column titles
            header = false;
            continue;
        }
        std::string_view f[10];
        for (auto& field : f) field = next_field(line);
        if (f[0].empty() || f[0].back() != ':') continue;
        Socket s;
        s.stream = stream;
        unsigned state = 0;
        uint64_t inode = 0;
        if (!endpoint(f[1], ipv6, s.local) || !endpoint(f[2], ipv6, s.remote)) continue;
        if (!number(f[3], state, 16) || !number(f[9], inode)) continue;
        if (stream) s.state = tcp_state_name(static_cast<int>(state));
        out.push_back(std::move(s));
        inodes.push_back(inode);
    }
}

std::vector<Counters> parse_proc_net_dev(std::string_view text) {
    std::vector<Counters> out;
    for (const std::string_view line : text::lines(text)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // the two title lines have '|' only
        Counters c;
        c.name = std::string(trim_view(line.substr(0, colon)));
        std::string_view rest = line.substr(colon + 1);
        uint64_t v[16];
        bool ok = !c.name.empty();
        for (auto& n : v) ok = ok && number(next_field(rest), n);
        if (!ok) continue;
        c.bytes_recv = v[0];
        c.errin = v[2];
        c.dropin = v[3];
        c.bytes_sent = v[8];
        c.errout = v[10];
        c.dropout = v[11];
        out.push_back(std::move(c));
    }
    return out;
}

uint64_t socket_inode(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (link.size() <= prefix.size() + 1 || link.substr(0, prefix.size()) != prefix ||
        link.back() != ']')
        return 0;
    uint64_t inode = 0;
    if (!number(link.substr(prefix.size(), link.size() - prefix.size() - 1), inode)) return 0;
    return inode;
}

long long parse_status_uid(std::string_view status) {
    for (std::string_view line : text::lines(status)) {
        if (line.substr(0, 4) != "Uid:") continue;
        line.remove_prefix(4);
        long long uid = -1;
        // A uid is never negative: a sign means the line is not the kernel's.
        return number(next_field(line), uid) && uid >= 0 ? uid : -1;
    }
    return -1;
}

std::optional<uint64_t> parse_stat_start(std::string_view stat) {
    // The name may hold blanks and parentheses: the fields start after the last ')'.
    const size_t paren = stat.rfind(')');
    if (paren == std::string_view::npos) return std::nullopt;
    stat.remove_prefix(paren + 1);
    // Field 3 (the state) comes first; the start time is field 22.
    std::string_view field;
    for (int i = 3; i <= 22; ++i) field = next_field(stat);
    uint64_t start = 0;
    if (!number(field, start)) return std::nullopt;
    return start;
}

}  // namespace core::sockets
