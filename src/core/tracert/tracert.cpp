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
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/net/pcap_api.h"
#include "core/tracert/tracert_net.h"
#include "core/tracert/tracert_packet.h"

namespace core::tracert {

bool PACKET_DRIVER_AVAILABLE = core::pcap::api() != nullptr;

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
TraceIds random_ids() {
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<uint32_t> any;
    TraceIds ids{};
    ids.id = uint16_t(any(gen));
    ids.sport = uint16_t(33000 + any(gen) % 28000);  // clear of the UDP probe ports
    ids.ip_id = uint16_t(any(gen));
    ids.seq_base = any(gen) & 0x7fffff00u;
    return ids;
}

// A cursor over one line of tool output, for the hand-written grammar of
// parse_native_line.
class LineScanner {
  public:
    explicit LineScanner(std::string_view text) : text_(text) {}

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

    bool take(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Four runs of digits joined by dots, passed; nothing moves when the
    // text at the cursor is not one.
    std::optional<std::string_view> dotted_quad() {
        LineScanner at = *this;
        for (int part = 0; part < 4; ++part) {
            if (part > 0 && !at.take(".")) return std::nullopt;
            if (at.digits().empty()) return std::nullopt;
        }
        const std::string_view found = text_.substr(pos_, at.pos_ - pos_);
        *this = at;
        return found;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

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
                                    const std::string& proto) {
    // libpcap prints nothing on its own, so there is no console output to silence.
    std::vector<HopInfo> hops;
    const auto dest = core::net::resolve_ipv4(target);
    if (!dest) return hops;
    const uint32_t dst = *dest;
    const std::string dst_text = ip::ipv4_text(dst);
    const packet::Proto p = proto_of(proto);
    const TraceIds ids = random_ids();
    const uint32_t src = core::net::route_source(dst).value_or(0);

    net::ProbeSocket sock;
    const bool opened = src != 0 && !sock.open(src, p == packet::Proto::TCP);
    for (int ttl = 1; ttl <= max_hops && ttl <= 255; ++ttl) {
        const auto start = Clock::now();
        std::optional<packet::Answer> answer;
        // Without the sockets (no rights) every probe fails to send: a
        // timeout hop at once, not a wait for an answer that cannot come.
        if (opened) {
            auto key = packet::make_key(p, src, dst, uint8_t(ttl), ids.id, ids.sport, ids.seq_base,
                                        ids.ip_id);
            answer = sock.probe(key, start + std::chrono::seconds(timeout));
        }
        if (!answer) {
            hops.push_back(timeout_hop(ttl));
            continue;
        }
        HopInfo hop;
        hop.hop = ttl;
        hop.rtt_ms = elapsed_ms(start);
        hop.ip = ip::ipv4_text(answer->src);
        hop.icmp_type = answer->icmp_type;
        hop.status = hop.ip == dst_text ? "reached" : "transit";
        hops.push_back(hop);
        if (hop.status == "reached") break;
    }
    name_hops(hops);
    return hops;
}

std::optional<HopInfo> parse_native_line(const std::string& line) {
    // One pass, no backtracking: tool output of any length is read in
    // constant stack. The grammar is
    //   blanks* HOP blanks+ (TIME blanks* "ms" blanks+){0,3} (ADDRESS | "*")
    // where no time token can also start an address, so taking every time
    // that fits (three at most) is the only way the line can be read.
    LineScanner in(line);
    in.skip_blanks();
    const std::string_view hop_digits = in.digits();
    if (hop_digits.empty() || in.skip_blanks() == 0) return std::nullopt;
    HopInfo hop;
    if (!parse_number(hop_digits, hop.hop)) return std::nullopt;  // too long to be a hop

    double sum = 0;
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        LineScanner at = in;
        const std::string_view time = at.digits();
        if (time.empty()) break;
        at.skip_blanks();
        if (!at.take("ms") || at.skip_blanks() == 0) break;
        in = at;
        // A time no double holds is not one the tool measured: left out.
        double value = 0;
        if (parse_number(time, value)) {
            sum += value;
            ++n;
        }
    }
    if (in.take("*")) {
        hop.ip = "*";
    } else {
        const auto address = in.dotted_quad();
        if (!address) return std::nullopt;
        hop.ip = std::string(*address);
    }
    if (n > 0 && std::isfinite(sum)) hop.rtt_ms = round1(sum / n);
    hop.status = hop.ip == "*" ? "timeout" : "ok";
    return hop;
}

std::vector<HopInfo> parse_native_output(const std::string& text) {
    std::vector<HopInfo> hops;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto hop = parse_native_line(line)) hops.push_back(*hop);
        start = end + 1;
    }
    return hops;
}

std::vector<HopInfo> _tracert_native(const std::string& target, int max_hops, int timeout,
                                     std::chrono::milliseconds limit) {
    // The destination was checked by the caller; a second look keeps any text
    // that a tool could read as an option off its command line.
    if (!is_valid_target(target)) return {};
    const proc::RunResult run = proc::run(native_command(target, max_hops, timeout), limit);
    if (!run.started || run.timed_out) return {};
    return parse_native_output(text::decode(run.out));
}

void _annotate_osi(std::vector<HopInfo>& hops) {
    for (HopInfo& hop : hops) {
        if (hop.status == "timeout") {
            hop.osi_desc = "L3 Network: hop sin respuesta (filtrado o caído)";
            continue;
        }
        const double rtt = hop.rtt_ms.value_or(0.0);
        if (rtt < 2.0) {
            hop.osi_desc = "L2 Data Link: posible switch en segmento local";
            hop.osi_layer = 2;
        } else if (rtt < 20.0) {
            hop.osi_desc = "L3 Network: router LAN / gateway";
            hop.osi_layer = 3;
        } else {
            hop.osi_desc = "L3 Network: router WAN / ISP";
            hop.osi_layer = 3;
        }
        if (hop.icmp_type == 3) hop.osi_desc += " → L4 destino inalcanzable (puerto cerrado)";
    }
}

std::vector<OsiLayerInfo> _build_osi_simulation(const std::vector<HopInfo>& hops) {
    bool layer2 = false;
    for (const HopInfo& hop : hops) layer2 = layer2 || hop.osi_layer == 2;
    const auto notes = std::array<std::pair<bool, std::string>, 7>{{
        {true, "Transmisión física en cada segmento del camino"},
        {layer2, "Tramas Ethernet, resolución ARP en LAN"},
        {true, "IP routing, TTL decrementado × " + std::to_string(hops.size()) +
                   " hops, ICMP echo/reply"},
        {true, "ICMP usa socket raw; TCP/UDP si se eligió protocolo"},
        {false, "No aplica directamente en traceroute"},
        {false, "No aplica (sin cifrado en ICMP)"},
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
        if (hop.rtt_ms && *hop.rtt_ms != 0.0)
            hop.rtt_ms = round1(*hop.rtt_ms * 0.9);
        else
            hop.rtt_ms.reset();
        back.push_back(hop);
    }
    return back;
}

TraceResult run_traceroute(const std::string& target, int max_hops, int timeout,
                           const std::string& proto, const HopCallback& callback) {
    TraceResult out;
    if (is_valid_target(target)) {
        // Crafted probes need raw sockets; without the rights for them the
        // system tool still traces instead of every hop timing out.
        const bool crafted = PACKET_DRIVER_AVAILABLE && net::raw_sockets_allowed();
        out.outbound = crafted ? _tracert_probe(target, max_hops, timeout, proto)
                               : _tracert_native(target, max_hops, timeout);
    }
    _annotate_osi(out.outbound);
    if (callback)
        for (const HopInfo& hop : out.outbound) callback(hop);
    out.return_hops = build_return_path(out.outbound);
    out.layers = _build_osi_simulation(out.outbound);
    return out;
}

std::vector<PingResult> ping_host(const std::string& target, int count) {
    std::vector<PingResult> out;
    const auto dest = core::net::resolve_ipv4(target);
    if (!dest) {
        out.push_back({target, std::nullopt, dest.error().text});
        return out;
    }
    const uint32_t dst = *dest;
    const std::string ip = ip::ipv4_text(dst);

    if (!PACKET_DRIVER_AVAILABLE || !net::raw_sockets_allowed()) {
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            const proc::RunResult run =
                proc::run(net::ping_command(ip, kEchoWait), kEchoWait + std::chrono::seconds(3));
            if (!run.started || run.timed_out) {
                out.push_back({target, std::nullopt, run.error});
                return out;
            }
            if (run.exit_code == 0)
                out.push_back({ip, elapsed_ms(start), "ok"});
            else
                out.push_back({ip, std::nullopt, "timeout"});
        }
        return out;
    }

    const uint32_t src = core::net::route_source(dst).value_or(0);
    net::ProbeSocket sock;
    const Status error = src == 0 ? make_error(ErrorKind::not_found, "No hay ruta hacia " + ip)
                                  : sock.open(src, false);
    if (error) {
        out.push_back({target, std::nullopt, error->text});
        return out;
    }
    const TraceIds ids = random_ids();
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const auto key = packet::make_key(packet::Proto::ICMP, src, dst, 64, ids.id, 0,
                                          ids.seq_base + uint32_t(i), ids.ip_id);
        if (!sock.send(packet::build_probe(key), dst)) {
            out.push_back({target, std::nullopt, "No se pudo enviar el eco ICMP a " + ip});
            return out;
        }
        // Only the echo reply counts; a router's "unreachable" means none will come.
        const auto answer = sock.wait(key, start + kEchoWait);
        if (answer && answer->icmp_type == 0)
            out.push_back({ip, elapsed_ms(start), "ok"});
        else
            out.push_back({ip, std::nullopt, "timeout"});
    }
    return out;
}

}  // namespace core::tracert
