// Crafts lab traffic as whole Ethernet frames on one interface.
//   qv7_send IFACE DST_MAC SRC_IP DST_IP KIND... [--count N]
// KIND: echo icmp3 icmp4 icmp5 icmp11 tcp-sa tcp-opt udp igmp arp udp6
//       bad-ihl long-total flood-udp
// --count N repeats the list N times; --seconds S repeats it for S seconds.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

uint8_t src_mac[6], dst_mac[6];
uint32_t src_ip, dst_ip;  // network order

uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

Bytes frame(uint16_t type, const Bytes& payload) {
    Bytes f(14);
    std::memcpy(f.data(), dst_mac, 6);
    std::memcpy(f.data() + 6, src_mac, 6);
    put16(f, 12, type);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// IPv4 header (+ `options` NOP bytes) and payload; `total` overrides the length field.
Bytes ipv4(uint8_t proto, const Bytes& payload, size_t options = 0, int total = -1,
           int ihl_words = -1) {
    size_t hl = 20 + options;
    Bytes h(hl, 1);
    h[0] = uint8_t(0x40 | (ihl_words >= 0 ? ihl_words : int(hl / 4)));
    h[1] = 0;
    put16(h, 2, uint16_t(total >= 0 ? total : int(hl + payload.size())));
    put16(h, 4, 0x1234);
    put16(h, 6, 0);
    h[8] = 64;
    h[9] = proto;
    put16(h, 10, 0);
    std::memcpy(h.data() + 12, &src_ip, 4);
    std::memcpy(h.data() + 16, &dst_ip, 4);
    put16(h, 10, checksum(h.data(), hl));
    h.insert(h.end(), payload.begin(), payload.end());
    return h;
}

Bytes icmp(uint8_t type) {
    Bytes m(8, 0);
    m[0] = type;
    if (type == 8) put16(m, 4, 1), put16(m, 6, 1);
    if (type == 3 || type == 11 || type == 4 || type == 5) {
        // The quoted header of the datagram that caused it: a UDP 1234 -> 4321.
        Bytes quoted_udp = {0x04, 0xD2, 0x10, 0xE1, 0, 8, 0, 0};
        Bytes quoted = ipv4(17, quoted_udp);
        m.insert(m.end(), quoted.begin(), quoted.end());
    }
    put16(m, 2, checksum(m.data(), m.size()));
    return m;
}

Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags) {
    Bytes t(20, 0);
    put16(t, 0, sport);
    put16(t, 2, dport);
    t[12] = 0x50;
    t[13] = flags;
    put16(t, 14, 8192);
    return t;
}

Bytes udp(uint16_t sport, uint16_t dport, size_t n = 4) {
    Bytes u(8 + n, 0x61);
    put16(u, 0, sport);
    put16(u, 2, dport);
    put16(u, 4, uint16_t(8 + n));
    put16(u, 6, 0);
    return u;
}

Bytes arp() {
    Bytes a(28, 0);
    put16(a, 0, 1);
    put16(a, 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    put16(a, 6, 1);
    std::memcpy(a.data() + 8, src_mac, 6);
    std::memcpy(a.data() + 14, &src_ip, 4);
    std::memcpy(a.data() + 24, &dst_ip, 4);
    return a;
}

// IPv6 from fe80::40 to fe80::10 carrying `payload` as `next_header`.
Bytes ipv6(uint8_t next_header, const Bytes& payload) {
    Bytes h(40, 0);
    h[0] = 0x60;
    put16(h, 4, uint16_t(payload.size()));
    h[6] = next_header;
    h[7] = 255;
    h[8] = 0xfe, h[9] = 0x80, h[23] = 0x40;
    h[24] = 0xfe, h[25] = 0x80, h[39] = 0x10;
    h.insert(h.end(), payload.begin(), payload.end());
    return frame(0x86DD, h);
}

Bytes udp6() {
    Bytes h(40, 0);
    h[0] = 0x60;
    Bytes u = udp(5353, 5354);
    put16(h, 4, uint16_t(u.size()));
    h[6] = 17;
    h[7] = 255;
    h[8] = 0xfe, h[9] = 0x80, h[23] = 0x40;    // fe80::40
    h[24] = 0xfe, h[25] = 0x80, h[39] = 0x10;  // fe80::10
    h.insert(h.end(), u.begin(), u.end());
    return frame(0x86DD, h);
}

Bytes build(const std::string& kind) {
    if (kind == "echo") return frame(0x0800, ipv4(1, icmp(8)));
    if (kind.rfind("icmp", 0) == 0)
        return frame(0x0800, ipv4(1, icmp(uint8_t(std::atoi(kind.c_str() + 4)))));
    if (kind == "tcp-sa") return frame(0x0800, ipv4(6, tcp(40000, 80, 0x12)));
    if (kind == "tcp-opt") return frame(0x0800, ipv4(6, tcp(1111, 2222, 0x02), 4));
    if (kind == "udp") return frame(0x0800, ipv4(17, udp(5000, 6000)));
    if (kind == "igmp") return frame(0x0800, ipv4(2, Bytes{0x16, 0, 0x09, 0x04, 224, 0, 0, 251}));
    if (kind == "arp") return frame(0x0806, arp());
    if (kind == "udp6") return udp6();
    if (kind == "tcp6") return ipv6(6, tcp(40006, 443, 0x02));
    if (kind == "echo6") return ipv6(58, Bytes{128, 0, 0, 0, 0x51, 0x56, 0, 1});
    if (kind == "arp-reply") {
        Bytes a = arp();
        put16(a, 6, 2);
        return frame(0x0806, a);
    }
    if (kind == "vlan-udp") {
        // An 802.1Q tag (VLAN 77) before the IPv4 datagram.
        Bytes f = frame(0x0800, ipv4(17, udp(5003, 6003)));
        const Bytes tag = {0x81, 0x00, 0x00, 77};
        f.insert(f.begin() + 12, tag.begin(), tag.end());
        return f;
    }
    if (kind == "bad-ihl") return frame(0x0800, ipv4(17, udp(7, 7), 0, -1, 4));
    if (kind == "long-total") return frame(0x0800, ipv4(17, udp(5001, 6001), 0, 1000));
    if (kind == "flood-udp") return frame(0x0800, ipv4(17, udp(5002, 6002, 18)));
    return {};
}

bool parse_mac(const char* text, uint8_t out[6]) {
    unsigned v[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = uint8_t(v[i]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s IFACE DST_MAC SRC_IP DST_IP KIND... [--count N | --seconds S]\n",
                     argv[0]);
        return 2;
    }
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) return perror("socket"), 1;
    ifreq req{};
    std::strncpy(req.ifr_name, argv[1], IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &req) != 0) return perror("SIOCGIFHWADDR"), 1;
    std::memcpy(src_mac, req.ifr_hwaddr.sa_data, 6);
    if (!parse_mac(argv[2], dst_mac) || inet_pton(AF_INET, argv[3], &src_ip) != 1 ||
        inet_pton(AF_INET, argv[4], &dst_ip) != 1)
        return std::fprintf(stderr, "bad address\n"), 2;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = int(if_nametoindex(argv[1]));
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, dst_mac, 6);
    long count = 1;
    double seconds = 0;
    std::vector<Bytes> frames;
    for (int i = 5; i < argc; ++i) {
        if (std::string(argv[i]) == "--count" && i + 1 < argc) {
            count = std::atol(argv[++i]);
            continue;
        }
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
            count = -1;
            continue;
        }
        Bytes f = build(argv[i]);
        if (f.empty()) return std::fprintf(stderr, "unknown kind %s\n", argv[i]), 2;
        frames.push_back(f);
    }
    long sent = 0;
    auto start = std::chrono::steady_clock::now();
    auto over = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
               seconds;
    };
    for (long n = 0; count < 0 ? !(n % 256 == 0 && over()) : n < count; ++n)
        for (const auto& f : frames) {
            if (sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
                0) {
                if (errno == ENOBUFS) {
                    usleep(50);
                    continue;
                }
                return perror("sendto"), 1;
            }
            ++sent;
        }
    std::printf("%ld\n", sent);
    close(fd);
    return 0;
}
