#include "core/tracert/tracert_net.h"

#include <algorithm>

namespace core::tracert::sys {

namespace sock = core::net;

bool raw_sockets_allowed() {
    return sock::ensure_sockets() && sock::open_raw(sock::kProtoIcmp).ok();
}

Status ProbeSocket::open(uint32_t src, bool want_tcp) {
    if (!sock::ensure_sockets()) return make_error(ErrorKind::unavailable, "Winsock no disponible");
    for (auto [into, protocol] : {std::pair{&send_, sock::kProtoRaw}, {&icmp_, sock::kProtoIcmp}}) {
        auto s = sock::open_raw(protocol);
        if (!s)
            return make_error(s.error().kind,
                              "No se pudo abrir un socket raw: " + last_error_text());
        *into = std::move(*s);
    }
    if (auto failed = sock::set_header_included(send_))
        return make_error(failed->kind, "IP_HDRINCL rechazado: " + last_error_text());
    return open_listeners(src, want_tcp);
}

bool ProbeSocket::send(const std::vector<uint8_t>& packet, uint32_t dst) {
    const auto sent = sock::send_to(send_, packet, dst);
    return sent && *sent == packet.size();
}

std::optional<packet::Answer> ProbeSocket::wait(const packet::ProbeKey& key,
                                                std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    std::vector<const sock::Socket*> listening;
    std::vector<sock::Watch> watches;
    for (const sock::Socket* s : {&icmp_, &tcp_}) {
        if (!s->valid()) continue;
        listening.push_back(s);
        watches.push_back({s->get()});
    }
    static thread_local uint8_t buf[65536];
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0 || cancelled()) return std::nullopt;
        if (sock::poll(watches, int(std::min<long long>(left, kCancelSliceMs))) < 0)
            return std::nullopt;
        for (size_t i = 0; i < watches.size(); ++i) {
            if (!watches[i].ready) continue;
            const auto n = sock::receive(*listening[i], buf);
            if (!n || *n == 0) continue;
            if (auto answer = packet::match_answer(buf, *n, key)) return answer;
        }
    }
}

}  // namespace core::tracert::sys
