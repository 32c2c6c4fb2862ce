#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/error.h"

// IPv4 sockets the same way on POSIX and Winsock: start-up, an owning handle,
// the few options and calls the engines use, and the system's errors as
// core::Error. socket_posix.cpp and socket_win.cpp hold the system calls.
namespace core::net {

// A file descriptor, or a Windows SOCKET (INVALID_SOCKET is -1 here too).
using Handle = intptr_t;
inline constexpr Handle kNoSocket = -1;

// IP protocol numbers, the same on every system.
inline constexpr int kProtoIp = 0;
inline constexpr int kProtoIcmp = 1;
inline constexpr int kProtoTcp = 6;
inline constexpr int kProtoUdp = 17;
inline constexpr int kProtoRaw = 255;

// Winsock is started once per process before the first socket; false when it
// could not be. Always true elsewhere.
bool ensure_sockets();

// Owns one socket and closes it when destroyed; moved, never copied.
class Socket final {
  public:
    Socket() = default;
    explicit Socket(Handle handle) : handle_(handle) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != kNoSocket; }
    // Gives up ownership: the caller closes the handle.
    Handle release() {
        const Handle h = handle_;
        handle_ = kNoSocket;
        return h;
    }
    // Closes the socket held, if any, and takes `handle`.
    void reset(Handle handle = kNoSocket);

  private:
    Handle handle_ = kNoSocket;
};

// The last failed socket call's error: kind denied when the system refused
// for lack of rights, else failed; the text is the system's own.
Error last_error();

// IPv4 sockets of each type (close-on-exec on POSIX).
Result<Socket> open_raw(int protocol);
Result<Socket> open_datagram();  // UDP
Result<Socket> open_stream();    // TCP
// The ICMP datagram ("ping") socket where the system has one and admits
// the user (Linux's net.ipv4.ping_group_range): echo requests without
// rights, the kernel handing it only its own replies.
Result<Socket> open_ping();

Status set_receive_timeout(const Socket& s, int timeout_ms);
Status set_send_timeout(const Socket& s, int timeout_ms);
Status set_nonblocking(const Socket& s);
// The time-to-live of what the socket sends from now on.
Status set_ttl(const Socket& s, int ttl);
// Asks the system for a receive buffer of `bytes` (it may grant less).
Status set_receive_buffer(const Socket& s, int bytes);
// Raw sockets only: every packet sent carries its own IPv4 header.
Status set_header_included(const Socket& s);

Status bind(const Socket& s, uint32_t addr, uint16_t port = 0);  // host order

// Connects to (addr, port): true when connected, false when a non-blocking
// connect is under way (poll for writing, then connect_outcome).
Result<bool> connect(const Socket& s, uint32_t addr, uint16_t port);

// How a non-blocking connect ended: empty when connected.
Status connect_outcome(const Socket& s);
// The same as the system's own error number (errno, or a WSA code on
// Windows): 0 when connected, nullopt when it could not be read.
std::optional<int> connect_error_code(const Socket& s);

struct Endpoint {
    uint32_t addr = 0;  // host order
    uint16_t port = 0;
};

// The address and port the socket is bound to.
std::optional<Endpoint> local_endpoint(const Socket& s);

// Bytes sent, all or part of `data`.
Result<size_t> send_to(const Socket& s, std::span<const uint8_t> data, uint32_t addr,
                       uint16_t port = 0);

// Bytes received into `buffer`: 0 when the receive time-out passed (or
// nothing waits on a non-blocking socket); a datagram longer than the buffer
// comes cut to its size.
Result<size_t> receive(const Socket& s, std::span<uint8_t> buffer);

struct Received {
    size_t size = 0;
    std::optional<uint32_t> from;  // the sender's IPv4 address, host order
};

// receive() that also gives the sender.
Result<Received> receive_from(const Socket& s, std::span<uint8_t> buffer);

// One socket waited on by poll().
struct Watch {
    Handle handle = kNoSocket;
    bool for_write = false;  // a connect's end rather than data to read
    // Set by poll():
    bool ready = false;  // readable, or writable with for_write
    bool woke = false;   // any event, errors and hang-ups included
};

// Waits at most `timeout_ms` until one of `watches` wakes. The number woken,
// 0 when the time passed (or a signal came first), -1 on failure.
int poll(std::span<Watch> watches, int timeout_ms);

// The local address the routing table would send from towards `dst` (a
// datagram socket connected, never written to), or nullopt.
std::optional<uint32_t> route_source(uint32_t dst);

// How long a name look-up may keep its caller waiting.
inline constexpr std::chrono::milliseconds kLookupLimit{2000};

// The resolver's name for `addr`, or empty text when it has none or gave no
// answer within kLookupLimit. Answers are remembered for the program's run
// (see NameCache in timed_lookup.h).
std::string reverse_lookup(uint32_t addr);

// The first IPv4 address of `name` (host order), or the resolver's text, or
// a time-out once kLookupLimit has passed. An address in dotted form is
// taken as it is. Not remembered: the hosts file may change in between.
Result<uint32_t> resolve_ipv4(const std::string& name);

// The TCP service the services database gives for `port`, or empty text.
std::string tcp_service_name(uint16_t port);

}  // namespace core::net
