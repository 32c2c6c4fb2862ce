#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core/capture.h"
#include "core/capture/capture_sys.h"
#include "core/base/ipaddr.h"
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

// One answer seen by either listener: an ICMP error from anyone, or an echo
// reply to one of our probes from a probed address.
void classify(Detection& det, const std::string& source, d::Icmp icmp) {
    if (icmp.type == 3 || icmp.type == 11) {
        det.answer(source, icmp.type);
    } else if (icmp.type == 0 && icmp.rest.size() >= 4 &&
               d::be16(icmp.rest.data() + 2) == PROBE_ICMP_ID && det.probed.count(source)) {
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
    sys::SysError err;
    // Short receives so a stop or a closing window is seen promptly.
    sys::sock_t s = sys::open_icmp(250, err);
    if (s == sys::BAD_SOCKET) {
        det.event("error", "0.0.0.0", err.denied ? std::string(ICMP_NEEDS_ADMIN) : err.text);
        return;
    }
    uint8_t buffer[1024];
    while (Clock::now() < deadline && !det.halted()) {
        std::string source;
        long n = sys::receive_from(s, buffer, sizeof buffer, source, err);
        if (n < 0) {
            det.event("error", "0.0.0.0", err.denied ? std::string(ICMP_NEEDS_ADMIN) : err.text);
            break;
        }
        // The type sits after a 20-byte header; options are not looked for.
        if (n > 21) {
            d::Icmp icmp{buffer[20], buffer[21], {buffer + 22, size_t(n) - 22}};
            if (!source.empty()) classify(det, source, icmp);
        }
    }
    sys::close_socket(s);
}

void listen_icmp(Detection& det) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(det.timeout + 1));
    if (PACKET_DRIVER_AVAILABLE && pcap::api() && det.iface && !det.iface->empty())
        listen_facility(det, deadline);
    else
        listen_raw(det, deadline);
}

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    put16(f, at, uint16_t(v >> 16));
    put16(f, at + 2, uint16_t(v));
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
    constexpr size_t kPayload = 16;
    std::vector<uint8_t> f(14 + 20 + 8 + kPayload, 0);
    std::copy_n(PROBE_MAC, 6, f.begin());
    std::copy_n(source_mac, 6, f.begin() + 6);
    put16(f, 12, d::ETHERTYPE_IPV4);
    // IPv4: no options, total length 44, TTL 64, ICMP.
    f[14] = 0x45;
    put16(f, 16, uint16_t(20 + 8 + kPayload));
    put16(f, 18, sequence);
    f[22] = 64;
    f[23] = d::IPPROTO_ICMP_;
    put32(f, 26, source_ip);
    put32(f, 30, *target);
    put16(f, 24, d::internet_checksum({f.data() + 14, 20}));
    // ICMP echo request with our identifier.
    f[34] = 8;
    put16(f, 38, PROBE_ICMP_ID);
    put16(f, 40, sequence);
    put16(f, 36, d::internet_checksum({f.data() + 34, 8 + kPayload}));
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

}  // namespace core::capture
