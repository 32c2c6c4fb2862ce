#include <unistd.h>

#include <array>
#include <cstring>

#include "core/net/bytes.h"
#include "core/net/checksum.h"
#include "core/net/icmp_echo.h"
#include "core/net/socket.h"

namespace core::net::icmp {
namespace {

using clock = SweepSchedule::clock;

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;

struct Opened {
    Socket socket;
    Mode mode = Mode::datagram;
};

Result<Opened> open_echo_socket() {
    // The datagram socket first: it needs no privilege where the system's
    // group range admits us, and the kernel hands it only its own replies.
    if (auto ping = open_ping()) return Opened{std::move(*ping), Mode::datagram};
    auto raw = open_raw(kProtoIcmp);
    if (!raw) return raw.error();
    return Opened{std::move(*raw), Mode::raw};
}

// Echo request: type, code, checksum, identifier, sequence, then a payload
// that marks the request as ours.
constexpr size_t kRequestLen = 8 + 8;
// The last byte is the try, so that a late reply is timed from its own request.
constexpr std::array<uint8_t, 7> kMark = {'Q', 'v', 'E', 'c', 'h', 'o', 0};

std::array<uint8_t, kRequestLen> build_request(uint16_t id, uint16_t seq, uint8_t try_no) {
    std::array<uint8_t, kRequestLen> p{};
    ByteWriter out(p);
    out.u8(kEchoRequest);
    out.u8(0);   // code
    out.u16(0);  // checksum, below
    out.u16(id);
    out.u16(seq);
    out.bytes(kMark);
    out.u8(try_no);
    out.patch16(2, internet_checksum(out.written()));
    return p;
}

struct Reply {
    uint16_t id = 0;
    uint16_t seq = 0;
    uint8_t try_no = 0;
};

// One of our echo replies, read from an ICMP message (after the IPv4 header
// a raw socket also hands over).
std::optional<Reply> parse_reply(std::span<const uint8_t> packet, bool with_ip_header) {
    ByteReader in(packet);
    if (with_ip_header) {
        const auto version_ihl = in.u8();
        if (!version_ihl || !in.seek(size_t(*version_ihl & 0x0f) * 4)) return std::nullopt;
    }
    const auto type = in.u8();
    const bool code_checksum = in.skip(3);
    const auto id = in.u16();
    const auto seq = in.u16();
    const auto mark = in.bytes(kMark.size());
    const auto try_no = in.u8();
    if (!type || *type != kEchoReply || !code_checksum || !id || !seq || !mark || !try_no ||
        std::memcmp(mark->data(), kMark.data(), kMark.size()) != 0)
        return std::nullopt;
    return Reply{*id, *seq, *try_no};
}

}  // namespace

std::optional<Mode> available_mode() {
    const auto s = open_echo_socket();
    if (!s) return std::nullopt;
    return s->mode;
}

Status sweep(const std::vector<uint32_t>& targets, const SweepPlan& plan,
             const std::function<void(size_t index, double rtt_ms)>& on_reply,
             const std::function<void()>& idle, const std::atomic<bool>* stop,
             const std::function<void(size_t done, size_t total)>& progress) {
    auto opened = open_echo_socket();
    if (!opened)
        return make_error(ErrorKind::unavailable, "sin socket ICMP: " + opened.error().text);
    const Socket& sock = opened->socket;
    const bool raw = opened->mode == Mode::raw;
    (void)set_nonblocking(sock);
    // A raw socket sees every echo reply on the host: the identifier tells
    // ours. The datagram socket's identifier is its port, set by the kernel.
    const uint16_t id = uint16_t(::getpid() ^ 0x5156);
    (void)set_receive_buffer(sock, 1 << 20);

    // The sequence is the address's index: a /16 has at most 65,536.
    const auto stopped = [&] { return stop && stop->load(); };
    SweepSchedule schedule(targets.size(), plan, clock::now());
    std::array<uint8_t, 1500> in{};
    while (!stopped() && !schedule.finished(clock::now())) {
        // Send what the rate allows now.
        for (auto now = clock::now(); auto i = schedule.next_send(now); now = clock::now()) {
            const auto request = build_request(id, uint16_t(*i), schedule.tries(*i));
            // A refused send (no route, a full queue) is an address that
            // does not answer this try; the schedule asks it again.
            (void)send_to(sock, request, targets[*i]);
            schedule.sent(*i, now);
            if ((*i & 0xff) == 0 && stopped()) return {};
        }
        Watch watch{sock.get()};
        poll({&watch, 1}, 5);
        for (;;) {
            const auto got = receive_from(sock, in);
            if (!got || got->size == 0) break;
            const auto at = clock::now();
            const auto reply = parse_reply({in.data(), got->size}, raw);
            if (!reply || (raw && reply->id != id)) continue;
            // A late reply is still matched: by its sequence, and by coming
            // from the address that sequence asked.
            const size_t seq = reply->seq;
            if (seq >= targets.size() || got->from != targets[seq]) continue;
            if (const auto rtt = schedule.answered(seq, at, reply->try_no)) on_reply(seq, *rtt);
        }
        schedule.tick(clock::now(), idle, progress);
    }
    if (!stopped() && progress) progress(targets.size(), targets.size());
    return {};
}

}  // namespace core::net::icmp
