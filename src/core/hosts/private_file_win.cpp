#include <windows.h>

#include <string>
#include <system_error>

#include "core/base/winutf.h"
#include "core/hosts/private_file.h"

namespace core::hosts::fileio {
namespace {

Error system_error(const std::string& what, DWORD err) {
    std::string text = std::system_category().message(static_cast<int>(err));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    const ErrorKind kind = err == ERROR_ACCESS_DENIED ? ErrorKind::denied : ErrorKind::failed;
    return make_error(kind, what + ": " + text);
}

Error link_refused(const std::string& path) {
    return make_error(ErrorKind::denied,
                      path + " es un enlace simbólico; no se escribe a través de él.");
}

bool is_reparse_point(const std::wstring& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

// The folder lies in the user's own profile (%APPDATA%), whose rights
// already keep other users out.
Status append_private_line(const std::string& path, std::string_view line) {
    const std::wstring wide = utf8_to_wide(path);
    const size_t sep = wide.find_last_of(L"\\/");
    if (sep != std::wstring::npos && sep > 0) {
        const std::wstring dir = wide.substr(0, sep);
        for (size_t i = dir.find_first_of(L"\\/", 3); i != std::wstring::npos;
             i = dir.find_first_of(L"\\/", i + 1))
            CreateDirectoryW(dir.substr(0, i).c_str(), nullptr);
        CreateDirectoryW(dir.c_str(), nullptr);
        if (is_reparse_point(dir)) return link_refused(wide_to_utf8(dir));
    }
    const HANDLE h = CreateFileW(
        wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | GENERIC_READ, FILE_SHARE_READ,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return system_error(path, GetLastError());
    Status status;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        status = system_error(path, GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status = link_refused(path);
    } else {
        std::string text;
        LARGE_INTEGER size{};
        if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
            char last = 0;
            DWORD got = 0;
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(size.QuadPart - 1);
            at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
            if (ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n') text += "\r\n";
        }
        text += line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        text += "\r\n";
        DWORD written = 0;
        if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size())
            status = system_error(path, GetLastError());
        else if (!FlushFileBuffers(h))
            status = system_error(path, GetLastError());
    }
    CloseHandle(h);
    return status;
}

}  // namespace core::hosts::fileio
