#include <shlobj.h>
#include <windows.h>

#include "core/base/platform.h"
#include "core/base/winutf.h"

namespace core {

std::string executable_dir() {
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    if (n == 0 || n >= 32768) return {};
    return wide_to_utf8(std::filesystem::path(std::wstring(buf, n)).parent_path().wstring());
}

std::string user_data_dir() {
    wchar_t buf[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
        return {};
    return wide_to_utf8(buf) + "\\Quorvel";
}

bool is_admin() {
    return IsUserAnAdmin() != FALSE;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(utf8_to_wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return wide_to_utf8(path.wstring());
}

}  // namespace core
