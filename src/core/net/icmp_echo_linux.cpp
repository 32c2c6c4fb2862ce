#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/net/icmp_echo.h"

namespace core::net::icmp {
namespace {

using clock = Schedule::clock;

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;

// Owns the descriptor however the sweep ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct Opened {
    int fd = -1;
    Mode mode = Mode::datagram;
};

std::optional<Opened> open_echo_socket() {
    // The datagram socket first: it needs no privilege where the system's
    // group range admits us, and the kernel hands it only its own replies.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd >= 0) return Opened{fd, Mode::datagram};
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd >= 0) return Opened{fd, Mode::raw};
    return std::nullopt;
}

uint16_t checksum(const uint8_t* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (len & 1) sum += uint32_t(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// Echo request: type, code, checksum, identifier, sequence, then a payload
// that marks the request as ours.
constexpr size_t kRequestLen = 8 + 8;
// The last byte is the try, so that a late reply is timed from its own request.
constexpr std::array<uint8_t, 7> kMark = {'Q', 'v', 'E', 'c', 'h', 'o', 0};

std::array<uint8_t, kRequestLen> build_request(uint16_t id, uint16_t seq, uint8_t try_no) {
    std::array<uint8_t, kRequestLen> p{};
    p[0] = kEchoRequest;
    p[4] = uint8_t(id >> 8);
    p[5] = uint8_t(id);
    p[6] = uint8_t(seq >> 8);
    p[7] = uint8_t(seq);
    std::memcpy(p.data() + 8, kMark.data(), kMark.size());
    p[15] = try_no;
    const uint16_t sum = checksum(p.data(), p.size());
    p[2] = uint8_t(sum >> 8);
    p[3] = uint8_t(sum);
    return p;
}

}  // namespace

std::optional<Mode> available_mode() {
    const auto s = open_echo_socket();
    if (!s) return std::nullopt;
    ::close(s->fd);
    return s->mode;
}

Status sweep(const std::vector<uint32_t>& targets, const EchoPlan& plan,
             const std::function<void(size_t index, double rtt_ms)>& on_reply,
             const std::function<void()>& idle, const std::atomic<bool>* stop,
             const std::function<void(size_t done, size_t total)>& progress) {
    const auto opened = open_echo_socket();
    if (!opened)
        return make_error(ErrorKind::unavailable,
                          std::string("sin socket ICMP: ") + std::strerror(errno));
    Fd fd{opened->fd};
    const bool raw = opened->mode == Mode::raw;
    // A raw socket sees every echo reply on the host: the identifier tells
    // ours. The datagram socket's identifier is its port, set by the kernel.
    const uint16_t id = uint16_t(::getpid() ^ 0x5156);
    int buffer = 1 << 20;
    ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    // The sequence is the address's index: a /16 has at most 65,536.
    const auto stopped = [&] { return stop && stop->load(); };
    Schedule schedule(targets.size(), plan, clock::now());
    std::array<uint8_t, 1500> in{};
    while (!stopped() && !schedule.finished(clock::now())) {
        // Send what the rate allows now.
        for (auto now = clock::now(); auto i = schedule.next_send(now); now = clock::now()) {
            const auto request = build_request(id, uint16_t(*i), schedule.tries(*i));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(targets[*i]);
            // A refused send (no route, a full queue) is an address that
            // does not answer this try; the schedule asks it again.
            (void)::sendto(fd.fd, request.data(), request.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
            schedule.sent(*i, now);
            if ((*i & 0xff) == 0 && stopped()) return {};
        }
        pollfd p{fd.fd, POLLIN, 0};
        ::poll(&p, 1, 5);
        for (;;) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n = ::recvfrom(fd.fd, in.data(), in.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0) break;
            const auto at = clock::now();
            size_t off = 0;
            if (raw) {
                if (n < 20) continue;
                off = size_t(in[0] & 0x0f) * 4;
            }
            if (size_t(n) < off + kRequestLen || in[off] != kEchoReply) continue;
            const uint16_t reply_id = uint16_t(in[off + 4] << 8 | in[off + 5]);
            const size_t seq = size_t(in[off + 6] << 8 | in[off + 7]);
            if (raw && reply_id != id) continue;
            if (std::memcmp(in.data() + off + 8, kMark.data(), kMark.size()) != 0) continue;
            // A late reply is still matched: by its sequence, and by coming
            // from the address that sequence asked.
            if (seq >= targets.size() || ntohl(from.sin_addr.s_addr) != targets[seq]) continue;
            if (const auto rtt = schedule.answered(seq, at, in[off + 15])) on_reply(seq, *rtt);
        }
        schedule.tick(clock::now(), idle, progress);
    }
    if (!stopped() && progress) progress(targets.size(), targets.size());
    return {};
}

}  // namespace core::net::icmp
