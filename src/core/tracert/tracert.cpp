#include "core/tracert.h"

#include <cctype>
#include <random>
#include <regex>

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
        hop.hostname = core::net::reverse_lookup(answer->src);
        hop.status = hop.ip == dst_text ? "reached" : "transit";
        hops.push_back(hop);
        if (hop.status == "reached") break;
    }
    return hops;
}

std::optional<HopInfo> parse_native_line(const std::string& line) {
    static const std::regex re(R"(^\s*(\d+)\s+((?:\d+\s*ms\s+){0,3})(\d+\.\d+\.\d+\.\d+|\*))");
    static const std::regex time_re(R"((\d+)\s*ms)");
    std::smatch m;
    if (!std::regex_search(line, m, re)) return std::nullopt;
    HopInfo hop;
    try {
        hop.hop = std::stoi(m[1].str());
    } catch (...) {
        return std::nullopt;  // a hop number too long to be one
    }
    const std::string times = m[2].str();
    double sum = 0;
    int n = 0;
    for (std::sregex_iterator it(times.begin(), times.end(), time_re), end; it != end; ++it) {
        sum += std::stod((*it)[1].str());
        ++n;
    }
    if (n > 0) hop.rtt_ms = round1(sum / n);
    hop.ip = m[3].str();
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
            const proc::RunResult run = proc::run(net::ping_command(ip), std::chrono::seconds(5));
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
        const auto answer = sock.wait(key, start + std::chrono::seconds(2));
        if (answer && answer->icmp_type == 0)
            out.push_back({ip, elapsed_ms(start), "ok"});
        else
            out.push_back({ip, std::nullopt, "timeout"});
    }
    return out;
}

}  // namespace core::tracert
