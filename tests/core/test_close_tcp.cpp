// Ending one TCP connection through the engine: a real connection on
// loopback, both ends of which must see it end.
#include <gtest/gtest.h>

#include <string>

#include "core/connections.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using core::connections::ConnectionInfo;

ConnectionInfo row(const char* proto, const char* state, const char* local, int lport,
                   const char* remote, int rport, const char* family = "IPv4") {
    ConnectionInfo c;
    c.proto = proto;
    c.state = state;
    c.local_ip = local;
    c.local_port = lport;
    c.remote_ip = remote;
    c.remote_port = rport;
    c.family = family;
    return c;
}

TEST(CloseConnection, OnlyATcpConnectionWithBothEndsCanBeClosed) {
    struct Case {
        ConnectionInfo c;
        bool closable;
    };
    const Case cases[] = {
        {row("TCP", "ESTABLISHED", "10.0.0.5", 51000, "10.0.0.9", 443), true},
        {row("TCP", "CLOSE_WAIT", "::1", 51000, "::1", 8080, "IPv6"), true},
        {row("TCP", "LISTEN", "0.0.0.0", 22, "", 0), false},
        {row("TCP", "LISTEN", "0.0.0.0", 22, "0.0.0.0", 0), false},
        {row("UDP", "", "10.0.0.5", 53, "10.0.0.9", 5353), false},
        {row("TCP", "ESTABLISHED", "10.0.0.5", 0, "10.0.0.9", 443), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::connections::closable(c.c), c.closable) << c.c.proto << " " << c.c.state;
        if (!c.closable) {
            EXPECT_EQ(core::connections::close_connection(c.c).message,
                      "Solo se puede cerrar una conexión TCP con sus dos extremos.");
        }
    }
    // A row whose addresses are not addresses is refused before the system is asked.
    const auto bad =
        core::connections::close_connection(row("TCP", "ESTABLISHED", "x", 1, "10.0.0.9", 2));
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(bad.message, "La conexión no tiene direcciones válidas.");
}

#ifndef _WIN32
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// What a blocking read on `fd` ends with: 0 at an orderly end, else errno.
int read_end(int fd) {
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 ? 0 : (n < 0 ? errno : -1);
}

TEST(CloseConnection, BothEndsOfALoopbackConnectionSeeItEnd) {
    if (!qvtest::running_as_root())
        GTEST_SKIP() << "closing another socket needs root (CAP_NET_ADMIN)";
    Fd listener{::socket(AF_INET, SOCK_STREAM, 0)}, client{::socket(AF_INET, SOCK_STREAM, 0)},
        server;
    sockaddr_in a = loopback(0);
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server.fd = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(server.fd, 0);
    sockaddr_in local{};
    len = sizeof local;
    ASSERT_EQ(::getsockname(client.fd, reinterpret_cast<sockaddr*>(&local), &len), 0);

    // The client's row, as the engine lists it.
    std::optional<ConnectionInfo> found;
    for (const ConnectionInfo& c : core::connections::get_connections())
        if (c.proto == "TCP" && c.local_port == ntohs(local.sin_port) &&
            c.remote_port == ntohs(a.sin_port) && c.local_ip == "127.0.0.1")
            found = c;
    ASSERT_TRUE(found) << "the engine does not list the test's own connection";
    ASSERT_TRUE(core::connections::closable(*found));

    const core::OpResult r = core::connections::close_connection(*found);
    if (!r.success && r.message.find("CONFIG_INET_DIAG_DESTROY") != std::string::npos)
        GTEST_SKIP() << "this kernel refuses the socket-destroy request: " << r.message;
    if (!r.success && r.message.find("CAP_NET_ADMIN") != std::string::npos)
        GTEST_SKIP() << "root without CAP_NET_ADMIN here: " << r.message;
    ASSERT_TRUE(r.success) << r.message;
    const std::string port = std::to_string(ntohs(local.sin_port));
    EXPECT_EQ(r.message, "Conexión cerrada: 127.0.0.1:" + port +
                             " ↔ 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ".");
    // The closed end learns it was aborted; its peer gets a reset.
    EXPECT_EQ(read_end(client.fd), ECONNABORTED);
    EXPECT_EQ(read_end(server.fd), ECONNRESET);
    // Asked again, the connection is gone.
    const core::OpResult again = core::connections::close_connection(*found);
    EXPECT_FALSE(again.success);
    EXPECT_EQ(again.message, "La conexión 127.0.0.1:" + port + " ↔ 127.0.0.1:" +
                                 std::to_string(ntohs(a.sin_port)) + " ya no existe.");
}
#endif

}  // namespace
