// The switch MAC table read over SSH: a timed command dialogue on an
// interactive shell, as network engineers drive a Cisco CLI by hand.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/base/error.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/hosts.h"
#include "core/hosts/hosts_fileio.h"
#include "core/hosts/private_file.h"
#include "core/net/ssh_api.h"

namespace core::hosts {
namespace {

// Each network step (connection with key exchange, login, opening the
// console) may wait this long for the switch.
constexpr auto kStepWait = std::chrono::seconds(10);
// libssh runs non-blocking: a call that would wait is made again after this
// pause, and channel waits are cut to kPollSliceMs, so that a stop is seen
// within a tenth of a second at every step.
constexpr auto kRetryPause = std::chrono::milliseconds(10);
constexpr int kPollSliceMs = 100;
constexpr auto kCommandWait = std::chrono::seconds(3);
// Data that follows a burst within this time still belongs to it: the channel
// window or a slow switch can pause a long table for a round trip.
constexpr int kReadGraceMs = 300;
constexpr uint32_t kReadChunk = 4096;
constexpr size_t kMaxOutput = 32u << 20;
// Keyboard-interactive rounds answered before giving up: a server that asks
// for the password a second time has refused the first.
constexpr int kMaxKbdintRounds = 8;

// libssh's own choice first; then what older switches still offer (many in
// service speak nothing newer): SHA-1 key exchanges and ssh-rsa host keys.
// The host key is checked all the same, and a server that knows better
// algorithms never agrees on these.
constexpr const char* kKeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,"
    "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
constexpr const char* kHostKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";

std::mutex g_store_mutex;
std::string g_known_hosts_path;

std::string default_known_hosts_path() {
    std::string dir = fileio::user_data_dir();
    if (dir.empty()) dir = executable_dir();
    return dir + static_cast<char>(std::filesystem::path::preferred_separator) + "known_hosts";
}

// libssh expands "%d", "%u", ... in the store's path; a literal "%" must be
// doubled to survive.
std::string escape_percent(const std::string& path) {
    std::string out;
    for (const char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

using MacTable = ReadResult<MacTableEntry>;

MacTable failure(std::string message) {
    return {std::nullopt, std::move(message)};
}

using Clock = std::chrono::steady_clock;

bool stop_asked(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

Error stopped() {
    return make_error(ErrorKind::failed, kSwitchReadStopped);
}

// Makes a non-blocking libssh call again while it answers `again`, until it
// is done, `deadline` passes (timed_out, no text) or a stop is asked.
template <typename Call>
Result<int> pump(Call call, int again, const std::atomic<bool>* cancel,
                 Clock::time_point deadline) {
    for (;;) {
        const int rc = call();
        if (rc != again) return rc;
        if (stop_asked(cancel)) return stopped();
        if (Clock::now() >= deadline) return make_error(ErrorKind::timed_out, {});
        std::this_thread::sleep_for(kRetryPause);
    }
}

// Sleeps until `until`, waking to look at the stop flag.
bool sleep_unless_stopped(Clock::time_point until, const std::atomic<bool>* cancel) {
    while (Clock::now() < until) {
        if (stop_asked(cancel)) return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }
    return !stop_asked(cancel);
}

// One SSH session, released on every path out of the dialogue.
class Session final {
  public:
    explicit Session(const ssh::Api& a) : a_(a), s_(a.new_session()) {}
    ~Session() {
        if (ch_ != nullptr) {
            a_.channel_close(ch_);
            a_.channel_free(ch_);
        }
        if (s_ != nullptr) {
            if (connected_) a_.disconnect(s_);
            a_.free_session(s_);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ssh::session get() const { return s_; }
    std::string error() const { return a_.get_error(s_); }
    void set_connected() { connected_ = true; }
    ssh::channel& channel() { return ch_; }

  private:
    const ssh::Api& a_;
    ssh::session s_;
    ssh::channel ch_ = nullptr;
    bool connected_ = false;
};

struct HostKey {
    std::string type;
    std::string fingerprint;
};

std::optional<HostKey> server_key(const ssh::Api& a, ssh::session s) {
    ssh::key key = nullptr;
    if (a.get_server_publickey(s, &key) != ssh::RC_OK || key == nullptr) return std::nullopt;
    HostKey hk;
    const char* type = a.key_type_to_char(a.key_type(key));
    hk.type = type != nullptr ? type : "desconocido";
    unsigned char* hash = nullptr;
    size_t len = 0;
    if (a.get_publickey_hash(key, ssh::PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
        // "SHA256:" and unpadded base64, exactly as OpenSSH prints it.
        if (char* fp = a.get_fingerprint_hash(ssh::PUBLICKEY_HASH_SHA256, hash, len)) {
            hk.fingerprint = fp;
            a.string_free_char(fp);
        }
        a.clean_pubkey_hash(&hash);
    }
    a.key_free(key);
    if (hk.fingerprint.empty()) return std::nullopt;
    return hk;
}

// Step 2 of the dialogue: nothing secret has been sent yet. Success means
// the key is trusted.
Status verify_host_key(const ssh::Api& a, Session& s, const std::string& host,
                       const std::string& store, const ConfirmHostKey& confirm) {
    const auto key = server_key(a, s.get());
    if (!key)
        return make_error(ErrorKind::failed,
                          "No se pudo obtener la clave de host del switch: " + s.error());
    switch (a.session_is_known_server(s.get())) {
        case ssh::KNOWN_HOSTS_OK:
            return {};
        case ssh::KNOWN_HOSTS_CHANGED:
        case ssh::KNOWN_HOSTS_OTHER:
            return make_error(
                ErrorKind::changed,
                "La clave de host del switch " + host +
                    " no coincide con la registrada (recibida " + key->type + " " +
                    key->fingerprint +
                    "). Posible suplantación: no se ha enviado la contraseña. Si el cambio es "
                    "legítimo, borre la línea del switch en " +
                    store + ".");
        case ssh::KNOWN_HOSTS_UNKNOWN:
        case ssh::KNOWN_HOSTS_NOT_FOUND:
            break;
        default:
            return make_error(ErrorKind::failed,
                              "No se pudo comprobar la clave de host del switch: " + s.error());
    }
    if (!confirm || !confirm(host, key->type, key->fingerprint))
        return make_error(ErrorKind::denied, "La clave de host del switch " + host + " (" +
                                                 key->type + " " + key->fingerprint +
                                                 ") no fue aceptada.");
    // The line is written here, not by the library: the store is made for
    // its owner alone and never written through a link.
    char* entry = nullptr;
    if (a.session_export_known_hosts_entry(s.get(), &entry) != ssh::RC_OK || entry == nullptr)
        return make_error(ErrorKind::failed,
                          "No se pudo guardar la clave de host en " + store + ": " + s.error());
    const std::string line = entry;
    a.string_free_char(entry);
    if (Status why = fileio::append_private_line(store, line))
        return make_error(why->kind, "No se pudo guardar la clave de host: " + why->text);
    return {};
}

// The last line of an answer, without the blanks after it.
std::string_view last_line(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    const size_t nl = text.find_last_of("\r\n");
    return nl == std::string_view::npos ? text : text.substr(nl + 1);
}

// A Cisco CLI shows its prompt ("SW1>", "SW1#", "SW1(config)#") once an
// answer is complete: a host name and the mode's sign alone on the last line.
// No table row ends so.
char prompt_sign(std::string_view text) {
    const std::string_view line = last_line(text);
    if (line.empty() || line.size() > 128 || (line.back() != '#' && line.back() != '>')) return 0;
    if (line.find_first_of(" \t") != std::string_view::npos) return 0;
    return line.back();
}

bool ends_at_prompt(std::string_view text) {
    return prompt_sign(text) != 0;
}

// "Password:" as "enable" and a refused enable password ask it.
bool asks_password(std::string_view text) {
    const std::string_view line = last_line(text);
    return line.ends_with("assword:");
}

std::string quoted(const std::string& cmd) {
    return "'" + cmd + "'";
}

// What an answer must end with before it counts as whole.
enum class Until {
    quiet,               // the switch stops sending for a moment
    prompt,              // the prompt comes back
    password_or_prompt,  // the prompt, or a password question
};

// The read's two deadlines: each command's own and the whole read's.
struct Deadlines {
    SwitchReadLimits limits;
    Clock::time_point whole;
    const std::atomic<bool>* cancel = nullptr;
};

std::string seconds_text(std::chrono::milliseconds d) {
    return std::to_string((d.count() + 999) / 1000) + " s";
}

// send_cmd: the command, 3 s for the switch to answer, then whatever arrived
// while the switch kept sending with pauses under kReadGraceMs, and past such
// pauses until the answer ends as `until` asks, within the deadline. `shown`
// names the command in messages: quoted for a command, a description for a
// secret (never the password itself).
Result<std::string> send_cmd(const ssh::Api& a, Session& s, const std::string& cmd,
                             const std::string& shown, const Deadlines& dl, Until until) {
    const bool secret = shown != quoted(cmd);
    const auto start = Clock::now();
    const bool whole_first = dl.whole <= start + dl.limits.per_command;
    const auto deadline = whole_first ? dl.whole : start + dl.limits.per_command;
    const auto too_long = [&] {
        return make_error(ErrorKind::timed_out,
                          whole_first ? "La lectura del switch no terminó en " +
                                            seconds_text(dl.limits.whole) +
                                            ": seguía esperando la respuesta a " + shown + "."
                                      : "El switch no terminó de responder a " + shown + " en " +
                                            seconds_text(dl.limits.per_command) + ".");
    };
    if (start >= deadline) return too_long();

    ssh::channel ch = s.channel();
    const std::string line = cmd + "\n";
    // Non-blocking, a write may take only part of the line while the
    // switch's window is full.
    size_t sent = 0;
    while (sent < line.size()) {
        const int n =
            a.channel_write(ch, line.data() + sent, static_cast<uint32_t>(line.size() - sent));
        if (n < 0)
            return make_error(ErrorKind::failed,
                              "Se perdió la conexión con el switch: " + s.error());
        sent += static_cast<size_t>(n);
        if (sent < line.size()) {
            if (stop_asked(dl.cancel)) return stopped();
            if (Clock::now() >= deadline) return too_long();
            std::this_thread::sleep_for(kRetryPause);
        }
    }
    if (!sleep_unless_stopped(std::min(start + kCommandWait, deadline), dl.cancel))
        return stopped();
    std::string text;
    bool lost = false;
    char buf[kReadChunk];
    while (text.size() < kMaxOutput) {
        // The grace pause is waited for in slices, to see a stop.
        int ready = 0;
        const auto quiet_from = Clock::now();
        for (;;) {
            if (stop_asked(dl.cancel)) return stopped();
            const auto now = Clock::now();
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            // A wait cut short by the deadline is no proof the switch had finished.
            if (left.count() <= 0) return too_long();
            const auto quiet =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - quiet_from).count();
            if (quiet >= kReadGraceMs) break;
            const int wait = static_cast<int>(std::min<long long>(
                {static_cast<long long>(kPollSliceMs), kReadGraceMs - quiet, left.count()}));
            ready = a.channel_poll_timeout(ch, wait, 0);
            if (ready != 0) break;
        }
        if (ready < 0) {
            lost = true;
            break;
        }
        if (ready == 0) {
            // A pause before the answer's end (a slow switch, a table
            // printed in bursts) is waited out, up to the deadline.
            if (until == Until::quiet) break;
            // Judged after the switch's echo of the command where it is
            // there: a prompt left over from before is not this answer's end.
            std::string_view answer = text;
            if (const size_t echo = secret ? std::string::npos : answer.find(cmd);
                echo != std::string::npos)
                answer.remove_prefix(echo + cmd.size());
            if (ends_at_prompt(answer) ||
                (until == Until::password_or_prompt && asks_password(answer)))
                break;
            continue;
        }
        const int n = a.channel_read_timeout(ch, buf, kReadChunk, 0, kPollSliceMs);
        if (n < 0 || (n == 0 && a.channel_is_eof(ch) != 0)) {
            lost = true;
            break;
        }
        if (n == 0) break;
        // Each read decoded on its own, as the switch sent it.
        text += text::decode_utf8_lossy(std::string_view(buf, static_cast<size_t>(n)));
    }
    // A session closed before the prompt came back cut the answer short:
    // what arrived is no table, however many rows it has.
    if (lost && !ends_at_prompt(text)) {
        const std::string why = a.channel_is_eof(ch) != 0 ? "el switch cerró la sesión" : s.error();
        return make_error(ErrorKind::failed,
                          "Se perdió la conexión con el switch mientras "
                          "respondía a " +
                              shown + ": " + why + ".");
    }
    return text;
}

// Keyboard-interactive login as a person would answer it: the password at
// every hidden prompt, the user name at one that echoes.
Result<int> kbdint_login(const ssh::Api& a, ssh::session s, const std::string& username,
                         const std::string& password, const Deadlines& dl) {
    const auto kbdint = [&] {
        return pump([&] { return a.userauth_kbdint(s, nullptr, nullptr); }, ssh::AUTH_AGAIN,
                    dl.cancel, std::min(dl.whole, Clock::now() + kStepWait));
    };
    auto first = kbdint();
    if (!first) return first;
    int rc = *first;
    int password_rounds = 0;
    for (int round = 0; rc == ssh::AUTH_INFO; ++round) {
        if (round >= kMaxKbdintRounds) return ssh::AUTH_DENIED;
        const int n = a.userauth_kbdint_getnprompts(s);
        bool asks_password = false;
        for (int i = 0; i < n; ++i) {
            char echo = 0;
            if (a.userauth_kbdint_getprompt(s, static_cast<unsigned int>(i), &echo) == nullptr)
                return ssh::AUTH_ERROR;
            asks_password = asks_password || echo == 0;
            const std::string& answer = echo != 0 ? username : password;
            if (a.userauth_kbdint_setanswer(s, static_cast<unsigned int>(i), answer.c_str()) < 0)
                return ssh::AUTH_ERROR;
        }
        if (asks_password && ++password_rounds > 1) return ssh::AUTH_DENIED;
        auto next = kbdint();
        if (!next) return next;
        rc = *next;
    }
    return rc;
}

// Password login, or keyboard-interactive where the switch refuses the
// password method or does not offer it (many accept only that one).
Result<int> login(const ssh::Api& a, ssh::session s, const std::string& username,
                  const std::string& password, const Deadlines& dl) {
    auto rc = pump([&] { return a.userauth_password(s, nullptr, password.c_str()); },
                   ssh::AUTH_AGAIN, dl.cancel, std::min(dl.whole, Clock::now() + kStepWait));
    if (!rc || *rc != ssh::AUTH_DENIED) return rc;
    if ((a.userauth_list(s, nullptr) & ssh::AUTH_METHOD_INTERACTIVE) == 0) return rc;
    return kbdint_login(a, s, username, password, dl);
}

Status open_shell(const ssh::Api& a, Session& s, const Deadlines& dl) {
    ssh::channel ch = a.channel_new(s.get());
    if (ch == nullptr)
        return make_error(ErrorKind::failed, "No se pudo abrir el canal SSH: " + s.error());
    s.channel() = ch;
    const auto deadline = std::min(dl.whole, Clock::now() + kStepWait);
    const auto step = [&](auto call) -> Status {
        auto rc = pump(call, ssh::RC_AGAIN, dl.cancel, deadline);
        if (!rc && rc.error().kind != ErrorKind::timed_out) return rc.error();
        if (!rc)
            return make_error(ErrorKind::timed_out,
                              "No se pudo abrir la consola del switch: no respondió en " +
                                  seconds_text(kStepWait) + ".");
        if (*rc != ssh::RC_OK)
            return make_error(ErrorKind::failed,
                              "No se pudo abrir la consola del switch: " + s.error());
        return {};
    };
    if (Status why = step([&] { return a.channel_open_session(ch); })) return why;
    if (Status why = step([&] { return a.channel_request_pty_size(ch, "vt100", 200, 48); }))
        return why;
    return step([&] { return a.channel_request_shell(ch); });
}

// The switch's own words about a refusal: its first "%" line ("% Invalid
// input detected at '^' marker."), without control characters.
std::string refusal(std::string_view answer) {
    const std::string clean = strip_controls(answer);
    for (const std::string_view raw : text::lines(clean))
        if (std::string line = text::trim(raw); line.starts_with("%")) return line;
    return {};
}

// Privileged mode. A switch that is already there answers "enable" with its
// "#" prompt, and then no password is typed: sent as a command it could end
// up in the switch's command history or accounting log. A refused password
// shows as a second "Password:" question, "% Access denied" or "% Bad
// secrets" and the ">" prompt.
Status enter_enable(const ssh::Api& a, Session& s, const std::string& password,
                    const Deadlines& dl) {
    const auto asked = send_cmd(a, s, "enable", quoted("enable"), dl, Until::password_or_prompt);
    if (!asked) return asked.error();
    if (prompt_sign(*asked) == '#') return {};
    if (!asks_password(*asked)) {
        const std::string said = refusal(*asked);
        return make_error(ErrorKind::denied,
                          "El switch no aceptó 'enable'" + (said.empty() ? "." : ": " + said));
    }
    // The password itself never goes into a message.
    const auto answer =
        send_cmd(a, s, password, "la contraseña de enable", dl, Until::password_or_prompt);
    if (!answer) return answer.error();
    if (prompt_sign(*answer) != '#')
        return make_error(ErrorKind::denied, "La contraseña de enable no fue aceptada.");
    return {};
}

bool unknown_command(std::string_view said) {
    const auto has = [&](std::string_view what) { return said.find(what) != std::string::npos; };
    return has("nvalid input") || has("nrecognized command") || has("nknown command") ||
           has("ncomplete command");
}

// "show mac address-table", or on older IOS and routers that reject it
// "show mac-address-table": the read succeeds only on a printed table.
MacTable read_table(const ssh::Api& a, Session& s, const Deadlines& dl) {
    const std::string commands[] = {"show mac address-table", "show mac-address-table"};
    std::string first_refusal;
    for (const std::string& cmd : commands) {
        const auto answer = send_cmd(a, s, cmd, quoted(cmd), dl, Until::prompt);
        if (!answer) return failure(answer.error().text);
        MacTableRead table = read_mac_table(*answer, dl.limits.max_rows);
        if (table.has_table) {
            std::string note;
            if (answer->size() >= kMaxOutput)
                note = "La tabla del switch pasa de " + std::to_string(kMaxOutput >> 20) +
                       " MB; se muestran sus primeras " + std::to_string(table.entries.size()) +
                       " entradas.";
            else if (table.rows_seen > table.entries.size())
                note = "La tabla del switch tiene " + std::to_string(table.rows_seen) +
                       " entradas; se muestran las primeras " +
                       std::to_string(table.entries.size()) + ".";
            return {std::move(table.entries), std::move(note)};
        }
        const std::string said = refusal(*answer);
        if (first_refusal.empty()) first_refusal = said;
        // Only a command the switch does not know is worth the other form.
        if (!unknown_command(said)) break;
    }
    if (unknown_command(first_refusal))
        return failure(
            "El switch no reconoce 'show mac address-table' ni 'show mac-address-table'.");
    return failure("El switch no devolvió ninguna tabla MAC" +
                   (first_refusal.empty() ? std::string(".") : ": " + first_refusal));
}

}  // namespace

const char* const SSH_INSTALL_HINT =
    kOnWindows ? "libssh (ssh.dll junto a quorvel.exe)" : "libssh (apt install libssh-4)";

bool ssh_client_available() {
    return ssh::api() != nullptr;
}

std::string known_hosts_path() {
    std::lock_guard lock(g_store_mutex);
    if (g_known_hosts_path.empty()) g_known_hosts_path = default_known_hosts_path();
    return g_known_hosts_path;
}

void set_known_hosts_path(const std::string& path) {
    std::lock_guard lock(g_store_mutex);
    g_known_hosts_path = path;
}

ReadResult<MacTableEntry> get_cisco_mac_table(const std::string& host, const std::string& username,
                                              const std::string& password, int port,
                                              const std::optional<std::string>& enable_password,
                                              const ConfirmHostKey& confirm_host_key) {
    return get_cisco_mac_table(host, username, password, port, enable_password, confirm_host_key,
                               SwitchReadLimits{});
}

ReadResult<MacTableEntry> get_cisco_mac_table(const std::string& host, const std::string& username,
                                              const std::string& password, int port,
                                              const std::optional<std::string>& enable_password,
                                              const ConfirmHostKey& confirm_host_key,
                                              const SwitchReadLimits& limits) {
    return get_cisco_mac_table(host, username, password, port, enable_password, confirm_host_key,
                               limits, SwitchReadControl{});
}

ReadResult<MacTableEntry> get_cisco_mac_table(const std::string& host, const std::string& username,
                                              const std::string& password, int port,
                                              const std::optional<std::string>& enable_password,
                                              const ConfirmHostKey& confirm_host_key,
                                              const SwitchReadLimits& limits,
                                              const SwitchReadControl& control) {
    const Deadlines dl{limits, Clock::now() + limits.whole, control.cancel};
    const auto report = [&](SwitchReadStep step) {
        if (control.step) control.step(step);
    };
    const ssh::Api* a = ssh::api();
    if (a == nullptr)
        return failure(std::string("El componente SSH no está instalado. Instale ") +
                       SSH_INSTALL_HINT + ".");
    if (stop_asked(control.cancel)) return failure(kSwitchReadStopped);
    Session s(*a);
    if (s.get() == nullptr) return failure("No se pudo crear la sesión SSH.");

    const std::string store = known_hosts_path();
    const std::string store_opt = escape_percent(store);
    const unsigned int port_u = static_cast<unsigned int>(port);
    // No ssh_config: the user's or the system's could redirect the connection
    // (ProxyCommand, HostName) or add other trusted keys.
    const bool process_config = false;
    if (a->options_set(s.get(), ssh::OPTIONS_HOST, host.c_str()) != ssh::RC_OK ||
        a->options_set(s.get(), ssh::OPTIONS_PORT, &port_u) != ssh::RC_OK ||
        a->options_set(s.get(), ssh::OPTIONS_USER, username.c_str()) != ssh::RC_OK ||
        a->options_set(s.get(), ssh::OPTIONS_PROCESS_CONFIG, &process_config) != ssh::RC_OK ||
        a->options_set(s.get(), ssh::OPTIONS_KEY_EXCHANGE, kKeyExchanges) != ssh::RC_OK ||
        a->options_set(s.get(), ssh::OPTIONS_HOSTKEYS, kHostKeyTypes) != ssh::RC_OK ||
        a->options_set(s.get(), ssh::OPTIONS_KNOWNHOSTS, store_opt.c_str()) != ssh::RC_OK ||
        a->options_set(s.get(), ssh::OPTIONS_GLOBAL_KNOWNHOSTS, store_opt.c_str()) != ssh::RC_OK)
        return failure("Parámetros de conexión SSH no válidos: " + s.error());
    // Every call below returns instead of waiting: the read keeps the stop
    // flag in sight and keeps its own deadlines.
    a->set_blocking(s.get(), 0);

    report(SwitchReadStep::connecting);
    const std::string where = host + ":" + std::to_string(port);
    const auto connected = pump([&] { return a->connect(s.get()); }, ssh::RC_AGAIN, control.cancel,
                                std::min(dl.whole, Clock::now() + kStepWait));
    if (!connected && connected.error().kind == ErrorKind::timed_out)
        return failure("No se pudo conectar a " + where + ": el switch no respondió en " +
                       seconds_text(kStepWait) + ".");
    if (!connected) return failure(connected.error().text);
    if (*connected != ssh::RC_OK)
        return failure("No se pudo conectar a " + where + ": " + s.error());
    s.set_connected();

    if (Status why = verify_host_key(*a, s, host, store, confirm_host_key))
        return failure(std::move(why->text));
    if (stop_asked(control.cancel)) return failure(kSwitchReadStopped);

    report(SwitchReadStep::authenticating);
    const auto logged = login(*a, s.get(), username, password, dl);
    if (!logged && logged.error().kind == ErrorKind::timed_out)
        return failure("Error de autenticación SSH: el switch no respondió en " +
                       seconds_text(kStepWait) + ".");
    if (!logged) return failure(logged.error().text);
    switch (*logged) {
        case ssh::AUTH_SUCCESS:
            break;
        case ssh::AUTH_DENIED:
            return failure("Autenticación fallida: usuario o contraseña incorrectos.");
        case ssh::AUTH_PARTIAL:
            return failure(
                "Autenticación incompleta: el switch exige otro método además de la "
                "contraseña.");
        default:
            return failure("Error de autenticación SSH: " + s.error());
    }

    report(SwitchReadStep::reading);
    if (Status why = open_shell(*a, s, dl)) return failure(std::move(why->text));
    if (enable_password && !enable_password->empty())
        if (Status why = enter_enable(*a, s, *enable_password, dl))
            return failure(std::move(why->text));
    if (auto r =
            send_cmd(*a, s, "terminal length 0", quoted("terminal length 0"), dl, Until::quiet);
        !r)
        return failure(r.error().text);
    return read_table(*a, s, dl);
}

}  // namespace core::hosts
