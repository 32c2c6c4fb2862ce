#include "core/tracert.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/base/ipaddr.h"
#include "core/base/numfmt.h"
#include "core/base/platform.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/net/mac.h"
#include "core/net/neighbors.h"
#include "core/net/pcap_api.h"
#include "core/tracert/tracert_net.h"
#include "core/tracert/tracert_packet.h"

namespace core::tracert {

FacilityFlag PACKET_DRIVER_AVAILABLE{[] { return core::pcap::api() != nullptr; }};

const std::array<OsiLayerName, 7> OSI_LAYERS = {{
    {1, "Physical", "Cables, fibra, señal eléctrica / radio"},
    {2, "Data Link", "Ethernet, MAC, ARP, VLANs, tramas"},
    {3, "Network", "IP, ICMP, rutas, TTL, enrutamiento"},
    {4, "Transport", "TCP/UDP, puertos, segmentos, control de flujo"},
    {5, "Session", "Sesiones, control de diálogo, checkpoints"},
    {6, "Presentation", "Cifrado, compresión, codificación (TLS/SSL)"},
    {7, "Application", "HTTP, DNS, FTP, SMTP, protocolos de app"},
}};

namespace {

using Clock = std::chrono::steady_clock;

// How long one echo of a ping series waits for its reply, with crafted
// probes and with the system's ping alike: the tool is told, so that a
// silent host is a lost echo and not a tool that had to be stopped.
constexpr std::chrono::seconds kEchoWait{2};

double elapsed_ms(Clock::time_point since) {
    return round1(std::chrono::duration<double, std::milli>(Clock::now() - since).count());
}

std::optional<double> reply_ms(const std::string& ping_output) {
    const auto ms = proc::ping_reply_ms(ping_output);
    if (!ms) return std::nullopt;
    return std::max(0.1, round1(*ms));
}

bool is_host_name(const std::string& s) {
    if (s.empty() || s.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = s.find('.', start);
        const size_t len = (dot == std::string::npos ? s.size() : dot) - start;
        if (len == 0 || len > 63) return false;
        if (s[start] == '-' || s[start + len - 1] == '-') return false;
        for (size_t i = start; i < start + len; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (!std::isalnum(c) && c != '-') return false;
        }
        if (dot == std::string::npos) return true;
        start = dot + 1;
        if (start == s.size()) return true;  // a fully qualified name's final dot
    }
}

packet::Proto proto_of(const std::string& proto) {
    if (proto == "UDP") return packet::Proto::UDP;
    if (proto == "TCP") return packet::Proto::TCP;
    return packet::Proto::ICMP;
}

HopInfo timeout_hop(int ttl) {
    HopInfo hop;
    hop.hop = ttl;
    hop.ip = "*";
    hop.status = "timeout";
    return hop;
}

struct TraceIds {
    uint16_t id, sport, ip_id;
    uint32_t seq_base;
};

// Fresh per trace, so that two traces (or a trace and a ping) on the same
// host never claim each other's answers.
// Straight from the system's source: no engine of our own. (A statically
// linked Qt for Windows calls its own copy of the standard Mersenne engine, and
// the linker may hand it ours instead, built with other register use.)
TraceIds random_ids() {
    std::random_device rd;
    TraceIds ids{};
    ids.id = uint16_t(rd());
    ids.sport = uint16_t(33000 + rd() % 28000);  // clear of the UDP probe ports
    ids.ip_id = uint16_t(rd());
    ids.seq_base = rd() & 0x7fffff00u;
    return ids;
}

// A cursor over one line of tool output, for the hand-written grammar of
// parse_native_line.
class LineScanner {
  public:
    explicit LineScanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }

    // Blanks as the C locale knows them; how many were passed.
    size_t skip_blanks() {
        const size_t from = pos_;
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return pos_ - from;
    }

    // The ASCII digits at the cursor, passed; empty when there are none.
    std::string_view digits() {
        const size_t from = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return text_.substr(from, pos_ - from);
    }

    // The run of non-blanks at the cursor, passed.
    std::string_view word() {
        const size_t from = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        return text_.substr(from, pos_ - from);
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Four runs of digits joined by dots, as the tools print an IPv4 address.
bool is_dotted_quad(std::string_view s) {
    for (int part = 0; part < 4; ++part) {
        const size_t dot = part < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos || !all_digits(s.substr(0, dot))) return false;
        s.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return s.empty();
}

bool is_printed_address(std::string_view s) {
    return is_dotted_quad(s) || (s.find(':') != std::string_view::npos && ip::is_ipv6(s));
}

// "10.0.0.1", or "(10.0.0.1)" after a name (traceroute), or "[10.0.0.1]"
// after a name (tracert); empty when the word is none of these.
std::string_view address_in(std::string_view w, bool& enclosed) {
    enclosed = w.size() > 2 &&
               ((w.front() == '(' && w.back() == ')') || (w.front() == '[' && w.back() == ']'));
    const std::string_view inner = enclosed ? w.substr(1, w.size() - 2) : w;
    return is_printed_address(inner) ? inner : std::string_view();
}

// All of `digits` as a number, false when it does not fit (never a throw).
template <typename Number>
bool parse_number(std::string_view digits, Number& out) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size();
}

// The names of the answering hops, looked up once the probing is over so
// that no lookup delays a probe or its timing: every distinct address at the
// same time, each asked once for the whole trace (a router may answer for
// several TTLs). Every lookup is bounded on its own, so the slowest one
// bounds the whole.
void name_hops(std::vector<HopInfo>& hops) {
    std::map<std::string, std::string> names;  // address -> name, for this trace only
    for (const HopInfo& hop : hops)
        if (hop.status != "timeout") names.emplace(hop.ip, std::string());
    {
        std::vector<std::jthread> lookups;
        lookups.reserve(names.size());
        for (auto& [address, name] : names) {
            const auto addr = ip::parse_ipv4(address);
            if (!addr) continue;
            try {
                lookups.emplace_back([&n = name, a = *addr] { n = core::net::reverse_lookup(a); });
            } catch (const std::system_error&) {
                name = core::net::reverse_lookup(*addr);  // no thread to be had: in turn
            }
        }
    }  // every lookup has ended here
    for (HopInfo& hop : hops)
        if (hop.status != "timeout") hop.hostname = names[hop.ip];
}

}  // namespace

bool is_valid_target(const std::string& target) {
    if (target.empty() || target[0] == '-') return false;
    return ip::is_ipv4(target) || ip::is_ipv6(target) || is_host_name(target);
}

std::vector<HopInfo> _tracert_probe(const std::string& target, int max_hops, int timeout,
                                    const std::string& proto, const std::atomic<bool>* cancel,
                                    const ProbeCallback& on_probe) {
    // libpcap prints nothing on its own, so there is no console output to silence.
    std::vector<HopInfo> hops;
    const auto dest = core::net::resolve_ipv4(target);
    if (!dest) return hops;
    const uint32_t dst = *dest;
    const std::string dst_text = ip::ipv4_text(dst);
    const packet::Proto p = proto_of(proto);
    const TraceIds ids = random_ids();
    const uint32_t src = core::net::route_source(dst).value_or(0);

    sys::ProbeSocket sock;
    sock.set_cancel(cancel);
    const bool opened = src != 0 && !sock.open(src, p == packet::Proto::TCP);
    for (int ttl = 1; ttl <= max_hops && ttl <= 255; ++ttl) {
        if (sock.cancelled()) break;
        const auto start = Clock::now();
        std::optional<packet::Answer> answer;
        // Without the sockets (no rights) every probe fails to send: a
        // timeout hop at once, not a wait for an answer that cannot come.
        if (opened) {
            auto key = packet::make_key(p, src, dst, uint8_t(ttl), ids.id, ids.sport, ids.seq_base,
                                        ids.ip_id);
            answer = sock.probe(key, start + std::chrono::seconds(timeout));
        }
        // A probe cut short by the stop is no hop: the trace ends before it.
        if (sock.cancelled()) break;
        if (!answer) {
            hops.push_back(timeout_hop(ttl));
            if (on_probe) on_probe(hops.back(), max_hops);
            continue;
        }
        HopInfo hop;
        hop.hop = ttl;
        hop.rtt_ms = elapsed_ms(start);
        hop.ip = ip::ipv4_text(answer->src);
        hop.icmp_type = answer->icmp_type;
        hop.status = hop.ip == dst_text ? "reached" : "transit";
        hops.push_back(hop);
        if (on_probe) on_probe(hop, max_hops);
        if (hop.status == "reached") break;
    }
    // A stopped trace is shown at once, without waiting for names.
    if (!sock.cancelled()) name_hops(hops);
    return hops;
}

std::optional<HopInfo> parse_native_line(const std::string& line) {
    // One pass over the blank-separated words, no backtracking: tool output
    // of any length is read in constant stack. A line is a hop line when it
    // starts with the hop number and holds an address or an asterisk; times
    // ("0.412 ms", "8 ms", "<1 ms", "12ms") may come before the address
    // (tracert) or after it (traceroute), and a name before "(address)".
    LineScanner in(line);
    in.skip_blanks();
    const std::string_view hop_digits = in.digits();
    if (hop_digits.empty() || in.skip_blanks() == 0) return std::nullopt;
    HopInfo hop;
    if (!parse_number(hop_digits, hop.hop)) return std::nullopt;  // too long to be a hop

    double sum = 0;
    int n = 0;
    bool star = false;
    bool unreachable = false;
    std::string_view address, name, previous;
    std::optional<double> number;  // a time, once "ms" follows it
    const auto add_time = [&](double value) {
        sum += value;
        ++n;
    };
    while (!in.at_end()) {
        std::string_view w = in.word();
        in.skip_blanks();
        if (w == "ms") {
            if (number) add_time(*number);
            number.reset();
            previous = {};
            continue;
        }
        number.reset();
        if (w == "*") {
            star = true;
            previous = {};
            continue;
        }
        if (w.front() == '!') {
            unreachable = unreachable || !address.empty();
            previous = {};
            continue;
        }
        bool enclosed = false;
        if (const std::string_view found = address_in(w, enclosed); !found.empty()) {
            // Probes of one hop may be answered from several addresses: the
            // first one stands for the hop.
            if (address.empty()) {
                address = found;
                if (enclosed && previous != found) name = previous;
            }
            previous = {};
            continue;
        }
        // A time: digits with decimals, "<" before them when below a
        // millisecond, "ms" after them or in the next word.
        std::string_view t = w;
        if (t.front() == '<') t.remove_prefix(1);
        const bool unit = t.size() > 2 && t.substr(t.size() - 2) == "ms";
        if (unit) t.remove_suffix(2);
        const size_t dot = t.find('.');
        const bool numeric = all_digits(t.substr(0, dot)) &&
                             (dot == std::string_view::npos || all_digits(t.substr(dot + 1)));
        if (numeric) {
            // A time no double holds is not one the tool measured: left out.
            double value = 0;
            const bool fits = parse_number(t, value);
            if (fits && unit) add_time(value);
            if (fits && !unit) number = value;
            previous = {};
            continue;
        }
        previous = w;
    }
    if (address.empty() && !star) return std::nullopt;
    if (address.empty()) {
        hop.ip = "*";
        hop.status = "timeout";
        return hop;
    }
    hop.ip = std::string(address);
    hop.hostname = std::string(name);
    if (n > 0 && std::isfinite(sum)) hop.rtt_ms = round1(sum / n);
    hop.status = "ok";
    if (unreachable) hop.icmp_type = 3;
    return hop;
}

std::vector<HopInfo> parse_native_output(const std::string& text, const std::string& destination) {
    std::vector<HopInfo> hops;
    for (const std::string_view line : text::lines(text)) {
        if (auto hop = parse_native_line(std::string(line))) {
            const bool reached = !destination.empty() && hop->ip == destination;
            if (reached) hop->status = "reached";
            hops.push_back(*hop);
            if (reached) break;
        }
    }
    return hops;
}

NativeTrace native_trace(const std::string& target, int max_hops, int timeout,
                         std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
    NativeTrace out;
    // The destination was checked by the caller; a second look keeps any text
    // that a tool could read as an option off its command line.
    if (!is_valid_target(target)) {
        out.error = "Destino no válido: " + target;
        return out;
    }
    std::string destination = target;
    if (!ip::is_ipv6(target)) {
        const auto resolved = core::net::resolve_ipv4(target);
        if (!resolved) {
            out.error = "No se pudo resolver " + target + ": " + resolved.error().text;
            return out;
        }
        destination = ip::ipv4_text(*resolved);
    }
    const std::vector<std::string> command = native_command(destination, max_hops, timeout);
    const proc::RunResult run = proc::run(command, limit, cancel);
    if (run.cancelled) {
        // What the tool printed before it was stopped: the hops so far.
        out.cancelled = true;
        out.hops = parse_native_output(text::decode(run.out), destination);
        return out;
    }
    if (!run.started || run.timed_out) {
        out.error = run.error.empty() ? "No se pudo ejecutar " + command[0] : run.error;
        return out;
    }
    out.hops = parse_native_output(text::decode(run.out), destination);
    if (out.hops.empty() && run.exit_code != 0) {
        const std::string output = text::decode(run.err.empty() ? run.out : run.err);
        const auto output_lines = text::lines(output);
        const std::string said(output_lines.empty() ? std::string_view() : output_lines.front());
        out.error = command[0] + " terminó con el código " + std::to_string(run.exit_code) +
                    (said.empty() ? "" : ": " + said);
    }
    return out;
}

std::vector<HopInfo> _tracert_native(const std::string& target, int max_hops, int timeout,
                                     std::chrono::milliseconds limit) {
    return native_trace(target, max_hops, timeout, limit).hops;
}

void _annotate_osi(std::vector<HopInfo>& hops, const MacLookup& mac_of) {
    for (HopInfo& hop : hops) {
        if (hop.status == "timeout") {
            hop.osi_desc = "L3 Network: hop sin respuesta (filtrado o caído)";
            continue;
        }
        // A layer-2 device never answers a TTL probe: only the first hop,
        // on the local segment (its MAC known), can be guessed to be one.
        const std::string mac =
            hop.hop == 1 && hop.rtt_ms && *hop.rtt_ms < 2.0 && mac_of ? mac_of(hop.ip) : "";
        // No time measured says nothing about the hop's distance.
        if (!hop.rtt_ms) {
            hop.osi_desc = "L3 Network: hop sin tiempo medido";
            hop.osi_layer = 3;
        } else if (!mac.empty()) {
            hop.osi_desc = "L2 Data Link: posible switch en segmento local (MAC " + mac + ")";
            hop.osi_layer = 2;
        } else if (*hop.rtt_ms < 20.0) {
            hop.osi_desc = "L3 Network: router LAN / gateway";
            hop.osi_layer = 3;
        } else {
            hop.osi_desc = "L3 Network: router WAN / ISP";
            hop.osi_layer = 3;
        }
        if (hop.icmp_type == 3) hop.osi_desc += " → L4 destino inalcanzable (puerto cerrado)";
    }
}

std::vector<OsiLayerInfo> _build_osi_simulation(const std::vector<HopInfo>& hops,
                                                const std::string& proto) {
    bool layer2 = false;
    for (const HopInfo& hop : hops) layer2 = layer2 || hop.osi_layer == 2;
    // What the probes were: the transport layer's note and who answers them.
    const bool icmp = proto != "UDP" && proto != "TCP";
    const std::string transport = proto == "UDP"   ? "Sondas UDP a puertos altos del destino"
                                  : proto == "TCP" ? "Sondas TCP SYN al puerto del destino"
                                                   : "ICMP echo: sin puertos de transporte";
    const auto notes = std::array<std::pair<bool, std::string>, 7>{{
        {true, "Transmisión física en cada segmento del camino"},
        {layer2, "Tramas Ethernet, resolución ARP en LAN"},
        {true, "IP routing, TTL decrementado × " + std::to_string(hops.size()) + " hops, " +
                   (icmp ? "ICMP echo/reply" : "ICMP time-exceeded")},
        {true, transport},
        {false, "No aplica directamente en traceroute"},
        {false, "No aplica (sin cifrado en " + std::string(icmp ? "ICMP" : proto) + ")"},
        {true, "Solicitud iniciada desde Quorvel"},
    }};
    std::vector<OsiLayerInfo> layers;
    for (int layer = 7; layer >= 1; --layer) {
        const OsiLayerName& info = OSI_LAYERS[size_t(layer - 1)];
        const auto& [active, note] = notes[size_t(layer - 1)];
        layers.push_back({layer, info.name, info.desc, active, note});
    }
    return layers;
}

std::vector<HopInfo> build_return_path(const std::vector<HopInfo>& hops) {
    std::vector<HopInfo> back;
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        if (it->status == "timeout") continue;
        HopInfo hop = *it;
        hop.direction = "return";
        // A hop that answered keeps a time: 0.0 stays 0.0.
        if (hop.rtt_ms) hop.rtt_ms = round1(*hop.rtt_ms * 0.9);
        back.push_back(hop);
    }
    return back;
}

TraceResult run_traceroute(const std::string& target, int max_hops, int timeout,
                           const std::string& proto, const HopCallback& callback,
                           const std::atomic<bool>* cancel, const ProbeCallback& on_probe) {
    TraceResult out;
    if (is_valid_target(target)) {
        // Crafted probes need raw sockets; without the rights for them the
        // system tool still traces instead of every hop timing out.
        const bool rights = PACKET_DRIVER_AVAILABLE && sys::raw_sockets_allowed();
        if (rights) {
            const auto dest = core::net::resolve_ipv4(target);
            out.proto = proto == "UDP" || proto == "TCP" ? proto : "ICMP";
            if (dest)
                out.outbound = _tracert_probe(ip::ipv4_text(*dest), max_hops, timeout, proto,
                                              cancel, on_probe);
            else
                out.error = "No se pudo resolver " + target + ": " + dest.error().text;
        } else {
            NativeTrace native =
                native_trace(target, max_hops, timeout, std::chrono::seconds(60), cancel);
            out.outbound = std::move(native.hops);
            // tracert sends echo requests; traceroute, UDP datagrams.
            out.proto = kOnWindows ? "ICMP" : "UDP";
            out.error = std::move(native.error);
            if (on_probe)
                for (const HopInfo& hop : out.outbound) on_probe(hop, max_hops);
            out.note =
                "Se usó " + native_command(target, max_hops, timeout)[0] + " del sistema: " +
                (PACKET_DRIVER_AVAILABLE
                     ? std::string("sin permisos para sockets raw (requiere ") + kAdminWord + ")."
                     : "sin la biblioteca de captura de paquetes.");
        }
    } else {
        out.error = "Destino no válido: " + target;
    }
    out.cancelled = cancel && cancel->load() && out.error.empty();
    _annotate_osi(out.outbound, [](const std::string& ip) {
        const auto address = ip::parse_ipv4(ip);
        const auto mac = address ? core::net::neighbor_mac(*address) : std::nullopt;
        return mac ? core::net::mac_text(*mac, core::net::MacCase::upper) : std::string();
    });
    if (callback)
        for (const HopInfo& hop : out.outbound) callback(hop);
    out.return_hops = build_return_path(out.outbound);
    out.layers = _build_osi_simulation(out.outbound, out.proto);
    return out;
}

std::vector<PingResult> ping_host(const std::string& target, int count,
                                  const std::atomic<bool>* cancel,
                                  const std::function<void(int, int)>& on_echo) {
    const auto stopped = [cancel] { return cancel && cancel->load(); };
    std::vector<PingResult> out;
    const auto dest = core::net::resolve_ipv4(target);
    if (!dest) {
        out.push_back({target, std::nullopt, dest.error().text});
        return out;
    }
    const uint32_t dst = *dest;
    const std::string ip = ip::ipv4_text(dst);

    if (!PACKET_DRIVER_AVAILABLE || !sys::raw_sockets_allowed()) {
        for (int i = 0; i < count && !stopped(); ++i) {
            const proc::RunResult run = proc::run(proc::ping_command(ip, kEchoWait),
                                                  kEchoWait + std::chrono::seconds(3), cancel);
            if (run.cancelled) break;
            if (!run.started || run.timed_out) {
                out.push_back({target, std::nullopt, run.error});
                return out;
            }
            // The round trip ping printed, not the time its process took.
            if (run.exit_code == 0)
                out.push_back({ip, reply_ms(run.out), "ok"});
            else
                out.push_back({ip, std::nullopt, "timeout"});
            if (on_echo) on_echo(i + 1, count);
        }
        return out;
    }

    const uint32_t src = core::net::route_source(dst).value_or(0);
    sys::ProbeSocket sock;
    sock.set_cancel(cancel);
    const Status error = src == 0 ? make_error(ErrorKind::not_found, "No hay ruta hacia " + ip)
                                  : sock.open(src, false);
    if (error) {
        out.push_back({target, std::nullopt, error->text});
        return out;
    }
    const TraceIds ids = random_ids();
    for (int i = 0; i < count && !stopped(); ++i) {
        const auto start = Clock::now();
        const auto key = packet::make_key(packet::Proto::ICMP, src, dst, 64, ids.id, 0,
                                          ids.seq_base + uint32_t(i), ids.ip_id);
        if (!sock.send(packet::build_probe(key), dst)) {
            out.push_back({target, std::nullopt, "No se pudo enviar el eco ICMP a " + ip});
            return out;
        }
        // Only the echo reply counts; a router's "unreachable" means none will come.
        const auto answer = sock.wait(key, start + kEchoWait);
        if (stopped()) break;  // an echo cut short is not a lost one
        if (answer && answer->icmp_type == 0)
            out.push_back({ip, elapsed_ms(start), "ok"});
        else
            out.push_back({ip, std::nullopt, "timeout"});
        if (on_echo) on_echo(i + 1, count);
    }
    return out;
}

}  // namespace core::tracert
