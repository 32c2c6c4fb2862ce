#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core/base/ipaddr.h"
#include "core/capture.h"
#include "core/capture/capture_sys.h"
#include "core/net/bytes.h"
#include "core/net/netif.h"
#include "core/net/packet_dissect.h"
#include "core/net/pcap_api.h"

namespace core::capture {
namespace {

namespace d = core::dissect;
using Clock = std::chrono::steady_clock;

// What one detection shares with its listener thread. The listener may
// outlive the call (its join gives up after 2 s), so it holds a share.
struct Detection {
    double timeout = 5;
    std::optional<std::string> iface;
    std::set<std::string> probed;
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<bool> stop{false};

    std::mutex mutex;  // the answer table
    std::vector<std::string> answers;

    std::mutex callback_mutex;  // no event once the call has returned
    EventCallback callback;

    bool halted() const { return stop || (cancel && *cancel); }

    void event(const std::string& name, const std::string& ip, const EventExtra& extra) {
        std::lock_guard lock(callback_mutex);
        if (callback) callback(name, ip, extra);
    }
    void answer(const std::string& ip, int type) {
        {
            std::lock_guard lock(mutex);
            if (std::find(answers.begin(), answers.end(), ip) == answers.end())
                answers.push_back(ip);
        }
        event("icmp", ip, type);
    }
};

// Sleeps `seconds`, waking early when the window is closing.
void pause(double seconds, const std::atomic<bool>* cancel) {
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        if (cancel && *cancel) return;
        auto left = end - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

std::optional<uint32_t> interface_ipv4(const std::string& name) {
    for (const auto& i : netif::list()) {
        if (i.name != name) continue;
        for (const auto& a : i.addresses)
            if (a.ipv4)
                if (auto v = ip::parse_ipv4(a.address)) return v;
    }
    return std::nullopt;
}

// Whether an echo message (the bytes after its type and code) carries our
// identifier, which follows the checksum.
bool carries_probe_id(d::Bytes rest) {
    net::ByteReader in(rest);
    return in.skip(2) && in.u16() == PROBE_ICMP_ID;
}

// One answer seen by either listener: an ICMP error from anyone, or an echo
// reply to one of our probes from a probed address.
void classify(Detection& det, const std::string& source, d::Icmp icmp) {
    if (icmp.type == 3 || icmp.type == 11) {
        det.answer(source, icmp.type);
    } else if (icmp.type == 0 && carries_probe_id(icmp.rest) && det.probed.count(source)) {
        det.answer(source, 0);
    }
}

struct ListenContext {
    Detection* det;
    int linktype;
};

void on_icmp_frame(unsigned char* user, const pcap::pkthdr* h, const unsigned char* bytes) {
    auto* ctx = reinterpret_cast<ListenContext*>(user);
    d::LinkFrame link = d::parse_link(ctx->linktype, {bytes, h->caplen});
    if (link.ethertype != d::ETHERTYPE_IPV4) return;
    auto ip = d::parse_ipv4(link.network);
    if (!ip || ip->protocol != d::IPPROTO_ICMP_ || ip->fragment_offset != 0) return;
    if (auto icmp = d::parse_icmp(ip->payload))
        classify(*ctx->det, ip::ipv4_text(ip->source), *icmp);
}

void listen_facility(Detection& det, Clock::time_point deadline) {
    const pcap::Api* api = pcap::api();
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_t* h = api->create(sys::pcap_device(*det.iface).c_str(), errbuf);
    std::string error = h ? "" : errbuf;
    if (h) {
        api->set_snaplen(h, 1024);
        api->set_timeout(h, 100);
        api->set_immediate_mode(h, 1);
        int rc = api->activate(h);
        pcap::bpf_program program{};
        if (rc < 0) {
            error = api->geterr(h);
            if (error.empty()) error = api->statustostr(rc);
        } else if (api->compile(h, &program, "icmp", 1, uint32_t(pcap::NETMASK_UNKNOWN)) != 0 ||
                   api->setfilter(h, &program) != 0) {
            error = api->geterr(h);
        }
        if (program.bf_insns) api->freecode(&program);
    }
    if (error.empty()) {
        // A blocking read on a quiet link may not return at its time-out
        // (Linux memory-mapped capture), so poll: the stop flag and the
        // deadline are then seen within a few milliseconds.
        if (api->setnonblock(h, 1, errbuf) != 0) error = errbuf;
        ListenContext ctx{&det, api->datalink(h)};
        while (error.empty() && !det.halted() && Clock::now() < deadline) {
            int n = api->dispatch(h, -1, on_icmp_frame, reinterpret_cast<unsigned char*>(&ctx));
            if (n < 0 && n != pcap::ERROR_BREAK) {
                error = api->geterr(h);
                break;
            }
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (h) api->close(h);
    if (!error.empty()) det.event("error", "0.0.0.0", error);
}

void listen_raw(Detection& det, Clock::time_point deadline) {
    const auto error_text = [](const Error& e) {
        return e.kind == ErrorKind::denied ? std::string(ICMP_NEEDS_ADMIN) : e.text;
    };
    // Short receives so a stop or a closing window is seen promptly.
    auto s = sys::open_icmp(250);
    if (!s) {
        det.event("error", "0.0.0.0", error_text(s.error()));
        return;
    }
    uint8_t buffer[1024];
    while (Clock::now() < deadline && !det.halted()) {
        const auto got = net::receive_from(*s, buffer);
        if (!got) {
            det.event("error", "0.0.0.0", error_text(got.error()));
            break;
        }
        // The type sits after a 20-byte header; options are not looked for.
        net::ByteReader in({buffer, got->size});
        const bool header = in.skip(20);
        const auto type = in.u8();
        const auto code = in.u8();
        if (header && type && code && got->from)
            classify(det, ip::ipv4_text(*got->from), d::Icmp{*type, *code, in.rest()});
    }
}

void listen_icmp(Detection& det) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(det.timeout + 1));
    if (PACKET_DRIVER_AVAILABLE && pcap::api() && det.iface && !det.iface->empty())
        listen_facility(det, deadline);
    else
        listen_raw(det, deadline);
}

bool send_frame(const std::string& iface, const std::string& target_ip, uint16_t sequence) {
    const pcap::Api* api = pcap::api();
    auto mac = sys::interface_mac(iface);
    if (!api || !mac) return false;
    auto frame =
        build_probe_frame(mac->data(), interface_ipv4(iface).value_or(0), target_ip, sequence);
    if (frame.empty()) return false;
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_t* h = api->create(sys::pcap_device(iface).c_str(), errbuf);
    if (!h) return false;
    api->set_snaplen(h, 64);
    api->set_buffer_size(h, 64 * 1024);
    bool ok = api->activate(h) >= 0 && api->sendpacket(h, frame.data(), int(frame.size())) == 0;
    api->close(h);
    return ok;
}

}  // namespace

std::vector<uint8_t> build_probe_frame(const uint8_t source_mac[6], uint32_t source_ip,
                                       const std::string& target_ip, uint16_t sequence) {
    auto target = ip::parse_ipv4(target_ip);
    if (!target) return {};
    constexpr size_t kEthernet = 14, kIp = 20, kIcmp = 8, kPayload = 16;
    std::vector<uint8_t> f(kEthernet + kIp + kIcmp + kPayload, 0);
    // One writer per layer, so that each checksum covers what its own writer wrote.
    const auto frame = std::span(f);
    net::ByteWriter eth(frame.first(kEthernet));
    net::ByteWriter ipv4(frame.subspan(kEthernet, kIp));
    net::ByteWriter icmp(frame.subspan(kEthernet + kIp));

    eth.bytes(PROBE_MAC);
    eth.bytes({source_mac, 6});
    eth.u16(d::ETHERTYPE_IPV4);
    // IPv4: no options, total length 44, TTL 64, ICMP.
    ipv4.u8(0x45);
    ipv4.u8(0);
    ipv4.u16(uint16_t(kIp + kIcmp + kPayload));
    ipv4.u16(sequence);
    ipv4.u16(0);  // flags, fragment offset
    ipv4.u8(64);
    ipv4.u8(d::IPPROTO_ICMP_);
    ipv4.u16(0);  // checksum, below
    ipv4.u32(source_ip);
    ipv4.u32(*target);
    ipv4.patch16(10, d::internet_checksum(ipv4.written()));
    // ICMP echo request with our identifier.
    icmp.u8(8);
    icmp.u8(0);
    icmp.u16(0);  // checksum, below
    icmp.u16(PROBE_ICMP_ID);
    icmp.u16(sequence);
    icmp.fill(kPayload);
    icmp.patch16(2, d::internet_checksum(icmp.written()));
    if (!eth.ok() || !ipv4.ok() || !icmp.ok()) return {};
    return f;
}

bool _send_bogus_udp(const std::string& target_ip, int bogus_port,
                     const std::optional<std::string>& iface, uint16_t sequence) {
    if (PACKET_DRIVER_AVAILABLE && iface && !iface->empty() &&
        send_frame(*iface, target_ip, sequence))
        return true;
    static const uint8_t zeros[16] = {};
    sys::send_udp(target_ip, uint16_t(bogus_port), zeros, sizeof zeros);
    return false;
}

std::vector<std::string> detect_promiscuous_hosts(const std::vector<std::string>& network_ips,
                                                  double timeout, std::optional<std::string> iface,
                                                  EventCallback callback,
                                                  const std::atomic<bool>* cancel) {
    auto det = std::make_shared<Detection>();
    det->timeout = timeout;
    det->iface = iface;
    det->probed = {network_ips.begin(), network_ips.end()};
    det->cancel = cancel;
    det->callback = std::move(callback);

    std::promise<void> listener_done;
    auto done = listener_done.get_future();
    std::thread listener([det, p = std::move(listener_done)]() mutable {
        listen_icmp(*det);
        p.set_value();
    });
    pause(0.3, cancel);
    uint16_t sequence = 0;
    for (const auto& ip : network_ips) {
        if (cancel && *cancel) break;
        _send_bogus_udp(ip, PROBE_PORT, iface, ++sequence);
        det->event("probe", ip, std::monostate{});
        pause(0.05, cancel);
    }
    pause(timeout, cancel);
    det->stop = true;
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        listener.join();
    else
        listener.detach();
    {
        std::lock_guard lock(det->callback_mutex);
        det->callback = nullptr;
    }
    std::vector<std::string> suspects;
    std::lock_guard lock(det->mutex);
    for (const auto& ip : det->answers)
        if (det->probed.count(ip)) suspects.push_back(ip);
    return suspects;
}

Result<std::vector<std::string>> promisc_targets(const std::string& network) {
    const auto net = ip::parse_network(network);
    if (!net) return std::vector<std::string>{};
    if (net->prefix < ip::kMinSweepPrefix)
        return make_error(ErrorKind::invalid, "Red demasiado grande: el sondeo admite hasta /16.");
    std::vector<std::string> out;
    for (uint32_t a : ip::host_addresses(*net)) out.push_back(ip::ipv4_text(a));
    return out;
}

}  // namespace core::capture
