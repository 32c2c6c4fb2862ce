#include "core/base/platform.h"

#include <filesystem>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>

#include "core/base/winutf.h"
#else
#include <unistd.h>
#endif

namespace core {

std::string executable_dir() {
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    if (n == 0 || n >= 32768) return {};
    return wide_to_utf8(std::filesystem::path(std::wstring(buf, n)).parent_path().wstring());
#else
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
#endif
}

bool is_admin() {
#ifdef _WIN32
    return IsUserAnAdmin() != FALSE;
#else
    return ::getuid() == 0;
#endif
}

}  // namespace core
