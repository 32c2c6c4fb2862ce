#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <system_error>

#include "core/base/winutf.h"
#include "core/hosts/hosts_fileio.h"

namespace core::hosts::fileio {
namespace {

Error from_win32(DWORD err) {
    std::string text = std::system_category().message(static_cast<int>(err));
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    ErrorKind kind = ErrorKind::failed;
    if (err == ERROR_ACCESS_DENIED || err == ERROR_PRIVILEGE_NOT_HELD)
        kind = ErrorKind::denied;
    else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        kind = ErrorKind::not_found;
    return make_error(kind, std::move(text));
}

Error last_error() {
    return from_win32(GetLastError());
}

class Handle final {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (ok()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

Status write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace

Result<std::string> read_all(const std::string& path) {
    Handle f(CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return last_error();
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return last_error();
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

Status append(const std::string& path, std::string_view bytes) {
    Handle f(CreateFileW(utf8_to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return last_error();
    return write_all(f.get(), bytes);
}

Status replace(const std::string& path, std::string_view bytes) {
    const std::wstring target = utf8_to_wide(path);
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return last_error();
    const std::wstring temp = target + L".quorvel-tmp";
    {
        Handle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.ok()) return last_error();
        Status s = write_all(f.get(), bytes);
        if (!s && !FlushFileBuffers(f.get())) s = last_error();
        if (s) {
            DeleteFileW(temp.c_str());
            return s;
        }
    }
    // ReplaceFile gives the new content the old file's ACLs and attributes.
    if (!ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
        const Error e = last_error();
        DeleteFileW(temp.c_str());
        return e;
    }
    return {};
}

std::string user_data_dir() {
    wchar_t buf[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
        return {};
    return wide_to_utf8(buf) + "\\Quorvel";
}

}  // namespace core::hosts::fileio
