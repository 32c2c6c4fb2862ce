#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/capture/capture_sys.h"

#include <net/if.h>

#include <linux/if_ether.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

namespace core::capture::sys {
namespace {

// A freshly opened socket with its receive time-out.
Result<net::Socket> with_timeout(int fd, int timeout_ms) {
    if (fd < 0) return net::last_error();
    net::Socket s(fd);
    if (auto failed = net::set_receive_timeout(s, timeout_ms)) return *failed;
    return s;
}

Error errno_error(const std::string& what) {
    const int code = errno;
    return make_error(code == EPERM || code == EACCES ? ErrorKind::denied : ErrorKind::failed,
                      what + errno_text(code));
}

// A folder that is ours alone: a real folder (not a link), owned by us, its
// rights narrowed to us when they were wider.
bool ours_alone(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
                    ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
}

}  // namespace

Result<net::Socket> open_receive_all(const std::string&, int timeout_ms) {
    // Linux refuses an IPv4 raw socket for protocol 0; its receive-all is a
    // packet socket without the link header. Only one bound to every protocol
    // hears the frames this machine sends as well as those it receives:
    // receive_datagram keeps the IPv4 ones.
    return with_timeout(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL)), timeout_ms);
}

Result<net::Socket> open_icmp(int timeout_ms) {
    auto s = net::open_raw(net::kProtoIcmp);
    if (!s) return s.error();
    if (auto failed = net::set_receive_timeout(*s, timeout_ms)) return *failed;
    return s;
}

Result<size_t> receive_datagram(const net::Socket& s, std::span<uint8_t> buffer) {
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(int(s.get()), buffer.data(), buffer.size(), MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t(0);
            return net::last_error();
        }
        // Another protocol, or the loopback's copy of a datagram as it was
        // sent (it comes back as received): nothing, and the caller looks at
        // its flag before the next receive.
        if (from.sll_protocol != htons(ETH_P_IP) ||
            (from.sll_pkttype == PACKET_OUTGOING && from.sll_hatype == ARPHRD_LOOPBACK))
            return size_t(0);
        return std::min(size_t(n), buffer.size());
    }
}

bool readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, std::max(timeout_ms, 0));
    return n != 0;
}

Result<std::FILE*> create_file(const std::string& path, bool private_new) {
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (private_new ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, private_new ? 0600 : 0666);
    if (fd < 0) return errno_error("");
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        auto failed = errno_error("");
        ::close(fd);
        return failed;
    }
    return f;
}

Result<std::string> private_temp_dir() {
    static std::mutex mutex;
    static std::string fallback;  // made once when the usual name is taken
    std::lock_guard lock(mutex);
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    const std::string dir = (base / ("quorvel-" + std::to_string(::getuid()))).string();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno_error("No se pudo crear la carpeta temporal " + dir + ": ");
    if (ours_alone(dir)) return dir;
    // Somebody else holds the name (or made it a link): a fresh folder of
    // our own beside it, whose name nobody can guess beforehand.
    if (!fallback.empty() && ours_alone(fallback)) return fallback;
    std::string pattern = dir + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return errno_error("No se pudo crear una carpeta temporal en " + base.string() + ": ");
    fallback = pattern;
    return fallback;
}

uint64_t own_pid() {
    return uint64_t(::getpid());
}

bool process_alive(uint64_t pid) {
    if (pid == 0 || pid > uint64_t(INT32_MAX)) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::string interface_name(uint32_t index) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(index, name) ? name : "";
}

}  // namespace core::capture::sys
