#include <windows.h>

#include <algorithm>
#include <string>

#include "core/base/winutf.h"
#include "core/scanner/history.h"

namespace core::scanner {
namespace {

std::string last_error_text(DWORD err) {
    return "error " + std::to_string(err);
}

}  // namespace

std::string write_file_replacing(const std::string& path, const std::string& bytes) {
    const std::wstring target = utf8_to_wide(path);
    const std::wstring temp = target + L".tmp";
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return last_error_text(GetLastError());
    DWORD err = 0;
    size_t done = 0;
    while (done < bytes.size() && !err) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(f, bytes.data() + done, chunk, &n, nullptr) || n == 0)
            err = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        done += n;
    }
    if (!err && !FlushFileBuffers(f)) err = GetLastError();
    CloseHandle(f);
    if (!err && !MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = GetLastError();
    if (err) {
        DeleteFileW(temp.c_str());
        return last_error_text(err);
    }
    return {};
}

}  // namespace core::scanner
