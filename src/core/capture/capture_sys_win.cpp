// winsock2 must come before the headers that build on it.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/base/ipaddr.h"
#include "core/base/platform.h"
#include "core/base/winutf.h"
#include "core/capture/capture_sys.h"

namespace core::capture::sys {

Result<net::Socket> open_receive_all(const std::string& bind_ip, int timeout_ms) {
    auto s = net::open_raw(net::kProtoIp);
    if (!s) return s.error();
    // Receive-all mode is accepted only on a socket bound to one local address.
    const uint32_t local = core::ip::parse_ipv4(bind_ip).value_or(INADDR_ANY);
    if (auto failed = net::bind(*s, local)) return *failed;
    if (auto failed = net::set_header_included(*s)) return *failed;
    DWORD on = RCVALL_ON, returned = 0;
    if (WSAIoctl(SOCKET(s->get()), SIO_RCVALL, &on, sizeof on, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
        return net::last_error();
    if (auto failed = net::set_receive_timeout(*s, timeout_ms)) return *failed;
    return s;
}

Result<net::Socket> open_icmp(int timeout_ms) {
    auto s = net::open_raw(net::kProtoIcmp);
    if (!s) return s.error();
    // Windows delivers to a raw socket only once it is bound.
    if (auto failed = net::bind(*s, INADDR_ANY)) return *failed;
    if (auto failed = net::set_receive_timeout(*s, timeout_ms)) return *failed;
    return s;
}

Result<size_t> receive_datagram(const net::Socket& s, std::span<uint8_t> buffer) {
    return net::receive(s, buffer);
}

bool readable_within(int, int) {
    // No descriptor to wait on: the driver's own reads end at their time-out.
    return true;
}

Result<std::FILE*> create_file(const std::string& path, bool private_new) {
    const std::wstring wide = core::utf8_to_wide(path);
    const int flags =
        _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (private_new ? _O_EXCL : _O_TRUNC);
    const int fd = _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return make_error(errno == EACCES ? ErrorKind::denied : ErrorKind::failed,
                          errno_text(errno));
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        const Error failed{ErrorKind::failed, errno_text(errno)};
        _close(fd);
        return failed;
    }
    return f;
}

Result<std::string> private_temp_dir() {
    // The temporary folder is the user's own (in the profile, closed to
    // other users): a folder of ours inside it keeps the captures together.
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec) / "quorvel";
    if (!ec) std::filesystem::create_directories(dir, ec);
    if (ec)
        return make_error(ErrorKind::failed,
                          "No se pudo crear la carpeta temporal: " + error_code_text(ec));
    return core::path_to_utf8(dir);
}

uint64_t own_pid() {
    return GetCurrentProcessId();
}

bool process_alive(uint64_t pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

std::string interface_name(uint32_t) {
    // Windows captures every adapter through a handle of its own, each named
    // by its adapter: no frame names its interface by index.
    return "";
}

}  // namespace core::capture::sys
