// winsock2 must come before the headers that build on it.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>
// clang-format on

#include <mutex>
#include <vector>

#include "core/capture/capture_sys.h"
#include "core/base/winutf.h"

namespace core::capture::sys {
namespace {

void startup() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string error_text(int code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? core::wide_to_utf8(std::wstring(buffer, n)) : "";
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "Error de socket " + std::to_string(code) : text;
}

void fail(SysError& err) {
    int code = WSAGetLastError();
    err.denied = code == WSAEACCES;
    err.text = error_text(code);
}

bool set_timeout(SOCKET s, int timeout_ms, SysError& err) {
    DWORD ms = DWORD(timeout_ms);
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0)
        return true;
    fail(err);
    return false;
}

}  // namespace

sock_t open_receive_all(const std::string& bind_ip, int timeout_ms, SysError& err) {
    startup();
    SOCKET s = socket(AF_INET, SOCK_RAW, IPPROTO_IP);
    if (s == INVALID_SOCKET) {
        fail(err);
        return BAD_SOCKET;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Receive-all mode is accepted only on a socket bound to one local address.
    if (bind_ip.empty() || inet_pton(AF_INET, bind_ip.c_str(), &local.sin_addr) != 1)
        local.sin_addr.s_addr = INADDR_ANY;
    DWORD one = 1, on = RCVALL_ON, returned = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_HDRINCL, reinterpret_cast<const char*>(&one), sizeof one) !=
            0 ||
        WSAIoctl(s, SIO_RCVALL, &on, sizeof on, nullptr, 0, &returned, nullptr, nullptr) != 0 ||
        !set_timeout(s, timeout_ms, err)) {
        if (err.text.empty()) fail(err);
        closesocket(s);
        return BAD_SOCKET;
    }
    return sock_t(s);
}

void close_receive_all(sock_t s) {
    if (s == BAD_SOCKET) return;
    DWORD off = RCVALL_OFF, returned = 0;
    WSAIoctl(SOCKET(s), SIO_RCVALL, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
    closesocket(SOCKET(s));
}

sock_t open_icmp(int timeout_ms, SysError& err) {
    startup();
    SOCKET s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (s == INVALID_SOCKET) {
        fail(err);
        return BAD_SOCKET;
    }
    // Windows delivers to a raw socket only once it is bound.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = INADDR_ANY;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        !set_timeout(s, timeout_ms, err)) {
        if (err.text.empty()) fail(err);
        closesocket(s);
        return BAD_SOCKET;
    }
    return sock_t(s);
}

void close_socket(sock_t s) {
    if (s != BAD_SOCKET) closesocket(SOCKET(s));
}

long receive(sock_t s, uint8_t* buffer, size_t capacity, SysError& err) {
    int n = recv(SOCKET(s), reinterpret_cast<char*>(buffer), int(capacity), 0);
    if (n >= 0) return n;
    int code = WSAGetLastError();
    if (code == WSAETIMEDOUT) return 0;
    // A datagram larger than the buffer arrives cut; it is still a datagram.
    if (code == WSAEMSGSIZE) return long(capacity);
    fail(err);
    return -1;
}

long receive_from(sock_t s, uint8_t* buffer, size_t capacity, std::string& source, SysError& err) {
    sockaddr_in from{};
    int from_len = sizeof from;
    int n = recvfrom(SOCKET(s), reinterpret_cast<char*>(buffer), int(capacity), 0,
                     reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
        int code = WSAGetLastError();
        if (code == WSAETIMEDOUT) return 0;
        if (code != WSAEMSGSIZE) {
            fail(err);
            return -1;
        }
        n = int(capacity);
    }
    char text[INET_ADDRSTRLEN] = {};
    source = from.sin_family == AF_INET && inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)
                 ? text
                 : "";
    return n;
}

long receive_datagram(sock_t s, uint8_t* buffer, size_t capacity, SysError& err) {
    return receive(s, buffer, capacity, err);
}

bool send_udp(const std::string& ip, uint16_t port, const uint8_t* data, size_t size) {
    startup();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return false;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    DWORD ms = 500;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    bool ok = sendto(s, reinterpret_cast<const char*>(data), int(size), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to) == int(size);
    closesocket(s);
    return ok;
}

}  // namespace core::capture::sys
