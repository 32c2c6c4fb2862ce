#include "core/hosts.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/base/ipaddr.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/hosts/hosts_fileio.h"

namespace core::hosts {
namespace {

constexpr std::string_view kEol = kOnWindows ? "\r\n" : "\n";

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

const std::string kDeniedAdmin = std::string("Permiso denegado. Ejecutar como ") + kAdminWord + ".";

// How often a removal reads and rewrites the file again because another
// program changed it meanwhile.
constexpr int kRewriteAttempts = 5;

std::mutex g_paths_mutex;
std::string g_hosts_path = HOSTS_PATH;
std::string g_lmhosts_path = LMHOSTS_PATH;
std::atomic<std::chrono::milliseconds::rep> g_lock_wait_ms{5000};

// A file saved by Notepad may begin with a byte-order mark; it is not part of
// the first entry's address.
std::string_view without_bom(std::string_view line, size_t index) {
    if (index == 0 && line.substr(0, kUtf8Bom.size()) == kUtf8Bom) line.remove_prefix(3);
    return line;
}

// Appended text goes into system files read line by line: a line break or any
// other control character in a value could smuggle in further entries.
bool has_control_char(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

const char* const kControlRefused =
    "Los valores no pueden contener saltos de línea ni otros caracteres de control.";

// NetBIOS names are upper case; a "\0xNN" escape is not part of the name's
// letters but the notation of one byte value, and is kept as it was given.
std::string netbios_upper(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        if (name.substr(i, 3) == "\\0x" && i + 5 <= name.size() &&
            text::hex_value(name[i + 3]) >= 0 && text::hex_value(name[i + 4]) >= 0) {
            out.append(name.substr(i, 5));
            i += 5;
            continue;
        }
        const size_t escape = name.find("\\0x", i + 1);
        const size_t end = escape == std::string_view::npos ? name.size() : escape;
        out += text::upper_ascii(name.substr(i, end - i));
        i = end;
    }
    return out;
}

OpResult write_failure(const Error& e, const std::string& path) {
    if (e.kind == ErrorKind::denied) return {false, kDeniedAdmin};
    if (e.kind == ErrorKind::timed_out)
        return {false, "Otro programa tiene bloqueado " + path + "; vuelva a intentarlo."};
    return {false, "No se pudo escribir " + path + ": " + e.text};
}

// The same rule the firewall applies to the addresses it blocks: anything
// else written into a name file is an entry no resolver can use.
std::optional<OpResult> refuse_address(const std::string& ip) {
    if (ip::is_ipv4(ip) || ip::is_ipv6(ip)) return std::nullopt;
    return OpResult{false, "IP " + ip +
                               " no válida: escriba una dirección IPv4 (como 192.168.1.10) o "
                               "IPv6, sin nombres ni prefijos."};
}

bool ends_with_line_end(std::string_view data) {
    return data.empty() || data.back() == '\n' || data.back() == '\r';
}

// Every appended entry starts on a line of its own and ends with a line end,
// so that whatever appends next (another tool, an editor) starts a new line
// too.
OpResult append_entry(const std::string& path, const std::string& ip,
                      std::initializer_list<std::string_view> values, const std::string& line,
                      std::string done) {
    for (const auto v : values)
        if (has_control_char(v)) return {false, kControlRefused};
    if (auto refused = refuse_address(ip)) return *refused;
    Result<fileio::LockedFile> file =
        fileio::LockedFile::open(path, fileio::LockedFile::Mode::append, lock_wait());
    if (!file) return write_failure(file.error(), path);
    const Result<std::string> before = file->read();
    if (!before) return write_failure(before.error(), path);
    std::string bytes;
    if (!ends_with_line_end(*before)) bytes = kEol;
    bytes += line;
    bytes += kEol;
    if (const Status st = file->append(bytes)) return write_failure(*st, path);
    return {true, std::move(done)};
}

// Lines are compared as bytes and kept as bytes: whatever is not ours to
// change goes back exactly as it was, valid UTF-8 or not.
int without_address(std::string_view data, std::string_view ip, std::string& out) {
    out.clear();
    out.reserve(data.size());
    int removed = 0;
    // Lines end at LF, CR LF or a lone CR, as text files are read everywhere;
    // only the last may lack an end, and it keeps lacking it.
    const auto lines = text::lines(data);
    const bool last_ended = text::ends_with_line_end(data);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string_view raw = lines[n];
        const std::string_view body = without_bom(raw, n);
        const auto tokens = text::fields(body);
        const bool is_comment = !tokens.empty() && tokens[0].front() == '#';
        if (!tokens.empty() && !is_comment && tokens[0] == ip) {
            ++removed;
            continue;
        }
        out.append(raw);
        if (n + 1 < lines.size() || last_ended) out.append(kEol);
    }
    return removed;
}

// A quoted NetBIOS name ("appname  \0x14") may hold blanks and "\0xNN"
// escapes: it runs to the closing quote and is kept as written, quotes
// included, so that its blanks and its special last byte stay visible in the
// table and tell it apart from a plain name. The tag is the next word after
// it. Without a closing quote the line reads word by word like any other.
LmhostsEntry lmhosts_entry(std::string_view line, const std::vector<std::string_view>& tokens) {
    LmhostsEntry e{std::string(tokens[0]), std::string(tokens[1]), {}};
    if (tokens[1].front() == '"') {
        const size_t open = static_cast<size_t>(tokens[1].data() - line.data());
        if (const size_t close = line.find('"', open + 1); close != std::string_view::npos) {
            e.netbios = line.substr(open, close - open + 1);
            const auto rest = text::fields(line.substr(close + 1));
            if (!rest.empty()) e.tag = rest[0];
            return e;
        }
    }
    if (tokens.size() > 2) e.tag = tokens[2];
    return e;
}

}  // namespace

std::string hosts_path() {
    std::lock_guard lock(g_paths_mutex);
    return g_hosts_path;
}

std::string lmhosts_path() {
    std::lock_guard lock(g_paths_mutex);
    return g_lmhosts_path;
}

void set_hosts_path(const std::string& path) {
    std::lock_guard lock(g_paths_mutex);
    g_hosts_path = path;
}

void set_lmhosts_path(const std::string& path) {
    std::lock_guard lock(g_paths_mutex);
    g_lmhosts_path = path;
}

std::chrono::milliseconds lock_wait() {
    return std::chrono::milliseconds(g_lock_wait_ms.load());
}

void set_lock_wait(std::chrono::milliseconds wait) {
    g_lock_wait_ms = wait.count();
}

ReadResult<HostsEntry> read_hosts() {
    const std::string path = hosts_path();
    const Result<std::string> data = fileio::read_all(path);
    if (!data) {
        const Error& e = data.error();
        if (e.kind == ErrorKind::denied) return {std::nullopt, kDeniedAdmin};
        if (e.kind == ErrorKind::not_found)
            return {std::vector<HostsEntry>{}, "Archivo no encontrado."};
        return {std::nullopt, "No se pudo leer " + path + ": " + e.text};
    }

    const std::string decoded = text::decode_utf8_lossy(*data);
    const auto lines = text::lines(decoded);
    std::vector<HostsEntry> entries;
    entries.reserve(lines.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string line = text::trim(without_bom(lines[n], n));
        std::string comment;
        if (const size_t hash = line.find('#'); hash != std::string::npos) {
            comment = text::trim(std::string_view(line).substr(hash + 1));
            line = text::trim(std::string_view(line).substr(0, hash));
        }
        const auto tokens = text::fields(line);
        if (tokens.size() < 2) continue;
        HostsEntry e;
        e.ip = tokens[0];
        for (size_t t = 1; t < tokens.size(); ++t) {
            if (t > 1) e.hostname += ' ';
            e.hostname += tokens[t];
        }
        e.comment = std::move(comment);
        e.line = static_cast<int>(n + 1);
        entries.push_back(std::move(e));
    }
    return {std::move(entries), {}};
}

OpResult add_hosts_entry(const std::string& ip, const std::string& hostname,
                         const std::string& comment) {
    std::string line = ip + "\t" + hostname;
    if (!comment.empty()) line += "\t# " + comment;
    return append_entry(hosts_path(), ip, {ip, hostname, comment}, line,
                        "Entrada " + ip + " → " + hostname + " añadida.");
}

OpResult remove_hosts_entry(const std::string& ip) {
    const std::string path = hosts_path();
    // Each attempt opens the file afresh: a writer of another program may
    // have put a new one in its place.
    for (int attempt = 0; attempt < kRewriteAttempts; ++attempt) {
        Result<fileio::LockedFile> file =
            fileio::LockedFile::open(path, fileio::LockedFile::Mode::rewrite, lock_wait());
        if (!file) {
            if (file.error().kind == ErrorKind::not_found)
                return {false, "No se pudo leer " + path + ": " + file.error().text};
            if (file.error().kind == ErrorKind::changed) continue;
            return write_failure(file.error(), path);
        }
        const Result<std::string> data = file->read();
        if (!data) {
            if (data.error().kind == ErrorKind::denied) return {false, kDeniedAdmin};
            return {false, "No se pudo leer " + path + ": " + data.error().text};
        }
        std::string out;
        const int removed = without_address(*data, ip, out);
        const Status st = file->replace(out);
        if (!st)
            return {true, "Eliminadas " + std::to_string(removed) + " entradas para " + ip + "."};
        if (st->kind != ErrorKind::changed) return write_failure(*st, path);
    }
    return {false, "Otro programa modificó " + path +
                       " mientras se editaba y no se eliminó nada. Vuelva a intentarlo."};
}

ReadResult<LmhostsEntry> read_lmhosts() {
    const std::string path = lmhosts_path();
    const Result<std::string> data = fileio::read_all(path);
    if (!data) {
        const Error& e = data.error();
        if (e.kind == ErrorKind::denied) return {std::nullopt, "Permiso denegado."};
        if (e.kind == ErrorKind::not_found)
            return {std::vector<LmhostsEntry>{}, "lmhosts no encontrado."};
        return {std::nullopt, "No se pudo leer " + path + ": " + e.text};
    }

    std::vector<LmhostsEntry> entries;
    const std::string decoded = text::decode_utf8_lossy(*data);
    const auto lines = text::lines(decoded);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string line = text::trim(without_bom(lines[n], n));
        if (line.empty() || line.front() == '#') continue;
        const auto tokens = text::fields(line);
        if (tokens.size() < 2) continue;
        entries.push_back(lmhosts_entry(line, tokens));
    }
    return {std::move(entries), {}};
}

OpResult add_lmhosts_entry(const std::string& ip, const std::string& netbios_name,
                           const std::string& tag) {
    return append_entry(lmhosts_path(), ip, {ip, netbios_name, tag},
                        ip + "\t" + netbios_upper(netbios_name) + "\t" + tag + "\t# Quorvel",
                        "Entrada LMHOSTS añadida.");
}

}  // namespace core::hosts
