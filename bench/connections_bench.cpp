// Times a socket snapshot beside `ss -tunap` over a few thousand real sockets,
// and the Connections tab rebuilding a table of that size. Run it through
// bench/connections_bench.sh (inside its own namespace), not by ctest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/connections.h"
#include "core/base/process.h"
#include "ui/tab_connections.h"

namespace {

using clock_type = std::chrono::steady_clock;

double cpu_ms(clockid_t which) {
    timespec ts{};
    clock_gettime(which, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Median wall time, and median CPU time (this process and its reaped
// children): the machine the figures come from may be busy with other work.
struct Figure {
    double wall = 0, cpu = 0;
};

double children_cpu_ms() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

Figure median_ms(int runs, const std::function<void()>& f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = clock_type::now();
        const double c0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) + children_cpu_ms();
        f();
        cpu.push_back(cpu_ms(CLOCK_PROCESS_CPUTIME_ID) + children_cpu_ms() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

int listen_on_loopback() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 512);
    return s;
}

// Each child owns `listeners` listeners and `pairs` connected pairs (both
// ends), then waits to be killed.
pid_t spawn_owner(int listeners, int pairs, int ready_fd) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<int> keep;
    for (int i = 0; i < listeners; ++i) {
        const int l = listen_on_loopback();
        keep.push_back(l);
        for (int j = 0; j < pairs / listeners; ++j) {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            keep.push_back(c);
            keep.push_back(::accept(l, nullptr, nullptr));
        }
    }
    (void)!::write(ready_fd, "r", 1);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const int children = 8, listeners = 50, pairs = 200;  // per child
    rlimit rl{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &rl);
    int p[2];
    if (::pipe(p) != 0) return 1;
    std::vector<pid_t> kids;
    for (int i = 0; i < children; ++i) kids.push_back(spawn_owner(listeners, pairs, p[1]));
    for (int i = 0; i < children; ++i) {
        char c;
        (void)!::read(p[0], &c, 1);
    }

    size_t rows = 0;
    const Figure ours = median_ms(21, [&] { rows = core::connections::get_connections().size(); });
    size_t ss_lines = 0;
    const Figure ss = median_ms(21, [&] {
        const auto r = core::proc::run({"ss", "-tunap"}, std::chrono::seconds(30));
        ss_lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    });
    std::printf("sockets: %zu rows from get_connections, %zu lines from ss -tunap (with header)\n",
                rows, ss_lines);
    std::printf(
        "get_connections median %.1f ms wall, %.1f ms CPU; ss -tunap median %.1f ms wall, "
        "%.1f ms CPU (21 runs each)\n",
        ours.wall, ours.cpu, ss.wall, ss.cpu);

    const auto snapshot = core::connections::get_connections();
    for (pid_t k : kids) ::kill(k, SIGKILL);
    for (pid_t k : kids) ::waitpid(k, nullptr, 0);

    // The tab, offscreen, over the same snapshot.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::ConnBackend b = ui::ConnBackend::system();
    b.get_connections = [&] { return snapshot; };
    ui::ConnTab tab(b);
    tab.resize(1400, 900);
    tab.show();
    app.processEvents();
    const Figure rebuild = median_ms(11, [&] {
        tab.refresh();
        app.processEvents();  // includes layout and paint of the visible rows
    });
    auto* filter = tab.findChild<QLineEdit*>("filter_edit");
    int n = 0;
    const Figure typing = median_ms(11, [&] {
        filter->setText(n++ % 2 ? "127.0.0.1" : "tcp");
        app.processEvents();
    });
    std::printf(
        "tab: refresh with %zu rows median %.1f ms wall, %.1f ms CPU; filter keystroke "
        "median %.1f ms wall, %.1f ms CPU\n",
        snapshot.size(), rebuild.wall, rebuild.cpu, typing.wall, typing.cpu);
    return 0;
}
