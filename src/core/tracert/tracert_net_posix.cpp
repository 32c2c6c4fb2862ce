#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/tracert.h"
#include "core/tracert/tracert_net.h"

namespace core::tracert {

std::vector<std::string> native_command(const std::string& target, int max_hops, int timeout) {
    return {"traceroute", "-n", "-m", std::to_string(max_hops), "-w", std::to_string(timeout),
            target};
}

namespace sys {

std::string last_error_text() {
    return errno_text(errno);
}

Status ProbeSocket::open_listeners(uint32_t, bool want_tcp) {
    if (!want_tcp) return {};
    auto s = core::net::open_raw(core::net::kProtoTcp);
    if (!s)
        return make_error(s.error().kind,
                          "No se pudo abrir un socket raw TCP: " + last_error_text());
    tcp_ = std::move(*s);
    return {};
}

std::optional<packet::Answer> ProbeSocket::probe(packet::ProbeKey& key,
                                                 std::chrono::steady_clock::time_point deadline) {
    if (!send(packet::build_probe(key), key.dst)) return std::nullopt;
    return wait(key, deadline);
}

}  // namespace sys
}  // namespace core::tracert
