// A second writer for the name-file tests: appends entries to a hosts file
// through the engine, as another copy of the program would, or removes one
// (run as another user, whose rights then decide), or holds the file's lock
// as any program that may only read the file can.
// Usage: qv_hosts_appender <hosts file> <count> <first octet>
//        qv_hosts_appender <hosts file> remove <address>
//        qv_hosts_appender <hosts file> hold <seconds>
// Entry i is "<first octet>.0.<i / 250>.<i % 250 + 1>  appended-<i>". A
// removal prints the engine's message on standard output. A holder opens the
// file for reading only, locks it, creates "<hosts file>.held" and sleeps.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/hosts.h"

#ifdef _WIN32
#include <windows.h>

#include "core/base/winutf.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#endif

namespace {

// The writers' lock: flock on POSIX, the byte far past the end on Windows.
bool lock_for_reading(const std::string& path) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(core::utf8_to_wide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED ov{};
    ov.Offset = 0xFFFFFFFEu;
    ov.OffsetHigh = 0x7FFFFFFFu;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov) != 0;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: qv_hosts_appender <hosts file> <count> <first octet>\n"
                     "       qv_hosts_appender <hosts file> remove <address>\n"
                     "       qv_hosts_appender <hosts file> hold <seconds>\n");
        return 2;
    }
    core::hosts::set_hosts_path(argv[1]);
    if (std::string(argv[2]) == "remove") {
        const auto r = core::hosts::remove_hosts_entry(argv[3]);
        std::printf("%s", r.message.c_str());
        return r.success ? 0 : 1;
    }
    if (std::string(argv[2]) == "hold") {
        if (!lock_for_reading(argv[1])) {
            std::fprintf(stderr, "cannot lock %s\n", argv[1]);
            return 1;
        }
        std::ofstream(std::string(argv[1]) + ".held").put('\n');
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[3])));
        return 0;
    }
    const int count = std::stoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const std::string ip = std::string(argv[3]) + ".0." + std::to_string(i / 250) + "." +
                               std::to_string(i % 250 + 1);
        const auto r = core::hosts::add_hosts_entry(ip, "appended-" + std::to_string(i), "");
        if (!r.success) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
    }
    return 0;
}
