#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/connections/sockets.h"
#include "core/connections/source.h"

#ifdef _WIN32
#include <windows.h>

#include "core/base/platform.h"
#include "support/test_support.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using core::ErrorKind;
using core::connections::ConnectionInfo;
using core::sockets::Endpoint;
using core::sockets::Listing;
using core::sockets::Socket;

// ---- the kernel's tables (as a little-endian machine prints them) ----

const char* const kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "12345 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "12346 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0A42000A:D431 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        0 "
    "0 3 0000000000000000\n"
    "   3: 0100007F:0016 0100007F:C000 04 00000000:00000000 00:00000000 00000000     0        0 "
    "7 1\n"
    "   4: 0100007F:0016 0100007F:C001 05 00000000:00000000 00:00000000 00000000     0        0 "
    "8 1\n"
    // malformed rows: skipped, never read past
    "   5: 0100007F:1FFFF 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 9\n"
    "   6: 0100007:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 9\n"
    "   7: 0100007F:1F90 00000000:0000 0A\n"
    "   8: 0100007F:1F90 00000000:0000 ZZ 00000000:00000000 00:00000000 00000000 0 0 9\n"
    "\n";

const char* const kTcp6 =
    "  sl  local_address                         remote_address                        st\n"
    "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 100 1\n"
    "   1: 0000000000000000FFFF00000100007F:0050 0000000000000000FFFF00000A0042AC:E000 01 "
    "00000000:00000000 00:00000000 00000000     0        0 101 1\n"
    "   2: B80D0120000000000000000001000000:01BB 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 102 1\n";

const char* const kUdp =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode ref pointer drops\n"
    "  5: 00000000:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000   101        0 "
    "555 2 0000000000000000 0\n"
    "  6: 0100007F:9C40 0100007F:0035 01 00000000:00000000 00:00000000 00000000     0        0 "
    "556 2 0000000000000000 0\n";

TEST(ProcNet, Tcp4RowsWithEndpointsStatesAndInodes) {
    std::vector<Socket> out;
    std::vector<uint64_t> inodes;
    core::sockets::parse_proc_net(kTcp, false, true, out, inodes);
    ASSERT_EQ(out.size(), 5u);
    ASSERT_EQ(inodes, (std::vector<uint64_t>{12345, 12346, 0, 7, 8}));

    ASSERT_TRUE(out[0].local);
    EXPECT_EQ(out[0].local->ip, "127.0.0.1");
    EXPECT_EQ(out[0].local->port, 8080);
    EXPECT_FALSE(out[0].remote);  // listening: no peer
    EXPECT_EQ(out[0].state, "LISTEN");
    EXPECT_TRUE(out[0].stream);
    EXPECT_FALSE(out[0].pid);

    ASSERT_TRUE(out[1].remote);
    EXPECT_EQ(out[1].remote->ip, "127.0.0.1");
    EXPECT_EQ(out[1].remote->port, 54321);
    EXPECT_EQ(out[1].state, "ESTABLISHED");

    EXPECT_EQ(out[2].local->ip, "10.0.66.10");
    EXPECT_EQ(out[2].state, "TIME_WAIT");
    EXPECT_EQ(out[3].state, "FIN_WAIT");
    EXPECT_EQ(out[4].state, "FIN_WAIT");
}

TEST(ProcNet, Tcp6AddressesKeepTheirBytes) {
    std::vector<Socket> out;
    std::vector<uint64_t> inodes;
    core::sockets::parse_proc_net(kTcp6, true, true, out, inodes);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].local->ip, "::1");
    EXPECT_EQ(out[1].local->ip, "::ffff:127.0.0.1");
    EXPECT_EQ(out[1].remote->ip, "::ffff:172.66.0.10");
    EXPECT_EQ(out[1].remote->port, 57344);
    EXPECT_EQ(out[2].local->ip, "2001:db8::1");
    EXPECT_EQ(out[2].local->port, 443);
}

TEST(ProcNet, UdpHasNoStateWord) {
    std::vector<Socket> out;
    std::vector<uint64_t> inodes;
    core::sockets::parse_proc_net(kUdp, false, false, out, inodes);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].stream);
    EXPECT_EQ(out[0].state, "");
    EXPECT_EQ(out[0].local->ip, "0.0.0.0");
    EXPECT_EQ(out[0].local->port, 53);
    EXPECT_FALSE(out[0].remote);
    EXPECT_EQ(out[1].state, "");  // a connected datagram socket still has no state
    ASSERT_TRUE(out[1].remote);
    EXPECT_EQ(out[1].remote->port, 53);
}

TEST(ProcNet, EmptyAndHeaderOnlyTextsGiveNothing) {
    for (const char* text : {"", "  sl  local_address\n", "garbage without newline"}) {
        std::vector<Socket> out;
        std::vector<uint64_t> inodes;
        core::sockets::parse_proc_net(text, false, true, out, inodes);
        EXPECT_TRUE(out.empty()) << text;
    }
}

TEST(ProcNet, StateWords) {
    const std::map<int, std::string> expected = {
        {1, "ESTABLISHED"}, {2, "SYN_SENT"},  {3, "SYN_RECV"},   {4, "FIN_WAIT"}, {5, "FIN_WAIT"},
        {6, "TIME_WAIT"},   {7, "CLOSE"},     {8, "CLOSE_WAIT"}, {9, "LAST_ACK"}, {10, "LISTEN"},
        {11, "CLOSING"},    {12, "SYN_RECV"}, {0, ""},           {13, ""}};
    for (const auto& [n, word] : expected) EXPECT_EQ(core::sockets::tcp_state_name(n), word) << n;
}

TEST(ProcNetDev, CountersByColumn) {
    const char* text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo colls carrier compressed\n"
        "    lo: 1000 10 1 2 0 0 0 0 2000 20 3 4 0 0 0 0\n"
        "qv6-a:18446744073709551615 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n"
        " bad: 1 2 3\n";
    const auto c = core::sockets::parse_proc_net_dev(text);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "lo");
    EXPECT_EQ(c[0].bytes_recv, 1000u);
    EXPECT_EQ(c[0].errin, 1u);
    EXPECT_EQ(c[0].dropin, 2u);
    EXPECT_EQ(c[0].bytes_sent, 2000u);
    EXPECT_EQ(c[0].errout, 3u);
    EXPECT_EQ(c[0].dropout, 4u);
    EXPECT_EQ(c[1].name, "qv6-a");
    EXPECT_EQ(c[1].bytes_recv, 18446744073709551615u);
    EXPECT_EQ(c[1].bytes_sent, 5u);
}

TEST(ProcText, SocketInodeAndUid) {
    EXPECT_EQ(core::sockets::socket_inode("socket:[12345]"), 12345u);
    for (const char* bad : {"socket:[]", "socket:[12a]", "pipe:[5]", "socket:[5", "/dev/null", ""})
        EXPECT_EQ(core::sockets::socket_inode(bad), 0u) << bad;
    EXPECT_EQ(core::sockets::parse_status_uid("Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\n"), 1000);
    EXPECT_EQ(core::sockets::parse_status_uid("Name:\tx\n"), -1);
    EXPECT_EQ(core::sockets::parse_status_uid("Uid:\t-806\t0\t0\t0\n"), -1);  // no uid is negative
}

TEST(ProcText, StartTimeIsField22WhateverTheName) {
    const std::string tail = " 1 1 0 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 987654 1000 20 ";
    const struct {
        std::string stat;
        std::optional<uint64_t> start;
    } cases[] = {
        {"4242 (sleep) S" + tail + "184467 1 2 3\n", 987654},
        // A name may hold blanks and parentheses of its own.
        {"4242 (a) (b c) 1 2) R" + tail + "1\n", 987654},
        {"4242 (x) S 1 1 0", std::nullopt},  // cut short
        {"4242 (x S" + tail, std::nullopt},  // no closing parenthesis
        {"4242 (x) S" + std::string(" 1 1 0 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 -5 1"),
         std::nullopt},  // no start time is negative
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::sockets::parse_stat_start(c.stat), c.start) << c.stat;
}

// ---- service names ----

TEST(ServiceName, TableBeforeDatabase) {
    EXPECT_EQ(core::connections::SERVICES.size(), 21u);
    EXPECT_EQ(core::connections::_service_name(8080), "HTTP-Alt");
    EXPECT_EQ(core::connections::_service_name(53), "DNS");
    EXPECT_EQ(core::connections::_service_name(27017), "MongoDB");
    EXPECT_EQ(core::connections::_service_name(20), "FTP-data");
    for (int port : {-1, 65536, 100000}) EXPECT_EQ(core::connections::_service_name(port), "");
}

// ---- the snapshot over a scripted source ----

using Answer = core::Result<std::string>;

// A failure of `kind`, or `value` when there is none.
Answer answer_of(std::optional<ErrorKind> kind, const std::string& value) {
    if (kind) return core::make_error(*kind, "");
    return value;
}

struct FakeSource final : core::connections::Source {
    Listing listing;
    std::map<int, Answer> names, exes, users;
    std::map<int, uint64_t> starts;
    std::map<int, int> asked;  // pid -> requests

    Listing list() override { return listing; }
    Answer answer(std::map<int, Answer>& m, int pid) {
        ++asked[pid];
        auto it = m.find(pid);
        return it == m.end() ? Answer(core::make_error(ErrorKind::not_found, "")) : it->second;
    }
    Answer name(int pid) override { return answer(names, pid); }
    Answer exe(int pid) override { return answer(exes, pid); }
    Answer user(int pid) override { return answer(users, pid); }
    core::Result<uint64_t> start_time(int pid) override {
        ++asked[pid];
        auto it = starts.find(pid);
        if (it == starts.end()) return core::make_error(ErrorKind::not_found, "");
        return it->second;
    }

    void process(int pid, const std::string& n, const std::string& e, const std::string& u) {
        names.insert_or_assign(pid, n);
        exes.insert_or_assign(pid, e);
        users.insert_or_assign(pid, u);
    }
};

Socket sock(std::optional<Endpoint> local, std::optional<Endpoint> remote, bool stream,
            std::string state, std::optional<int> pid) {
    return Socket{std::move(local), std::move(remote), stream, std::move(state), pid};
}

TEST(Snapshot, OneRequestSetPerProcessAndCachedValues) {
    FakeSource src;
    src.process(10, "sshd", "/usr/sbin/sshd", "root");
    src.starts[10] = 777;
    src.listing.sockets = {
        sock(Endpoint{"0.0.0.0", 22}, std::nullopt, true, "LISTEN", 10),
        sock(Endpoint{"::", 22}, std::nullopt, true, "LISTEN", 10),
        sock(Endpoint{"10.66.0.1", 22}, Endpoint{"10.66.0.2", 40000}, true, "ESTABLISHED", 10)};
    const auto rows = core::connections::snapshot(src);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(src.asked[10], 4);  // start time, name, path, user once each
    for (const auto& r : rows) {
        EXPECT_EQ(r.pid, 10);
        EXPECT_EQ(r.start_time, 777u);
        EXPECT_EQ(r.process, "sshd");
        EXPECT_EQ(r.exe, "/usr/sbin/sshd");
        EXPECT_EQ(r.user, "root");
        EXPECT_EQ(r.local_service, "SSH");
    }
    EXPECT_EQ(rows[0].family, "IPv4");
    EXPECT_EQ(rows[1].family, "IPv6");
    EXPECT_EQ(rows[2].remote_ip, "10.66.0.2");
    EXPECT_EQ(rows[2].remote_port, 40000);
}

TEST(Snapshot, AnyRefusedDetailMakesTheProcessAQuestionMark) {
    struct Case {
        const char* what;
        std::optional<ErrorKind> name, exe, user;  // none: answered
        int requests;
    };
    const Case cases[] = {
        {"vanished before its name", ErrorKind::not_found, {}, {}, 2},
        {"path refused", {}, ErrorKind::denied, {}, 3},
        {"user refused", {}, {}, ErrorKind::denied, 4},
        {"other error", {}, ErrorKind::failed, {}, 3},
    };
    for (const Case& c : cases) {
        FakeSource src;
        src.starts[7] = 55;  // still known: a kill from a "?" row checks it
        src.names.insert_or_assign(7, answer_of(c.name, "x"));
        src.exes.insert_or_assign(7, answer_of(c.exe, "/x"));
        src.users.insert_or_assign(7, answer_of(c.user, "u"));
        src.listing.sockets = {sock(Endpoint{"127.0.0.1", 1}, std::nullopt, false, "", 7),
                               sock(Endpoint{"127.0.0.1", 2}, std::nullopt, false, "", 7)};
        const auto rows = core::connections::snapshot(src);
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& r : rows) {
            EXPECT_EQ(r.pid, 7) << c.what;
            EXPECT_EQ(r.process, "?") << c.what;
            EXPECT_EQ(r.exe, "") << c.what;
            EXPECT_EQ(r.user, "") << c.what;
            EXPECT_EQ(r.start_time, 55u) << c.what;
        }
        EXPECT_EQ(src.asked[7], c.requests) << c.what;  // the "?" is cached too
    }
}

TEST(Snapshot, EndpointsServicesAndFamilies) {
    FakeSource src;
    src.listing.sockets = {
        sock(Endpoint{"0.0.0.0", 8080}, std::nullopt, true, "LISTEN", std::nullopt),
        sock(Endpoint{"127.0.0.1", 53}, std::nullopt, false, "", 0),
        sock(std::nullopt, std::nullopt, false, "", std::nullopt),
        sock(Endpoint{"fe80::1%qv6", 5}, Endpoint{"fe80::2", 80}, true, "SYN_SENT", std::nullopt)};
    const auto rows = core::connections::snapshot(src);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(src.asked.empty());  // pid 0 and none ask nothing

    ConnectionInfo listen;
    listen.proto = "TCP";
    listen.local_ip = "0.0.0.0";
    listen.local_port = 8080;
    listen.local_service = "HTTP-Alt";
    listen.state = "LISTEN";
    listen.family = "IPv4";
    listen.owner = core::connections::OwnerKind::system;  // no process holds it
    EXPECT_EQ(rows[0], listen);

    EXPECT_EQ(rows[1].proto, "UDP");
    EXPECT_EQ(rows[1].local_service, "DNS");
    EXPECT_EQ(rows[1].pid, 0);
    EXPECT_EQ(rows[1].process, "");

    ConnectionInfo unbound;  // no local endpoint: port 0, no service, IPv4
    unbound.proto = "UDP";
    unbound.family = "IPv4";
    unbound.owner = core::connections::OwnerKind::system;
    EXPECT_EQ(rows[2], unbound);

    EXPECT_EQ(rows[3].family, "IPv6");
    EXPECT_EQ(rows[3].remote_service, "HTTP");
}

TEST(Snapshot, SocketsWithoutAProcessSayWhy) {
    FakeSource src;
    src.listing.sockets = {
        sock(Endpoint{"0.0.0.0", 22}, std::nullopt, true, "LISTEN", 7),
        sock(Endpoint{"0.0.0.0", 631}, std::nullopt, true, "LISTEN", std::nullopt),
        sock(Endpoint{"0.0.0.0", 25}, std::nullopt, true, "LISTEN", std::nullopt)};
    src.listing.sockets[1].owner_hidden = true;
    const auto rows = core::connections::snapshot(src);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].owner, core::connections::OwnerKind::process);
    EXPECT_EQ(rows[1].owner, core::connections::OwnerKind::denied);
    EXPECT_EQ(rows[2].owner, core::connections::OwnerKind::system);
    EXPECT_EQ(rows[1].pid, 0);
}

TEST(Snapshot, ServiceNamesAgreeWithThePortLookup) {
    // The snapshot reads the database once; it must name every port as the
    // one-port lookup does (first entry wins, table first, any protocol).
    FakeSource src;
    for (int port = 1; port <= 1100; ++port)
        src.listing.sockets.push_back(sock(Endpoint{"127.0.0.1", port},
                                           Endpoint{"127.0.0.1", 65536 - port}, port % 2 == 0, "",
                                           std::nullopt));
    const auto rows = core::connections::snapshot(src);
    ASSERT_EQ(rows.size(), 1100u);
    int named = 0;
    for (const auto& r : rows) {
        EXPECT_EQ(r.local_service, core::connections::_service_name(r.local_port)) << r.local_port;
        EXPECT_EQ(r.remote_service, core::connections::_service_name(r.remote_port))
            << r.remote_port;
        named += !r.local_service.empty();
    }
    EXPECT_GE(named, 21);  // at least the fixed table
}

TEST(Snapshot, RefusedListingIsEmpty) {
    FakeSource src;
    src.listing.refused = true;
    src.listing.sockets = {sock(Endpoint{"0.0.0.0", 1}, std::nullopt, true, "LISTEN", 1)};
    EXPECT_TRUE(core::connections::snapshot(src).empty());
}

// ---- interface counters ----

TEST(InterfaceStats, LinkDataDecidesWhoIsListed) {
    const std::vector<core::sockets::Link> links = {
        {"lo", true, 0, 65536}, {"qv6-nocount", true, 1000, 1500}, {"qv6-down", false, 10, 9000}};
    const std::vector<core::sockets::Counters> counters = {{"qv6-down", 1, 2, 3, 4, 5, 6},
                                                           {"qv6-orphan", 9, 9, 9, 9, 9, 9},
                                                           {"lo", 10, 20, 30, 40, 50, 60}};
    const auto s = core::connections::merge_stats(links, counters);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0],
              (core::connections::InterfaceStats{"lo", true, 0, 65536, 10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(s[1], (core::connections::InterfaceStats{"qv6-nocount", true, 1000, 1500}));
    EXPECT_EQ(s[2],
              (core::connections::InterfaceStats{"qv6-down", false, 10, 9000, 1, 2, 3, 4, 5, 6}));
}

#ifndef _WIN32
TEST(InterfaceStats, TheSystemListsSomething) {
    // Every Linux system has at least a loopback with link data.
    EXPECT_FALSE(core::connections::get_interface_stats().empty());
}
#endif

// ---- termination edges that need no lab ----

TEST(KillProcess, IdsThatNameNoProcess) {
    // 0 and negatives would address whole process groups: never signalled.
    for (int pid : {0, -1}) {
        const auto r = core::connections::kill_process(pid);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "PID " + std::to_string(pid) + " no existe.");
    }
}

// A child of the test's own that waits to be ended.
class SleepingChild {
  public:
    SleepingChild() {
#ifdef _WIN32
        qvtest::ScopedEnv sleep("QV_SLEEP_MS", "60000");
        std::string cmd = "\"" + core::executable_dir() + "\\qv_echo_args.exe\" child";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            handle_ = pi.hProcess;
            pid_ = static_cast<int>(pi.dwProcessId);
        }
#else
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) pause();
        }
#endif
    }
    ~SleepingChild() {
#ifdef _WIN32
        if (handle_) {
            TerminateProcess(handle_, 1);
            CloseHandle(handle_);
        }
#else
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
#endif
    }
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;

    int pid() const {
        return pid_;
    }

    // Still running after a moment: a signal sent would have landed by then.
    bool alive() {
#ifdef _WIN32
        return handle_ && WaitForSingleObject(handle_, 300) == WAIT_TIMEOUT;
#else
        for (int i = 0; i < 30; ++i) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                reaped_ = true;
                return false;
            }
            usleep(10000);
        }
        return true;
#endif
    }

#ifdef _WIN32
    // Ended, waiting up to 10 s.
    bool ended() {
        return handle_ && WaitForSingleObject(handle_, 10000) == WAIT_OBJECT_0;
    }
#else
    // Ended by `sig`, waiting for it.
    bool ended_by(int sig) {
        if (!reaped_ && waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
        return reaped_ && WIFSIGNALED(status_) && WTERMSIG(status_) == sig;
    }
    // Ends it and takes its status: its id is free from here on.
    void end_and_reap() {
        ::kill(pid_, SIGKILL);
        ended_by(SIGKILL);
    }
#endif

  private:
    int pid_ = -1;
#ifdef _WIN32
    HANDLE handle_ = nullptr;
#else
    int status_ = 0;
    bool reaped_ = false;
#endif
};

core::connections::ProcessIdentity identity_of(int pid) {
    const auto start = core::sockets::process_start(pid);
    const auto name = core::sockets::process_name(pid);
    EXPECT_TRUE(start.ok());
    EXPECT_TRUE(name.ok());
    return {pid, start.value_or(0), name.value_or("")};
}

// The row named one process; by the kill its id may name another. Another
// process in its place is told apart by its start time or its name, and
// nothing is signalled; the process the row named is ended.
TEST(KillProcess, OnlyTheProcessTheRowNamed) {
    SleepingChild child;
    ASSERT_GT(child.pid(), 0);
    const auto real = identity_of(child.pid());
    ASSERT_FALSE(real.name.empty());
    const std::string pid = std::to_string(child.pid());
    const struct {
        const char* what;
        core::connections::ProcessIdentity who;
        std::string message;
    } others[] = {
        {"started later",
         {real.pid, *real.start_time + 1, real.name},
         "El PID " + pid + " ya no es '" + real.name + "': no se terminó."},
        {"started earlier",
         {real.pid, *real.start_time - 1, real.name},
         "El PID " + pid + " ya no es '" + real.name + "': no se terminó."},
        {"another program",
         {real.pid, real.start_time, "qv-other"},
         "El PID " + pid + " ya no es 'qv-other': no se terminó."},
        {"a row without a name",
         {real.pid, *real.start_time + 1, "?"},
         "El PID " + pid + " ya no es el proceso de la tabla: no se terminó."},
    };
    for (const auto& o : others) {
        const auto r = core::connections::kill_process(o.who);
        EXPECT_FALSE(r.success) << o.what;
        EXPECT_EQ(r.message, o.message) << o.what;
        ASSERT_TRUE(child.alive()) << o.what << ": the wrong process was signalled";
    }
    const auto r = core::connections::kill_process(real);
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Proceso '" + real.name + "' (PID " + pid + ") terminado.");
#ifdef _WIN32
    EXPECT_TRUE(child.ended());
#else
    EXPECT_TRUE(child.ended_by(SIGTERM));
#endif
}

#ifndef _WIN32
// The row's process ended and its id was freed before the kill: whatever
// holds the id now (nothing, or a newcomer) is left alone.
TEST(KillProcess, RowOfAnEndedProcess) {
    SleepingChild child;
    ASSERT_GT(child.pid(), 0);
    const auto was = identity_of(child.pid());
    child.end_and_reap();
    const auto r = core::connections::kill_process(was);
    EXPECT_FALSE(r.success);
    const std::string pid = std::to_string(was.pid);
    // The kernel may already have given the id to another process.
    EXPECT_TRUE(r.message == "PID " + pid + " no existe." ||
                r.message == "El PID " + pid + " ya no es '" + was.name + "': no se terminó.")
        << r.message;
}

// The snapshot gives each row what a kill checks: its process's start time.
TEST(Snapshot, RowsCarryTheirProcessStartTime) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    const auto rows = core::connections::get_connections();
    ::close(fd);
    const auto own = core::sockets::process_start(getpid());
    ASSERT_TRUE(own.ok());
    int found = 0;
    for (const auto& r : rows) {
        if (r.local_port != port || r.proto != "TCP") continue;
        ++found;
        EXPECT_EQ(r.pid, getpid());
        EXPECT_EQ(r.start_time, *own);
    }
    EXPECT_EQ(found, 1);
}

// A row whose name could not be read still carries its start time.
TEST(KillProcess, UnnamedRowIsCheckedByItsStartTime) {
    SleepingChild child;
    ASSERT_GT(child.pid(), 0);
    const auto real = identity_of(child.pid());
    const auto r = core::connections::kill_process({real.pid, real.start_time, "?"});
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(child.ended_by(SIGTERM));
}

TEST(KillProcess, VanishedPid) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const auto r = core::connections::kill_process(child);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "PID " + std::to_string(child) + " no existe.");
}

TEST(KillProcess, PoliteChildEndsAtOnce) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) pause();
    }
    const auto r = core::connections::kill_process(child);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(r.message.rfind("Proceso '", 0), 0u) << r.message;
    EXPECT_NE(r.message.find("(PID " + std::to_string(child) + ") terminado."), std::string::npos);
}
#endif

}  // namespace
