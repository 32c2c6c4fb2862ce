// /proc/net tables and /proc/PID files. The first byte picks the table kind,
// the rest is the text. One inode per socket, ports in range, addresses well
// formed.
#include <string>
#include <vector>

#include "core/base/ipaddr.h"
#include "core/connections/sockets.h"
#include "fuzz_check.h"

namespace sk = core::sockets;

namespace {

void check_endpoint(const std::optional<sk::Endpoint>& e, bool ipv6) {
    if (!e) return;
    FUZZ_CHECK(e->port >= 0 && e->port <= 65535);
    FUZZ_CHECK(ipv6 ? core::ip::is_ipv6(e->ip) || core::ip::is_ipv4(e->ip)
                    : core::ip::is_ipv4(e->ip));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t kind = data[0];
    const auto text = fuzz::as_text(data + 1, size - 1);

    const bool ipv6 = kind & 1, stream = kind & 2;
    std::vector<sk::Socket> sockets;
    std::vector<uint64_t> inodes;
    sk::parse_proc_net(text, ipv6, stream, sockets, inodes);
    FUZZ_CHECK(sockets.size() == inodes.size());
    for (const auto& s : sockets) {
        FUZZ_CHECK(s.stream == stream);
        check_endpoint(s.local, ipv6);
        check_endpoint(s.remote, ipv6);
    }

    for (const auto& c : sk::parse_proc_net_dev(text)) FUZZ_CHECK(fuzz::inside(text, c.name));
    (void)sk::socket_inode(text);
    FUZZ_CHECK(sk::parse_status_uid(text) >= -1);
    (void)sk::parse_stat_start(text);
    return 0;
}
