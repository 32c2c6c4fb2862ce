#include <unistd.h>
#include <cstdlib>

#include "core/base/platform.h"

namespace core {

std::string user_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quorvel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/quorvel";
    return {};
}

std::string executable_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

bool is_admin() {
    return ::getuid() == 0;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace core
