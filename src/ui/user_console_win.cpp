#include <windows.h>

#include <cstdio>

#include "core/base/winutf.h"
#include "ui/user_console.h"

namespace ui {
namespace {

// Output redirected to a file or a pipe ("quorvel.exe > log.txt") reaches the
// user without any console.
bool output_redirected() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(out);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

bool attach_user_console() {
    if (output_redirected()) return true;
    if (GetConsoleWindow() == nullptr) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
        // The C runtime opened its streams before the console was there.
        if (!std::freopen("CONOUT$", "w", stdout) || !std::freopen("CONOUT$", "w", stderr))
            return false;
    }
    SetConsoleOutputCP(CP_UTF8);
    return true;
}

void show_system_box(const std::string& title, const std::string& text) {
    MessageBoxW(nullptr, core::utf8_to_wide(text).c_str(), core::utf8_to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace ui
