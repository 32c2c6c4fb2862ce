#include "core/scanner/arp_sweep.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/net/bytes.h"
#include "core/net/netif.h"
#include "core/net/pcap_api.h"
#include "core/net/socket.h"
#include "core/net/sweep_schedule.h"

namespace core::arp {
namespace {

constexpr uint16_t ETHERTYPE_ARP = 0x0806;
constexpr uint16_t ARPHRD_ETHERNET = 1;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t OP_REQUEST = 1;
constexpr uint16_t OP_REPLY = 2;

int prefix_of(uint32_t mask) {
    int n = 0;
    for (; n < 32 && (mask & (0x80000000u >> n)); ++n) {
    }
    return n;
}

// Closes the capture handle however the sweep ends.
struct Handle {
    const pcap::Api* api;
    pcap::pcap_t* p = nullptr;
    ~Handle() {
        if (p) api->close(p);
    }
};

}  // namespace

std::array<uint8_t, FRAME_LEN> build_request(const net::Mac& sha, uint32_t spa, uint32_t tpa) {
    // The frame is exactly the fields below: every write fits.
    std::array<uint8_t, FRAME_LEN> f{};
    net::ByteWriter out(f);
    out.fill(6, 0xff);  // broadcast
    out.bytes(sha);
    out.u16(ETHERTYPE_ARP);
    out.u16(ARPHRD_ETHERNET);
    out.u16(ETHERTYPE_IPV4);
    out.u8(6);
    out.u8(4);
    out.u16(OP_REQUEST);
    out.bytes(sha);
    out.u32(spa);
    out.fill(6);  // tha: unknown
    out.u32(tpa);
    return f;
}

std::optional<Reply> parse_reply(const uint8_t* data, size_t len) {
    if (!data) return std::nullopt;
    net::ByteReader in({data, len});
    const bool addresses = in.skip(12);  // destination, source
    const auto type = in.u16();
    const auto hardware = in.u16();
    const auto protocol = in.u16();
    const auto hardware_len = in.u8();
    const auto protocol_len = in.u8();
    const auto op = in.u16();
    const auto sha = net::read_mac(in);
    const auto spa = in.u32();
    const auto tha = net::read_mac(in);
    const auto tpa = in.u32();
    if (!addresses || type != ETHERTYPE_ARP || hardware != ARPHRD_ETHERNET ||
        protocol != ETHERTYPE_IPV4 || hardware_len != 6 || protocol_len != 4 || op != OP_REPLY ||
        !sha || !spa || !tha || !tpa)
        return std::nullopt;
    return Reply{*sha, *spa, *tha, *tpa};
}

std::optional<Link> choose_link(const std::vector<Link>& links, const ip::Network& block,
                                std::optional<uint32_t> route_src) {
    for (const auto& l : links) {
        if (block.prefix >= prefix_of(l.mask) && (block.address & l.mask) == (l.ip & l.mask))
            return l;
    }
    // The route's own link only when its network and the block overlap: a
    // block reached through a router has no host that could hear the requests.
    if (route_src)
        for (const auto& l : links) {
            const uint32_t common = std::min(l.mask, ip::prefix_mask(block.prefix));
            if (l.ip == *route_src && (block.address & common) == (l.ip & common)) return l;
        }
    return std::nullopt;
}

std::vector<Link> list_links() {
    std::vector<Link> out;
    for (const auto& iface : netif::list()) {
        if (!iface.up || iface.loopback || !iface.mac) continue;
        for (const auto& addr : iface.addresses) {
            Link l;
            l.device = iface.device;
            l.mac = *iface.mac;
            const auto address = addr.ipv4 ? ip::parse_ipv4(addr.address) : std::nullopt;
            if (!address) continue;
            l.ip = *address;
            l.mask = ip::parse_ipv4(addr.netmask).value_or(ip::prefix_mask(24));
            out.push_back(l);
        }
    }
    return out;
}

Status sweep(const ip::Network& block, const std::function<void(const Answer&)>& on_answer,
             const std::function<void()>& idle, const std::atomic<bool>* stop,
             const std::function<void(size_t done, size_t total)>& progress) {
    using clock = std::chrono::steady_clock;
    const pcap::Api* api = pcap::api();
    if (!api) return make_error(ErrorKind::unavailable, "libpcap no disponible");
    if (block.prefix < ip::kMinSweepPrefix || block.prefix > 32)
        return make_error(ErrorKind::invalid, "red no admitida");

    const size_t count = size_t(1) << (32 - block.prefix);
    const auto link =
        choose_link(list_links(), block, net::route_source(block.address + (count > 1)));
    if (!link) return make_error(ErrorKind::not_found, "ninguna interfaz Ethernet llega a la red");

    char err[pcap::ERRBUF_SIZE] = {};
    Handle h{api, api->create(link->device.c_str(), err)};
    if (!h.p) return make_error(ErrorKind::failed, err);
    api->set_snaplen(h.p, 128);
    api->set_promisc(h.p, 0);
    api->set_timeout(h.p, 10);
    api->set_immediate_mode(h.p, 1);
    api->set_buffer_size(h.p, 8 << 20);
    if (api->activate(h.p) < 0) return make_error(ErrorKind::failed, api->geterr(h.p));
    if (api->datalink(h.p) != pcap::DLT_EN10MB)
        return make_error(ErrorKind::invalid, "la interfaz no es Ethernet");
    // Polled: a blocking read's time-out is not honoured everywhere when nothing arrives.
    if (api->setnonblock(h.p, 1, err) != 0) return make_error(ErrorKind::failed, err);

    // Only replies addressed to us reach the loop.
    const std::string mac = net::mac_text(link->mac, net::MacCase::lower);
    const std::string filter = "arp and arp[6:2] = 2 and ether dst " + mac;
    pcap::bpf_program prog{};
    if (api->compile(h.p, &prog, filter.c_str(), 1, uint32_t(pcap::NETMASK_UNKNOWN)) != 0)
        return make_error(ErrorKind::failed, api->geterr(h.p));
    const int set = api->setfilter(h.p, &prog);
    api->freecode(&prog);
    if (set != 0) return make_error(ErrorKind::failed, api->geterr(h.p));

    // Every address but our own.
    std::vector<uint32_t> targets;
    targets.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (block.address + uint32_t(i) != link->ip) targets.push_back(block.address + uint32_t(i));
    const size_t asked = targets.size();

    const auto stopped = [&] { return stop && stop->load(); };
    // Three tries half a second apart; the rate keeps a /24 to a tenth of a
    // second and a /16 to half a minute without flooding the link.
    const net::SweepPlan plan{2500, std::chrono::milliseconds(500), 3, kArpEndWait};
    net::SweepSchedule schedule(asked, plan, clock::now());
    const auto index_of = [&](uint32_t ip) -> std::optional<size_t> {
        if ((ip & ip::prefix_mask(block.prefix)) != block.address || ip == link->ip)
            return std::nullopt;
        const size_t i = ip - block.address;
        return ip > link->ip && (link->ip & ip::prefix_mask(block.prefix)) == block.address ? i - 1
                                                                                            : i;
    };

    while (!stopped() && !schedule.finished(clock::now())) {
        for (auto now = clock::now(); auto i = schedule.next_send(now); now = clock::now()) {
            const auto frame = build_request(link->mac, link->ip, targets[*i]);
            if (api->sendpacket(h.p, frame.data(), int(frame.size())) != 0)
                return make_error(ErrorKind::failed, api->geterr(h.p));
            schedule.sent(*i, now);
            // Sending a /16 takes a while: the stop is looked at every 256 frames.
            if ((*i & 0xff) == 0 && stopped()) return {};
        }
        for (;;) {
            pcap::pkthdr* hdr = nullptr;
            const unsigned char* bytes = nullptr;
            const int rc = api->next_ex(h.p, &hdr, &bytes);
            if (rc < 0) return make_error(ErrorKind::failed, api->geterr(h.p));
            if (rc != 1) break;
            const auto r = parse_reply(bytes, hdr->caplen);
            if (!r || r->tpa != link->ip) continue;
            const auto i = index_of(r->spa);
            if (i && schedule.answered(*i, clock::now()))
                on_answer({r->spa, net::mac_text(r->sha, net::MacCase::upper)});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        schedule.tick(clock::now(), idle, progress);
    }
    if (!stopped() && progress) progress(asked, asked);
    return {};
}

}  // namespace core::arp
