#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// What differs between the systems in the plainest things: where the program
// lives, whether it runs with administrator rights, how a path is spelt
// (platform_posix.cpp, platform_win.cpp).
namespace core {

// Which of the two systems this build is for, as a value: short choices
// between two strings or numbers read `if constexpr (kOnWindows)` or
// `kOnWindows ? a : b`, so that both sides compile everywhere. Code that
// calls one system's own functions stays in its per-system file.
#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// The directory that holds the running program, or empty text when the
// system does not say.
std::string executable_dir();

// The user's own data directory for this program ("~/.local/share/quorvel",
// "%APPDATA%\\Quorvel"); empty when the system names none.
std::string user_data_dir();

// True when the process runs with administrator rights: shell32 IsUserAnAdmin
// on Windows, the real user id 0 elsewhere (an effective-only root is not one).
bool is_admin();

// The system's own name for those rights, as the user reads it in messages.
inline constexpr const char* kAdminWord = kOnWindows ? "Administrador" : "root";

// Paths travel as UTF-8 text; Windows wants them wide, or the ANSI code page
// would garble any name outside it (a user folder such as "C:\\Users\\José").
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace core
