#include "core/scanner/arp_sweep.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/net/netif.h"
#include "core/net/pcap_api.h"
#include "core/net/tcp_probe.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace core::arp {
namespace {

constexpr uint16_t ETHERTYPE_ARP = 0x0806;
constexpr uint16_t ARPHRD_ETHERNET = 1;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t OP_REQUEST = 1;
constexpr uint16_t OP_REPLY = 2;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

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

std::array<uint8_t, FRAME_LEN> build_request(const Mac& sha, uint32_t spa, uint32_t tpa) {
    std::array<uint8_t, FRAME_LEN> f{};
    std::memset(f.data(), 0xff, 6);  // broadcast
    std::memcpy(f.data() + 6, sha.data(), 6);
    put16(f.data() + 12, ETHERTYPE_ARP);
    uint8_t* a = f.data() + ETHER_LEN;
    put16(a + 0, ARPHRD_ETHERNET);
    put16(a + 2, ETHERTYPE_IPV4);
    a[4] = 6;
    a[5] = 4;
    put16(a + 6, OP_REQUEST);
    std::memcpy(a + 8, sha.data(), 6);
    put32(a + 14, spa);
    // tha stays zero: unknown
    put32(a + 24, tpa);
    return f;
}

std::optional<Reply> parse_reply(const uint8_t* data, size_t len) {
    if (!data || len < FRAME_LEN) return std::nullopt;
    if (get16(data + 12) != ETHERTYPE_ARP) return std::nullopt;
    const uint8_t* a = data + ETHER_LEN;
    if (get16(a) != ARPHRD_ETHERNET || get16(a + 2) != ETHERTYPE_IPV4 || a[4] != 6 || a[5] != 4 ||
        get16(a + 6) != OP_REPLY)
        return std::nullopt;
    Reply r;
    std::memcpy(r.sha.data(), a + 8, 6);
    r.spa = get32(a + 14);
    std::memcpy(r.tha.data(), a + 18, 6);
    r.tpa = get32(a + 24);
    return r;
}

std::string mac_text(const Mac& mac) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i) s += ':';
        s += hex[mac[i] >> 4];
        s += hex[mac[i] & 15];
    }
    return s;
}

std::optional<Link> choose_link(const std::vector<Link>& links, const ip::Network& block,
                                std::optional<uint32_t> route_src) {
    for (const auto& l : links) {
        if (block.prefix >= prefix_of(l.mask) && (block.address & l.mask) == (l.ip & l.mask))
            return l;
    }
    if (route_src)
        for (const auto& l : links)
            if (l.ip == *route_src) return l;
    return std::nullopt;
}

std::optional<uint32_t> route_source(uint32_t dst) {
    tcpprobe::ensure_sockets();
#ifdef _WIN32
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return std::nullopt;
#else
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return std::nullopt;
#endif
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard; nothing is sent
    to.sin_addr.s_addr = htonl(dst);
    std::optional<uint32_t> out;
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len) == 0 && me.sin_family == AF_INET)
        out = ntohl(me.sin_addr.s_addr);
#ifdef _WIN32
    closesocket(s);
#else
    ::close(s);
#endif
    return out;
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

std::string sweep(const ip::Network& block, const std::function<void(const Answer&)>& on_answer,
                  const std::function<void()>& idle) {
    using clock = std::chrono::steady_clock;
    const pcap::Api* api = pcap::api();
    if (!api) return "libpcap no disponible";
    if (block.prefix < scanner::MIN_SWEEP_PREFIX || block.prefix > 32) return "red no admitida";

    const size_t count = size_t(1) << (32 - block.prefix);
    const auto link = choose_link(list_links(), block, route_source(block.address + (count > 1)));
    if (!link) return "ninguna interfaz Ethernet llega a la red";

    char err[pcap::ERRBUF_SIZE] = {};
    Handle h{api, api->create(link->device.c_str(), err)};
    if (!h.p) return err;
    api->set_snaplen(h.p, 128);
    api->set_promisc(h.p, 0);
    api->set_timeout(h.p, 10);
    api->set_immediate_mode(h.p, 1);
    api->set_buffer_size(h.p, 8 << 20);
    if (api->activate(h.p) < 0) return api->geterr(h.p);
    if (api->datalink(h.p) != pcap::DLT_EN10MB) return "la interfaz no es Ethernet";
    // Polled: a blocking read's time-out is not honoured everywhere when nothing arrives.
    if (api->setnonblock(h.p, 1, err) != 0) return err;

    // Only replies addressed to us reach the loop.
    std::string mac = mac_text(link->mac);
    for (auto& c : mac) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string filter = "arp and arp[6:2] = 2 and ether dst " + mac;
    pcap::bpf_program prog{};
    if (api->compile(h.p, &prog, filter.c_str(), 1, uint32_t(pcap::NETMASK_UNKNOWN)) != 0)
        return api->geterr(h.p);
    const int set = api->setfilter(h.p, &prog);
    api->freecode(&prog);
    if (set != 0) return api->geterr(h.p);

    // 0 = to ask, 1 = answered, 2 = never asked (our own address).
    std::vector<uint8_t> state(count, 0);
    if ((link->ip & ip::prefix_mask(block.prefix)) == block.address)
        state[link->ip - block.address] = 2;
    size_t unanswered = 0;
    for (auto s : state) unanswered += s == 0;

    auto last_idle = clock::now();
    auto tick = [&] {
        if (clock::now() - last_idle >= std::chrono::milliseconds(50)) {
            idle();
            last_idle = clock::now();
        }
    };

    for (int pass = 0; pass < 2 && unanswered > 0; ++pass) {
        for (size_t i = 0; i < count; ++i) {
            if (state[i] != 0) continue;
            const auto frame = build_request(link->mac, link->ip, block.address + uint32_t(i));
            if (api->sendpacket(h.p, frame.data(), int(frame.size())) != 0) return api->geterr(h.p);
        }
        const auto deadline = clock::now() + std::chrono::seconds(3);
        while (unanswered > 0 && clock::now() < deadline) {
            pcap::pkthdr* hdr = nullptr;
            const unsigned char* bytes = nullptr;
            const int rc = api->next_ex(h.p, &hdr, &bytes);
            if (rc < 0) return api->geterr(h.p);
            if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (rc == 1) {
                const auto r = parse_reply(bytes, hdr->caplen);
                if (r && r->tpa == link->ip &&
                    (r->spa & ip::prefix_mask(block.prefix)) == block.address) {
                    const size_t i = r->spa - block.address;
                    if (state[i] == 0) {
                        state[i] = 1;
                        --unanswered;
                        on_answer({r->spa, mac_text(r->sha)});
                    }
                }
            }
            tick();
        }
    }
    return {};
}

}  // namespace core::arp
