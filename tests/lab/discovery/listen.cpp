// qv_lab_listen PORT...: accepts TCP connections on every given port (all
// addresses) and closes them at once. Returns only after every port is bound,
// leaving a background child that serves them, so a lab script can go on
// knowing the ports are open. The child ends itself after an hour in case a
// teardown never comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    std::vector<pollfd> fds;
    for (int i = 1; i < argc; ++i) {
        const int port = std::atoi(argv[i]);
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(s, 128) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        fds.push_back({s, POLLIN, 0});
    }
    if (::fork() != 0) return 0;
    ::setsid();
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::hours(1);
    while (std::chrono::steady_clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (auto& f : fds)
            if (f.revents & POLLIN) {
                const int c = ::accept(f.fd, nullptr, nullptr);
                if (c >= 0) ::close(c);
            }
    }
    return 0;
}
