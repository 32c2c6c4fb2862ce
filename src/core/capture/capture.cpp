#include "core/capture.h"

#include <ctime>
#include <exception>
#include <vector>

#include "core/base/ipaddr.h"
#include "core/capture/capture_sys.h"
#include "core/net/bytes.h"
#include "core/net/mac.h"
#include "core/net/netif.h"
#include "core/net/packet_dissect.h"
#include "core/net/pcap_api.h"

namespace core::capture {

bool PACKET_DRIVER_AVAILABLE = core::pcap::api() != nullptr;

namespace {

namespace d = core::dissect;

constexpr int kReadTimeoutMs = 100;        // the facility's wake-up when the link is quiet
constexpr int kRawTimeoutMs = 250;         // the raw path's, well under the second it must keep
constexpr size_t kRawBytes = 32;           // the byte excerpt of a record
constexpr int kPcapPermissionDenied = -8;  // the facility's PCAP_ERROR_PERM_DENIED

std::string tcp_flags(uint16_t flags) {
    static const char letters[] = "FSRPAUECN";
    std::string out = "Flags=";
    for (int bit = 0; bit < 9; ++bit)
        if (flags & (1u << bit)) out += letters[bit];
    return out;
}

void fill_transport(PacketInfo& p, uint8_t protocol, d::Bytes payload) {
    if (protocol == d::IPPROTO_TCP_) {
        if (auto tcp = d::parse_tcp(payload)) {
            p.proto = "TCP";
            p.src_port = tcp->source_port;
            p.dst_port = tcp->destination_port;
            p.info = tcp_flags(tcp->flags);
        }
    } else if (protocol == d::IPPROTO_UDP_) {
        if (auto udp = d::parse_udp(payload)) {
            p.proto = "UDP";
            p.src_port = udp->source_port;
            p.dst_port = udp->destination_port;
        }
    }
}

// The facility's text for a failed call, or its status name when it left none.
std::string pcap_error(const pcap::Api* api, pcap::pcap_t* handle, int status) {
    std::string text = handle ? api->geterr(handle) : "";
    if (text.empty() && api->statustostr) text = api->statustostr(status);
    return text;
}

// The facility's reason for refusing a filter, without its own English lead-in.
std::string filter_reason(std::string text) {
    static const std::string lead_in = "can't parse filter expression: ";
    if (text.rfind(lead_in, 0) == 0) text.erase(0, lead_in.size());
    return text.empty() ? "expresión no reconocida" : text;
}

// The facility's default: its first device that is up and not a loopback.
std::string default_device(const pcap::Api* api, std::string& error) {
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_if* all = nullptr;
    if (api->findalldevs(&all, errbuf) != 0) {
        error = errbuf;
        return "";
    }
    std::string first, chosen;
    for (auto* dev = all; dev; dev = dev->next) {
        std::string name = dev->name ? dev->name : "";
        if (name.empty() || name == "any") continue;
        if (first.empty()) first = name;
        bool loopback = dev->flags & pcap::IF_LOOPBACK;
        bool up = dev->flags & pcap::IF_UP;
        if (!loopback && up) {
            chosen = name;
            break;
        }
    }
    api->freealldevs(all);
    if (chosen.empty()) chosen = first;
    if (chosen.empty()) error = "No se encontró ninguna interfaz de captura.";
    return chosen;
}

// The first usable IPv4 address of `iface` (of any interface when none is
// named) that is up: what a receive-all socket binds to.
std::string receive_all_address(const std::optional<std::string>& iface) {
    for (const auto& i : netif::list()) {
        if (!i.has_link_state || !i.up) continue;
        if (iface && !iface->empty() && i.name != *iface) continue;
        for (const auto& a : i.addresses)
            if (a.ipv4 && a.address.rfind("127.", 0) != 0) return a.address;
    }
    return {};
}

}  // namespace

std::string now_hms() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &local);
    return out;
}

std::string icmp_name_driver(int type) {
    switch (type) {
        case 0:
            return "Echo Reply";
        case 3:
            return "Unreachable";
        case 4:
            return "Source Quench";
        case 8:
            return "Echo Request";
        case 11:
            return "TTL Exceeded";
        default:
            return "type=" + std::to_string(type);
    }
}

std::string icmp_name_raw(int type) {
    return type == 4 ? "type=4" : icmp_name_driver(type);
}

PacketCapture::PacketCapture(std::optional<std::string> iface_, std::string bpf_filter_,
                             Callback callback_)
    : iface(std::move(iface_)),
      bpf_filter(std::move(bpf_filter_)),
      callback(std::move(callback_)) {}

PacketCapture::~PacketCapture() {
    stop();
    if (_thread.joinable()) _thread.join();
}

void PacketCapture::start() {
    if (running_) return;
    // A capture stopped before ends within one wake-up; it must be gone before
    // the flag is set again, or it would read the new flag and carry on, and a
    // thread object still holding it cannot take the next one.
    if (_thread.joinable()) _thread.join();
    finished_ = false;
    {
        std::lock_guard lock(stats_mutex_);
        stats_.clear();
    }
    running_ = true;
    _thread = std::thread([this] { _run(); });
}

void PacketCapture::stop() {
    running_ = false;
    // Wake the facility's loop now rather than at its next frame.
    std::lock_guard lock(handle_mutex_);
    if (handle_) pcap::api()->breakloop(static_cast<pcap::pcap_t*>(handle_));
}

Stats PacketCapture::get_stats() const {
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

void PacketCapture::_run() {
    if (PACKET_DRIVER_AVAILABLE && pcap::api())
        _run_driver();
    else
        _run_raw();
    finished_ = true;
}

void PacketCapture::bump(const std::string& key) {
    std::lock_guard lock(stats_mutex_);
    ++stats_[key];
}

void PacketCapture::count(const PacketInfo& p, bool icmp_error) {
    std::lock_guard lock(stats_mutex_);
    ++stats_[p.proto];
    ++stats_["total"];
    if (icmp_error) ++stats_["icmp_errors"];
}

void PacketCapture::report_error(const std::string& text) {
    if (callback) callback(ErrorNotice{text});
}

PacketInfo PacketCapture::_parse_packet(int linktype, std::span<const uint8_t> frame,
                                        uint32_t wire_length) {
    PacketInfo p;
    p.time = now_hms();
    p.proto = "?";
    p.length = int(std::max<uint32_t>(wire_length, uint32_t(frame.size())));
    p.raw = d::hex_text(frame, kRawBytes);

    d::LinkFrame link = d::parse_link(linktype, frame);
    if (link.ethernet) {
        p.src_mac = net::mac_text(link.ethernet->source, net::MacCase::lower);
        p.dst_mac = net::mac_text(link.ethernet->destination, net::MacCase::lower);
    }
    if (link.ethertype == d::ETHERTYPE_IPV4) {
        auto ip = d::parse_ipv4(link.network);
        if (!ip) return p;
        p.src_ip = ip::ipv4_text(ip->source);
        p.dst_ip = ip::ipv4_text(ip->destination);
        p.proto = "IP";
        // Only a datagram's first fragment carries its transport header.
        if (ip->fragment_offset != 0) return p;
        fill_transport(p, ip->protocol, ip->payload);
        if (ip->protocol == d::IPPROTO_ICMP_) {
            if (auto icmp = d::parse_icmp(ip->payload)) {
                p.proto = "ICMP";
                p.info = icmp_name_driver(icmp->type);
            }
        }
    } else if (link.ethertype == d::ETHERTYPE_IPV6) {
        auto ip = d::parse_ipv6(link.network);
        if (ip && ip->first_fragment) fill_transport(p, ip->next_header, ip->payload);
    }
    return p;
}

void PacketCapture::handle_frame(int linktype, std::span<const uint8_t> frame,
                                 uint32_t wire_length) {
    if (!running_) return;
    PacketInfo p = _parse_packet(linktype, frame, wire_length);
    bool icmp_error = p.proto == "ICMP" && (p.info.find("Unreachable") != std::string::npos ||
                                            p.info.find("TTL") != std::string::npos);
    count(p, icmp_error);
    if (callback) callback(p);
}

namespace {

struct LoopContext {
    PacketCapture* engine;
    const pcap::Api* api;
    pcap::pcap_t* handle;
    int linktype;
    std::string failure;
};

void on_frame(unsigned char* user, const pcap::pkthdr* h, const unsigned char* bytes) {
    auto* ctx = reinterpret_cast<LoopContext*>(user);
    if (!ctx->failure.empty()) return;
    try {
        ctx->engine->handle_frame(ctx->linktype, {bytes, h->caplen}, h->len);
    } catch (const std::exception& e) {
        ctx->failure = e.what();
    } catch (...) {
        ctx->failure = "Error desconocido al procesar un paquete.";
    }
    if (!ctx->failure.empty()) ctx->api->breakloop(ctx->handle);
}

// An activated capture on `device` with `filter`, or null and the error text.
pcap::pcap_t* open_capture(const pcap::Api* api, const std::string& device,
                           const std::string& filter, int snaplen, bool immediate,
                           std::string& error) {
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_t* h = api->create(device.c_str(), errbuf);
    if (!h) {
        error = errbuf;
        return nullptr;
    }
    api->set_snaplen(h, snaplen);
    api->set_timeout(h, kReadTimeoutMs);
    if (immediate) api->set_immediate_mode(h, 1);
    int rc = api->activate(h);
    if (rc < 0) {
        error = rc == kPcapPermissionDenied ? RAW_NEEDS_ADMIN : pcap_error(api, h, rc);
        api->close(h);
        return nullptr;
    }
    if (!filter.empty()) {
        pcap::bpf_program program{};
        if (api->compile(h, &program, filter.c_str(), 1, uint32_t(pcap::NETMASK_UNKNOWN)) != 0) {
            error = INVALID_FILTER + filter_reason(pcap_error(api, h, -1));
            api->close(h);
            return nullptr;
        }
        rc = api->setfilter(h, &program);
        api->freecode(&program);
        if (rc != 0) {
            error = pcap_error(api, h, rc);
            api->close(h);
            return nullptr;
        }
    }
    return h;
}

}  // namespace

void PacketCapture::_run_driver() {
    const pcap::Api* api = pcap::api();
    std::string error;
    std::string device =
        iface && !iface->empty() ? sys::pcap_device(*iface) : default_device(api, error);
    pcap::pcap_t* h =
        device.empty() ? nullptr : open_capture(api, device, bpf_filter, 65535, false, error);
    if (!h) {
        report_error(error);
        return;
    }
    {
        std::lock_guard lock(handle_mutex_);
        handle_ = h;
    }
    LoopContext ctx{this, api, h, api->datalink(h), {}};
    while (running_) {
        int n = api->dispatch(h, -1, on_frame, reinterpret_cast<unsigned char*>(&ctx));
        if (!ctx.failure.empty()) {
            error = ctx.failure;
            break;
        }
        if (n == pcap::ERROR_BREAK) continue;  // stop() woke us: the loop test decides
        if (n < 0) {
            error = pcap_error(api, h, n);
            break;
        }
    }
    {
        std::lock_guard lock(handle_mutex_);
        handle_ = nullptr;
        api->close(h);
    }
    if (!error.empty()) report_error(error);
}

void PacketCapture::_run_raw() {
    // Windows takes receive-all mode only on a socket bound to one address:
    // the chosen interface's, else the first usable one (a packet socket on
    // Linux sees every interface and ignores it).
    const std::string bind_ip = receive_all_address(iface);
    auto s = sys::open_receive_all(bind_ip, kRawTimeoutMs);
    if (!s) {
        report_error(s.error().kind == ErrorKind::denied ? RAW_NEEDS_ADMIN : s.error().text);
        return;
    }
    std::vector<uint8_t> buffer(65535);
    Status failed;
    while (running_) {
        const auto n = sys::receive_datagram(*s, buffer);
        if (!n) {
            failed = n.error();
            break;
        }
        // A datagram that arrived after stop() belongs to no capture.
        if (*n == 0 || !running_) continue;
        _parse_raw_ip({buffer.data(), *n});
    }
    s->reset();
    if (failed) report_error(failed->kind == ErrorKind::denied ? RAW_NEEDS_ADMIN : failed->text);
}

void PacketCapture::_parse_raw_ip(std::span<const uint8_t> data, const std::string&) {
    net::ByteReader in(data);
    const auto version_ihl = in.u8();
    const bool tos = in.skip(1);
    const auto total_length = in.u16();
    const bool id_fragment_ttl = in.skip(5);
    const auto protocol = in.u8();
    const bool checksum = in.skip(2);
    const auto source = in.u32();
    const auto destination = in.u32();
    // Under 20 bytes there is nothing to report, not even an error.
    if (!version_ihl || !tos || !total_length || !id_fragment_ttl || !protocol || !checksum ||
        !source || !destination)
        return;
    const size_t ihl = size_t(*version_ihl & 0x0F) * 4;
    // A header shorter than its own fixed part is no IPv4 header.
    if (ihl < 20) {
        bump("parse_errors");
        return;
    }
    PacketInfo p;
    p.proto = *protocol == 6    ? "TCP"
              : *protocol == 17 ? "UDP"
              : *protocol == 1  ? "ICMP"
                                : std::to_string(*protocol);
    net::ByteReader transport(data);
    const bool has_transport = transport.seek(ihl);
    if (has_transport && (*protocol == 6 || *protocol == 17)) {
        const auto source_port = transport.u16();
        const auto destination_port = transport.u16();
        if (source_port && destination_port) {
            p.src_port = *source_port;
            p.dst_port = *destination_port;
        }
    }
    if (has_transport && *protocol == 1) {
        const auto type = transport.u8();
        const auto code = transport.u8();
        if (type && code) {
            p.info = icmp_name_raw(*type);
            if (*type == 3 || *type == 11) bump("icmp_errors");
        }
    }
    p.time = now_hms();
    p.src_ip = ip::ipv4_text(*source);
    p.dst_ip = ip::ipv4_text(*destination);
    p.length = *total_length;
    p.raw = d::hex_text(data, kRawBytes);
    count(p, false);
    // A receiver that fails costs this datagram only: it counts as one that
    // could not be reported, and the capture goes on.
    try {
        if (callback) callback(p);
    } catch (...) {
        bump("parse_errors");
    }
}

}  // namespace core::capture
