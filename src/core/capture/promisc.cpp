#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "core/base/ipaddr.h"
#include "core/capture.h"
#include "core/capture/capture_sys.h"
#include "core/capture/frame_send.h"
#include "core/net/bytes.h"
#include "core/net/checksum.h"
#include "core/net/netif.h"
#include "core/net/packet_dissect.h"
#include "core/net/pcap_api.h"

namespace core::capture {
namespace {

namespace d = core::dissect;
using Clock = std::chrono::steady_clock;

// What one detection shares with its listener thread.
struct Detection {
    std::string iface;
    bool facility = false;  // listen through the facility, else on a raw ICMP socket
    std::set<std::string> probed;
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};  // the listener ended with an error
    std::promise<bool> ready;         // set once: listening, or failed to start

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
        // Only a reply to our own frame tells that a card took a frame that was
        // not its own: an error message proves no more than a live host.
        if (type == 0) {
            std::lock_guard lock(mutex);
            if (std::find(answers.begin(), answers.end(), ip) == answers.end())
                answers.push_back(ip);
        }
        event("icmp", ip, type);
    }
    void fail(const std::string& text) {
        event("error", "0.0.0.0", text);
        failed = true;
    }
};

// Sleeps `seconds`, waking early when `done` holds.
template <typename Done>
void pause(double seconds, Done done) {
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        if (done()) return;
        auto left = end - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
    }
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

void listen_facility(Detection& det) {
    const pcap::Api* api = pcap::api();
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_t* h = api->create(sys::pcap_device(det.iface).c_str(), errbuf);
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
        // A blocking read on a quiet link may not return at its time-out
        // (Linux memory-mapped capture), so poll: the stop flag is then seen
        // within a few milliseconds.
        if (error.empty() && api->setnonblock(h, 1, errbuf) != 0) error = errbuf;
    }
    if (!error.empty()) {
        if (h) api->close(h);
        det.fail(error);
        det.ready.set_value(false);
        return;
    }
    det.ready.set_value(true);
    ListenContext ctx{&det, api->datalink(h)};
    while (!det.halted()) {
        int n = api->dispatch(h, -1, on_icmp_frame, reinterpret_cast<unsigned char*>(&ctx));
        if (n < 0 && n != pcap::ERROR_BREAK) {
            error = api->geterr(h);
            break;
        }
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    api->close(h);
    if (!error.empty()) det.fail(error);
}

void listen_raw(Detection& det) {
    const auto error_text = [](const Error& e) {
        return e.kind == ErrorKind::denied ? std::string(ICMP_NEEDS_ADMIN) : e.text;
    };
    // Short receives so a stop or a closing window is seen promptly.
    auto s = sys::open_icmp(250);
    if (!s) {
        det.fail(error_text(s.error()));
        det.ready.set_value(false);
        return;
    }
    det.ready.set_value(true);
    uint8_t buffer[1024];
    while (!det.halted()) {
        const auto got = net::receive_from(*s, buffer);
        if (!got) {
            det.fail(error_text(got.error()));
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
    if (det.facility)
        listen_facility(det);
    else
        listen_raw(det);
}

// The way the probe frames leave: the facility when it can send on the
// interface, else a packet socket. Opened once for the whole detection.
class FrameSender {
  public:
    static std::unique_ptr<FrameSender> open(const std::string& iface) {
        auto out = std::make_unique<FrameSender>();
        if (PACKET_DRIVER_AVAILABLE && pcap::api()) {
            out->api_ = pcap::api();
            char errbuf[pcap::ERRBUF_SIZE] = {};
            out->handle_ = out->api_->create(sys::pcap_device(iface).c_str(), errbuf);
            if (out->handle_) {
                out->api_->set_snaplen(out->handle_, 64);
                out->api_->set_buffer_size(out->handle_, 64 * 1024);
                if (out->api_->activate(out->handle_) >= 0) return out;
                out->api_->close(out->handle_);
                out->handle_ = nullptr;
            }
        }
        auto s = sys::open_frame_socket(iface);
        if (!s) return nullptr;
        out->socket_ = std::move(s).value();
        return out;
    }
    FrameSender() = default;
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;
    ~FrameSender() {
        if (handle_) api_->close(handle_);
    }

    bool via_facility() const { return handle_ != nullptr; }

    Status send(std::span<const uint8_t> frame) {
        if (!handle_) return sys::send_frame(socket_, frame);
        if (api_->sendpacket(handle_, frame.data(), int(frame.size())) == 0) return {};
        return make_error(ErrorKind::failed, api_->geterr(handle_));
    }

  private:
    const pcap::Api* api_ = nullptr;
    pcap::pcap_t* handle_ = nullptr;
    net::Socket socket_;
};

struct ProbeLink {
    std::string name;
    uint32_t ip = 0;
    net::Mac mac{};
};

bool holds_all(uint32_t address, uint32_t mask, const std::vector<uint32_t>& targets) {
    return !targets.empty() && std::all_of(targets.begin(), targets.end(), [&](uint32_t t) {
        return (t & mask) == (address & mask);
    });
}

// The interface that probes: the one named, or else the Ethernet interface
// whose own network holds every target (frames reach no further than the
// segment). On failure `why` says what is missing.
std::optional<ProbeLink> probe_link(const std::optional<std::string>& iface,
                                    const std::vector<uint32_t>& targets, std::string& why) {
    const auto pick_ip = [&](const netif::Interface& i) {
        uint32_t first = 0;
        for (const auto& a : i.addresses) {
            const auto address = a.ipv4 ? ip::parse_ipv4(a.address) : std::nullopt;
            if (!address) continue;
            if (!first) first = *address;
            const auto mask = ip::parse_ipv4(a.netmask).value_or(ip::prefix_mask(24));
            if (holds_all(*address, mask, targets)) return std::pair{*address, true};
        }
        return std::pair{first, false};
    };
    if (iface) {
        const auto found = netif::find(*iface);
        if (!found) {
            why = "No existe la interfaz " + *iface + ".";
            return std::nullopt;
        }
        if (!found->mac || found->loopback) {
            why = "La interfaz " + *iface +
                  " no es Ethernet: no puede enviar las tramas de la sonda.";
            return std::nullopt;
        }
        return ProbeLink{found->name, pick_ip(*found).first, *found->mac};
    }
    for (const auto& i : netif::list()) {
        if (!i.up || i.loopback || !i.mac) continue;
        if (auto [address, holds] = pick_ip(i); holds) return ProbeLink{i.name, address, *i.mac};
    }
    why =
        "Ninguna interfaz Ethernet local está en la red indicada: las tramas de la sonda no "
        "pasan de un router, así que solo se puede sondear el segmento propio.";
    return std::nullopt;
}

std::set<uint32_t> own_addresses() {
    std::set<uint32_t> out;
    for (const auto& i : netif::list())
        for (const auto& a : i.addresses)
            if (auto v = a.ipv4 ? ip::parse_ipv4(a.address) : std::nullopt) out.insert(*v);
    return out;
}

}  // namespace

std::vector<uint8_t> build_probe_frame(const net::Mac& source_mac, uint32_t source_ip,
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
    eth.bytes(source_mac);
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
    ipv4.patch16(10, core::net::internet_checksum(ipv4.written()));
    // ICMP echo request with our identifier.
    icmp.u8(8);
    icmp.u8(0);
    icmp.u16(0);  // checksum, below
    icmp.u16(PROBE_ICMP_ID);
    icmp.u16(sequence);
    icmp.fill(kPayload);
    icmp.patch16(2, core::net::internet_checksum(icmp.written()));
    if (!eth.ok() || !ipv4.ok() || !icmp.ok()) return {};
    return f;
}

std::vector<std::string> detect_promiscuous_hosts(const std::vector<std::string>& network_ips,
                                                  double timeout, std::optional<std::string> iface,
                                                  EventCallback callback,
                                                  const std::atomic<bool>* cancel) {
    auto det = std::make_shared<Detection>();
    det->cancel = cancel;
    det->callback = std::move(callback);
    const auto finish = [&det] {
        std::lock_guard lock(det->callback_mutex);
        det->callback = nullptr;
    };

    // The machine's own addresses are no hosts of the segment to judge.
    const auto own = own_addresses();
    std::vector<uint32_t> targets;
    for (const auto& text : network_ips)
        if (auto v = ip::parse_ipv4(text); v && !own.count(*v)) targets.push_back(*v);

    std::string why;
    const auto link = probe_link(iface && !iface->empty() ? iface : std::nullopt, targets, why);
    auto sender = link ? FrameSender::open(link->name) : nullptr;
    if (!link || !sender) {
        det->event("error", "0.0.0.0", link ? std::string(sys::FRAMES_NEEDED) : why);
        finish();
        return {};
    }
    det->iface = link->name;
    det->facility = sender->via_facility();
    for (uint32_t t : targets) det->probed.insert(ip::ipv4_text(t));
    det->event("start", ip::ipv4_text(link->ip), link->name);

    auto ready = det->ready.get_future();
    std::thread listener([det] { listen_icmp(*det); });
    const auto over = [&] { return det->failed || (cancel && *cancel); };
    while (ready.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
           !(cancel && *cancel)) {
    }
    if (ready.wait_for(std::chrono::seconds(0)) == std::future_status::ready && ready.get()) {
        pause(0.3, over);
        uint16_t sequence = 0;
        for (uint32_t t : targets) {
            if (over()) break;
            const std::string text = ip::ipv4_text(t);
            const auto frame = build_probe_frame(link->mac, link->ip, text, ++sequence);
            if (auto failed = sender->send(frame)) {
                det->fail("No se pudo enviar la sonda a " + text + ": " + failed->text);
                break;
            }
            det->event("probe", text, std::monostate{});
            pause(0.05, over);
        }
        pause(timeout, over);
    }
    // Both listeners poll the stop flag (non-blocking reads, 250-ms receives),
    // so the join is short; nothing of the detection outlives the call.
    det->stop = true;
    listener.join();
    finish();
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
