// qv_lab_late_host IFACE IPV4 MAC DELAY_MS: a host that answers ARP requests
// for IPV4 and echo requests to it, each DELAY_MS late, from IFACE (an
// interface with no address of its own, so the kernel answers nothing).
// Returns once its packet socket is open, leaving a background child that
// answers; the child ends itself after an hour in case a teardown never comes.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

uint16_t checksum(const uint8_t* p, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (len & 1) sum += uint32_t(p[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// The answer to `in`, or empty when it asks nothing of `ip`.
std::vector<uint8_t> answer(const uint8_t* in, size_t len, const uint8_t* mac, const uint8_t* ip) {
    if (len < 42) return {};
    std::vector<uint8_t> out(in, in + len);
    std::memcpy(out.data(), in + 6, 6);  // back to the asker
    std::memcpy(out.data() + 6, mac, 6);
    const uint16_t type = get16(in + 12);
    if (type == 0x0806 && get16(in + 20) == 1 && std::memcmp(in + 38, ip, 4) == 0) {
        out.resize(42);
        put16(out.data() + 20, 2);
        std::memcpy(out.data() + 22, mac, 6);
        std::memcpy(out.data() + 28, ip, 4);
        std::memcpy(out.data() + 32, in + 22, 10);  // the asker's MAC and address
        return out;
    }
    if (type != 0x0800) return {};
    const size_t ihl = size_t(in[14] & 0x0f) * 4;
    const size_t total = get16(in + 16);
    if (ihl < 20 || 14 + total > len || total < ihl + 8 || in[23] != 1 ||
        std::memcmp(in + 30, ip, 4) != 0 || in[14 + ihl] != 8)
        return {};
    out.resize(14 + total);
    uint8_t* iph = out.data() + 14;
    std::memcpy(iph + 12, in + 30, 4);
    std::memcpy(iph + 16, in + 26, 4);
    iph[8] = 64;
    put16(iph + 10, 0);
    put16(iph + 10, checksum(iph, ihl));
    uint8_t* icmp = iph + ihl;
    icmp[0] = 0;
    put16(icmp + 2, 0);
    put16(icmp + 2, checksum(icmp, total - ihl));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IFACE IPV4 MAC DELAY_MS\n", argv[0]);
        return 2;
    }
    uint8_t ip[4];
    uint8_t mac[6];
    unsigned m[6];
    if (inet_pton(AF_INET, argv[2], ip) != 1 ||
        std::sscanf(argv[3], "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) {
        std::fprintf(stderr, "bad address\n");
        return 2;
    }
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(m[i]);
    const auto delay = std::chrono::milliseconds(std::atoi(argv[4]));
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = int(if_nametoindex(argv[1]));
    if (fd < 0 || at.sll_ifindex == 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::perror("packet socket");
        return 1;
    }
    if (fork() != 0) return 0;
    setsid();
    // Let go of the caller's output: a test runner waits for it to close.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    struct Due {
        clock_type::time_point when;
        std::vector<uint8_t> frame;
    };
    std::deque<Due> due;  // one delay for all: answers fall due in order
    const auto end = clock_type::now() + std::chrono::hours(1);
    uint8_t buf[2048];
    while (clock_type::now() < end) {
        int wait = 1000;
        if (!due.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                due.front().when - clock_type::now());
            wait = int(std::max<long long>(0, left.count()));
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) > 0) {
            sockaddr_ll from{};
            socklen_t from_len = sizeof from;
            const ssize_t n =
                recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            // Our own answers come back as outgoing frames: skip them.
            if (n > 0 && from.sll_pkttype != PACKET_OUTGOING) {
                auto out = answer(buf, size_t(n), mac, ip);
                if (!out.empty()) due.push_back({clock_type::now() + delay, std::move(out)});
            }
        }
        while (!due.empty() && due.front().when <= clock_type::now()) {
            (void)send(fd, due.front().frame.data(), due.front().frame.size(), 0);
            due.pop_front();
        }
    }
    return 0;
}
