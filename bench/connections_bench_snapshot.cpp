// One socket snapshot, printed a row a line the way a user would read it:
// what bench/compare/snapshot.sh runs beside `ss -tunap` (wall time and max
// RSS of the whole program, each run a fresh process).
//   bench_snapshot          the snapshot
//   bench_snapshot hold N   N sockets in 10 processes (TCP and UDP, IPv4 and
//                           IPv6, listening and connected) on loopback;
//                           prints "ready" and waits to be killed
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/connections.h"

namespace {

int bound(int family, int type) {
    const int s = ::socket(family, type, 0);
    if (s < 0) return -1;
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (type == SOCK_STREAM) ::listen(s, 1024);
    return s;
}

// About `count` sockets: a tenth UDP, a tenth listeners, the rest connected
// pairs; every other one IPv6.
void hold(int count, int ready_fd) {
    std::vector<int> keep;
    for (int i = 0; i < count / 10; ++i)
        keep.push_back(bound(i % 2 ? AF_INET6 : AF_INET, SOCK_DGRAM));
    const int listeners = count / 10;
    std::vector<int> ls;
    for (int i = 0; i < listeners; ++i)
        ls.push_back(bound(i % 2 ? AF_INET6 : AF_INET, SOCK_STREAM));
    const int pairs = (count - 2 * (count / 10)) / 2;
    for (int i = 0; i < pairs; ++i) {
        const int l = ls[static_cast<size_t>(i % listeners)];
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        const int c = ::socket(a.ss_family, SOCK_STREAM, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
        keep.push_back(c);
        keep.push_back(::accept(l, nullptr, nullptr));
    }
    (void)!::write(ready_fd, "r", 1);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        const int total = std::atoi(argv[2]), children = 10;
        rlimit rl{65536, 65536};
        ::setrlimit(RLIMIT_NOFILE, &rl);
        int p[2];
        if (::pipe(p) != 0) return 1;
        for (int i = 0; i < children; ++i)
            if (::fork() == 0) hold(total / children, p[1]);
        for (int i = 0; i < children; ++i) {
            char c;
            (void)!::read(p[0], &c, 1);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) ::pause();  // the children go with this process's group
    }
    const auto rows = core::connections::get_connections();
    for (const auto& c : rows) {
        std::printf("%s %s %s:%d %s:%d %s %d %s\n", c.proto.c_str(), c.family.c_str(),
                    c.local_ip.c_str(), c.local_port, c.remote_ip.c_str(), c.remote_port,
                    c.state.c_str(), c.pid, c.process.c_str());
    }
    std::fprintf(stderr, "%zu\n", rows.size());
    return 0;
}
