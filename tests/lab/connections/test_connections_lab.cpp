// The connection monitor against real sockets and processes that the test
// makes, inside a namespace of its own (connections/lab.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/connections.h"
#include "core/connections/source.h"
#include "support/test_support.h"

namespace {

using core::connections::ConnectionInfo;

#define REQUIRE_LAB()                                                                            \
    do {                                                                                         \
        if (!qvtest::running_as_root()) GTEST_SKIP() << "needs root for the qv6-conn namespace"; \
        if (!std::getenv("QV6_LAB_NS"))                                                          \
            GTEST_SKIP() << "run through tests/lab/connections/lab.sh (own namespace)";          \
    } while (0)

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&&) = delete;
};

int port_of(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// A socket bound to `ip` on an ephemeral port; listening for TCP.
Fd bound(int type, const char* ip) {
    const bool v6 = std::string(ip).find(':') != std::string::npos;
    Fd s(::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, ip, &a.sin6_addr);
        ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (type == SOCK_STREAM) ::listen(s.fd, 16);
    return s;
}

Fd connect_to(int port) {
    Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return c;
}

std::vector<ConnectionInfo> rows_for(const std::vector<ConnectionInfo>& all,
                                     const std::string& proto, int local_port) {
    std::vector<ConnectionInfo> out;
    for (const auto& r : all)
        if (r.proto == proto && r.local_port == local_port) out.push_back(r);
    return out;
}

// A forked child that runs `body`, tells the parent it is ready, and waits to
// be ended; always reaped.
class Child {
  public:
    explicit Child(const std::function<void()>& body) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(p[0]);
            body();
            (void)!::write(p[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(p[1]);
        char c;
        (void)!::read(p[0], &c, 1);
        ::close(p[0]);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    pid_t pid() const { return pid_; }
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::string self_exe() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(LabConnections, ListeningConnectedUdpAndIpv6Sockets) {
    REQUIRE_LAB();
    Fd listener = bound(SOCK_STREAM, "127.0.0.1");
    const int lport = port_of(listener.fd);
    Fd client = connect_to(lport);
    Fd server(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    const int cport = port_of(client.fd);
    Fd udp = bound(SOCK_DGRAM, "10.66.6.1");
    const int uport = port_of(udp.fd);
    Fd v6 = bound(SOCK_STREAM, "::1");
    const int v6port = port_of(v6.fd);

    const auto all = core::connections::get_connections();

    const auto listen = rows_for(all, "TCP", lport);
    ASSERT_EQ(listen.size(), 2u);  // the listener and the accepted side
    const auto& l = listen[0].state == "LISTEN" ? listen[0] : listen[1];
    const auto& acc = listen[0].state == "LISTEN" ? listen[1] : listen[0];
    EXPECT_EQ(l.state, "LISTEN");
    EXPECT_EQ(l.remote_ip, "");
    EXPECT_EQ(l.remote_port, 0);
    EXPECT_EQ(l.remote_service, "");
    EXPECT_EQ(l.family, "IPv4");
    EXPECT_EQ(l.pid, getpid());
    EXPECT_EQ(l.exe, self_exe());
    EXPECT_EQ(l.process, "test_lab_connections");  // longer than the kernel's 15 bytes
    EXPECT_EQ(l.user, "root");

    EXPECT_EQ(acc.state, "ESTABLISHED");
    EXPECT_EQ(acc.remote_ip, "127.0.0.1");
    EXPECT_EQ(acc.remote_port, cport);
    const auto cl = rows_for(all, "TCP", cport);
    ASSERT_EQ(cl.size(), 1u);
    EXPECT_EQ(cl[0].state, "ESTABLISHED");
    EXPECT_EQ(cl[0].local_ip, "127.0.0.1");
    EXPECT_EQ(cl[0].remote_port, lport);
    EXPECT_EQ(cl[0].pid, getpid());

    const auto u = rows_for(all, "UDP", uport);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].local_ip, "10.66.6.1");
    EXPECT_EQ(u[0].state, "");
    EXPECT_EQ(u[0].remote_ip, "");
    EXPECT_EQ(u[0].family, "IPv4");

    const auto six = rows_for(all, "TCP", v6port);
    ASSERT_EQ(six.size(), 1u);
    EXPECT_EQ(six[0].local_ip, "::1");
    EXPECT_EQ(six[0].family, "IPv6");
    EXPECT_EQ(six[0].state, "LISTEN");
}

TEST(LabConnections, ServiceNamesOfRealPorts) {
    REQUIRE_LAB();
    // Port 53 over UDP is "DNS" from the table, whatever the protocol.
    Fd dns(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(dns.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const auto rows = rows_for(core::connections::get_connections(), "UDP", 53);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].local_service, "DNS");
}

// Counts the requests that reach the system.
struct CountingSource final : core::connections::Source {
    std::map<int, int> asked;
    core::sockets::Listing list() override { return core::sockets::list_sockets(); }
    core::Result<std::string> name(int pid) override {
        ++asked[pid];
        return core::sockets::process_name(pid);
    }
    core::Result<std::string> exe(int pid) override {
        ++asked[pid];
        return core::sockets::process_exe(pid);
    }
    core::Result<std::string> user(int pid) override {
        ++asked[pid];
        return core::sockets::process_user(pid);
    }
};

TEST(LabConnections, TwoSocketsOfOneProcessDescribedOnce) {
    REQUIRE_LAB();
    int ports[2] = {};
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Child child([&] {
        static Fd a = bound(SOCK_STREAM, "127.0.0.1");
        static Fd b = bound(SOCK_DGRAM, "127.0.0.1");
        const int both[2] = {port_of(a.fd), port_of(b.fd)};
        (void)!::write(p[1], both, sizeof both);
    });
    ASSERT_EQ(::read(p[0], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
    ::close(p[0]);
    ::close(p[1]);

    CountingSource src;
    const auto all = core::connections::snapshot(src);
    const auto t = rows_for(all, "TCP", ports[0]);
    const auto u = rows_for(all, "UDP", ports[1]);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(t[0].pid, child.pid());
    EXPECT_EQ(u[0].pid, child.pid());
    EXPECT_EQ(src.asked[child.pid()], 3);
    EXPECT_EQ(t[0].process, u[0].process);
    EXPECT_EQ(t[0].exe, u[0].exe);
    EXPECT_EQ(t[0].user, u[0].user);
    EXPECT_EQ(t[0].exe, self_exe());  // a fork runs the same program
    EXPECT_NE(t[0].process, "?");
}

TEST(LabConnections, ProcessGoneBeforeItsDescriptionIsAQuestionMark) {
    REQUIRE_LAB();
    int port = 0;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Child child([&] {
        static Fd a = bound(SOCK_STREAM, "127.0.0.1");
        const int mine = port_of(a.fd);
        (void)!::write(p[1], &mine, sizeof mine);
    });
    ASSERT_EQ(::read(p[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(p[0]);
    ::close(p[1]);

    const core::sockets::Listing listing = core::sockets::list_sockets();
    ::kill(child.pid(), SIGKILL);
    child.reap();
    CountingSource src;
    const auto rows = rows_for(core::connections::describe(listing, src), "TCP", port);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].pid, child.pid());
    EXPECT_EQ(rows[0].process, "?");
    EXPECT_EQ(rows[0].exe, "");
    EXPECT_EQ(rows[0].user, "");
}

TEST(LabConnections, KillAChildThatIgnoresTheRequest) {
    REQUIRE_LAB();
    Child child([] { ::signal(SIGTERM, SIG_IGN); });
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = core::connections::kill_process(child.pid());
    const auto took = std::chrono::steady_clock::now() - t0;
    const int status = child.reap();
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Proceso 'test_lab_connections' (PID " + std::to_string(child.pid()) +
                             ") terminado.");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::seconds(30));  // against a hang only
}

TEST(LabConnections, KillWithoutRightsIsRefused) {
    REQUIRE_LAB();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody' to act without rights";
    Child target([] {});  // runs as root
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t actor = ::fork();
    ASSERT_GE(actor, 0);
    if (actor == 0) {
        ::close(p[0]);
        if (::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(3);
        const auto r = core::connections::kill_process(target.pid());
        const std::string msg = (r.success ? "1" : "0") + r.message;
        (void)!::write(p[1], msg.data(), msg.size());
        _exit(0);
    }
    ::close(p[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(actor, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not become nobody";
    EXPECT_EQ(got,
              "0Acceso denegado al PID " + std::to_string(target.pid()) + ". Ejecutar como root.");
    EXPECT_EQ(::kill(target.pid(), 0), 0);  // still alive
}

// An ordinary user cannot name root's sockets' owner: "denied", not "system"
// as the kernel's own; root names it.
TEST(LabConnections, OwnerHiddenFromAnOrdinaryUserIsDenied) {
    REQUIRE_LAB();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody' to act without rights";
    Fd listening = bound(SOCK_STREAM, "127.0.0.1");  // held by this root process
    const int port = port_of(listening.fd);
    const auto owner_of = [port](const std::vector<ConnectionInfo>& rows) {
        for (const auto& c : rows)
            if (c.local_port == port && c.state == "LISTEN")
                return int(c.owner) * 1000 + c.pid % 1000;
        return -1;
    };
    EXPECT_EQ(owner_of(core::connections::get_connections()),
              int(core::connections::OwnerKind::process) * 1000 + ::getpid() % 1000);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t actor = ::fork();
    ASSERT_GE(actor, 0);
    if (actor == 0) {
        ::close(p[0]);
        ::close(listening.fd);  // held by the parent alone
        if (::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(3);
        const std::string got = std::to_string(owner_of(core::connections::get_connections()));
        (void)!::write(p[1], got.data(), got.size());
        _exit(0);
    }
    ::close(p[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(actor, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not become nobody";
    EXPECT_EQ(got, std::to_string(int(core::connections::OwnerKind::denied) * 1000));
}

// The two ways of reading the kernel's sockets give the same rows, owners
// included: a few hundred sockets of every kind the table shows, in a child
// and in this process.
TEST(LabConnections, NetlinkAndTextTablesGiveTheSameRows) {
    REQUIRE_LAB();
    auto open_many = [](std::vector<Fd>& keep) {
        for (const char* ip : {"127.0.0.1", "::1"}) {
            for (int i = 0; i < 40; ++i) keep.push_back(bound(SOCK_DGRAM, ip));
            for (int i = 0; i < 20; ++i) {
                Fd l = bound(SOCK_STREAM, ip);
                sockaddr_storage a{};
                socklen_t len = sizeof a;
                getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
                for (int j = 0; j < 3; ++j) {
                    Fd c(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
                    ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), len);
                    Fd s(::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC));
                    // One pair in three half closed: FIN_WAIT and CLOSE_WAIT.
                    if (j == 2) {
                        Fd gone(std::move(c));
                    } else {
                        keep.push_back(std::move(c));
                    }
                    keep.push_back(std::move(s));
                }
                keep.push_back(std::move(l));
            }
            // A connected UDP socket has a remote side.
            Fd u = bound(SOCK_DGRAM, ip);
            Fd peer = bound(SOCK_DGRAM, ip);
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            getsockname(peer.fd, reinterpret_cast<sockaddr*>(&a), &len);
            ::connect(u.fd, reinterpret_cast<sockaddr*>(&a), len);
            keep.push_back(std::move(u));
            keep.push_back(std::move(peer));
        }
    };
    std::vector<Fd> mine;
    open_many(mine);
    Child child([&] {
        static std::vector<Fd> theirs;
        open_many(theirs);
    });

    struct Reader final : core::connections::Source {
        core::sockets::Via via;
        explicit Reader(core::sockets::Via v) : via(v) {}
        core::sockets::Listing list() override { return core::sockets::list_sockets(via); }
        core::Result<std::string> name(int pid) override {
            return core::sockets::process_name(pid);
        }
        core::Result<std::string> exe(int pid) override { return core::sockets::process_exe(pid); }
        core::Result<std::string> user(int pid) override {
            return core::sockets::process_user(pid);
        }
    };
    Reader netlink(core::sockets::Via::netlink), text(core::sockets::Via::text);
    if (netlink.list().refused)
        GTEST_SKIP() << "the kernel refuses socket diagnostics over netlink";
    auto sorted = [](std::vector<ConnectionInfo> rows) {
        auto key = [](const ConnectionInfo& c) {
            return std::tie(c.proto, c.family, c.local_ip, c.local_port, c.remote_ip, c.remote_port,
                            c.state, c.pid);
        };
        std::sort(rows.begin(), rows.end(),
                  [&](const auto& a, const auto& b) { return key(a) < key(b); });
        return rows;
    };
    const auto by_netlink = sorted(core::connections::snapshot(netlink));
    const auto by_text = sorted(core::connections::snapshot(text));
    EXPECT_GE(by_text.size(), 2u * 2u * (40 + 20 * (1 + 3 + 2) + 2));
    ASSERT_EQ(by_netlink.size(), by_text.size());
    for (size_t i = 0; i < by_text.size(); ++i) EXPECT_EQ(by_netlink[i], by_text[i]) << i;

    std::map<std::string, int> kinds;  // every kind of row is among them
    for (const auto& r : by_netlink) {
        if (r.pid == child.pid()) ++kinds["child"];
        if (r.pid == getpid()) ++kinds["self"];
        ++kinds[r.proto + " " + r.family + " " + r.state];
        if (r.proto == "UDP" && r.remote_port) ++kinds["udp connected"];
    }
    for (const char* k :
         {"child", "self", "TCP IPv4 LISTEN", "TCP IPv6 ESTABLISHED", "TCP IPv4 FIN_WAIT",
          "TCP IPv6 CLOSE_WAIT", "UDP IPv4 ", "UDP IPv6 ", "udp connected"})
        EXPECT_GT(kinds[k], 0) << k;
}

TEST(LabConnections, InterfacesOfTheNamespace) {
    REQUIRE_LAB();
    {  // some traffic of our own over loopback
        Fd rx = bound(SOCK_DGRAM, "127.0.0.1");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_of(rx.fd)));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Fd tx(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::sendto(tx.fd, "qv6", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
    }
    const auto stats = core::connections::get_interface_stats();
    std::map<std::string, core::connections::InterfaceStats> by;
    for (const auto& s : stats) by[s.name] = s;
    ASSERT_EQ(by.size(), 5u);        // lo and two veth pairs, nothing from outside
    EXPECT_EQ(stats[0].name, "lo");  // by interface index
    EXPECT_TRUE(by["lo"].isup);
    EXPECT_EQ(by["lo"].mtu, 65536);
    EXPECT_GT(by["lo"].bytes_sent, 0u);
    EXPECT_EQ(by["lo"].bytes_sent, by["lo"].bytes_recv);
    EXPECT_FALSE(by["qv6dn"].isup);
    EXPECT_EQ(by["qv6dn"].mtu, 1500);
    EXPECT_EQ(by["qv6dn"].bytes_sent, 0u);
    EXPECT_TRUE(by["qv6up"].isup);
    EXPECT_EQ(by["qv6up"].speed_mbps, 10000);  // what veth reports
}

// Another program's connection, on a link of the namespace, ended from here:
// both its ends learn it ended.
TEST(LabConnections, CloseAnotherProcessConnection) {
    REQUIRE_LAB();
    Fd server = bound(SOCK_STREAM, "10.66.6.1");
    const int port = port_of(server.fd);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "10.66.6.1", &a.sin_addr);
        int result = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
        if (result == 0) {
            char byte;
            const ssize_t n = ::recv(c, &byte, 1, 0);  // blocks until the connection ends
            result = n < 0 ? errno : 0;
        }
        (void)!::write(report[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(report[1]);
    Fd accepted(::accept(server.fd, nullptr, nullptr));
    ASSERT_GE(accepted.fd, 0);

    std::optional<ConnectionInfo> row;
    for (const auto& r : core::connections::get_connections())
        if (r.proto == "TCP" && r.pid == child && r.remote_port == port) row = r;
    ASSERT_TRUE(row) << "the child's connection is not listed";
    EXPECT_EQ(row->state, "ESTABLISHED");
    const core::OpResult closed = core::connections::close_connection(*row);
    if (!closed.success && closed.message.find("CONFIG_INET_DIAG_DESTROY") != std::string::npos)
        GTEST_SKIP() << closed.message;
    ASSERT_TRUE(closed.success) << closed.message;

    int child_saw = -1;
    ASSERT_EQ(::read(report[0], &child_saw, sizeof child_saw), ssize_t(sizeof child_saw));
    ::close(report[0]);
    EXPECT_EQ(child_saw, ECONNABORTED);
    char byte;
    EXPECT_EQ(::recv(accepted.fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Gone from the listing too.
    for (const auto& r : core::connections::get_connections())
        EXPECT_FALSE(r.proto == "TCP" && r.local_port == row->local_port && r.pid == child);
}

}  // namespace
