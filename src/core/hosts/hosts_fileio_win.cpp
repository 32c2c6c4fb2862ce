#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/base/winutf.h"
#include "core/hosts/hosts_fileio.h"
#include "core/hosts/hosts_fileio_sys.h"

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
    return make_error(kind, sys_error_text(sys_error_of_win32(err), text));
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

Result<std::string> read_from_start(HANDLE h) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return last_error();
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return last_error();
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

// The lock is on one byte far past any real end: LockFileEx locks are
// mandatory for the range they cover, and the resolver and editors must still
// read and write the file while we hold it.
OVERLAPPED lock_range() {
    OVERLAPPED ov{};
    ov.Offset = 0xFFFFFFFEu;
    ov.OffsetHigh = 0x7FFFFFFFu;
    return ov;
}

struct FileState {
    BY_HANDLE_FILE_INFORMATION info{};

    bool same_file(const FileState& o) const {
        return info.dwVolumeSerialNumber == o.info.dwVolumeSerialNumber &&
               info.nFileIndexHigh == o.info.nFileIndexHigh &&
               info.nFileIndexLow == o.info.nFileIndexLow;
    }
    bool same_state(const FileState& o) const {
        return same_file(o) && info.nFileSizeHigh == o.info.nFileSizeHigh &&
               info.nFileSizeLow == o.info.nFileSizeLow &&
               info.ftLastWriteTime.dwLowDateTime == o.info.ftLastWriteTime.dwLowDateTime &&
               info.ftLastWriteTime.dwHighDateTime == o.info.ftLastWriteTime.dwHighDateTime;
    }
};

Result<FileState> state_of(HANDLE h) {
    FileState st;
    if (!GetFileInformationByHandle(h, &st.info)) return last_error();
    return st;
}

// The state of whatever file the path names now.
Result<FileState> state_of(const std::wstring& path) {
    Handle f(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.ok()) return last_error();
    return state_of(f.get());
}

// Others may open it meanwhile, and a replace may rename it away.
HANDLE open_shared(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Replacing a file is two steps, even for ReplaceFile: the old file leaves the
// name, then the new one takes it. Another copy of the program that opened the
// name in between would find it missing and start an empty file there. So our
// own writers of one path also take a named mutex, which spans both steps.
// Names are case-blind on Windows, and so is the mutex's.
std::wstring writers_mutex_name(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(n > 0 && n < full.size() ? n : 0);
    if (full.empty()) full = path;
    std::wstring upper(full.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(),
                      static_cast<int>(full.size()), upper.data(), static_cast<int>(upper.size()),
                      nullptr, nullptr, 0) == static_cast<int>(full.size()))
        full = std::move(upper);
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
    for (const wchar_t c : full) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Global\\quorvel-writers-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// How long a lock is taken again because the file it was on had been
// replaced meanwhile. Locks are not handed out in turn: a writer that
// replaces the file in a tight loop can win many times in a row, so the
// bound is a time, not a number of tries.
constexpr std::chrono::seconds kOpenPatience{10};

// Owns the writers' mutex of one path; the thread that took it lets it go.
class WritersMutex final {
  public:
    explicit WritersMutex(HANDLE h) : mutex_(h ? h : INVALID_HANDLE_VALUE) {}
    ~WritersMutex() {
        if (mutex_.ok()) ReleaseMutex(mutex_.get());
    }
    WritersMutex(const WritersMutex&) = delete;
    WritersMutex& operator=(const WritersMutex&) = delete;

  private:
    Handle mutex_;
};

// Waits for the writers' mutex of the path until the deadline. A copy of the
// program that ended while holding it hands it over as abandoned, which is
// fine: the file itself is checked as always. A copy that keeps it past the
// deadline holds the file as a lock would.
Result<std::unique_ptr<WritersMutex>> take_writers_mutex(
    const std::wstring& path, std::chrono::steady_clock::time_point deadline) {
    const std::wstring name = writers_mutex_name(path);
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    // A session without the right to the global namespace still keeps its
    // own copies apart.
    if (!h && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateMutexW(nullptr, FALSE, (L"Local" + name.substr(name.find(L'\\'))).c_str());
    if (!h) return last_error();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD waited =
        WaitForSingleObject(h, static_cast<DWORD>(std::max<long long>(0, left.count())));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return std::make_unique<WritersMutex>(h);
    const Error failed = last_error();
    CloseHandle(h);
    if (waited == WAIT_TIMEOUT)
        return make_error(ErrorKind::timed_out, "otra copia del programa lo está editando");
    return failed;
}

}  // namespace

struct LockedFile::Impl {
    Impl(HANDLE h, std::wstring path) : file(h), target(std::move(path)) {}
    ~Impl() {
        if (!file.ok()) return;
        OVERLAPPED ov = lock_range();
        UnlockFileEx(file.get(), 0, 1, 0, &ov);
    }

    std::unique_ptr<WritersMutex> writers;  // let go last
    Handle file;
    std::wstring target;
    FileState seen;
    std::string seen_bytes;
};

LockedFile::LockedFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LockedFile::LockedFile(LockedFile&&) noexcept = default;
LockedFile& LockedFile::operator=(LockedFile&&) noexcept = default;
LockedFile::~LockedFile() = default;

Result<LockedFile> LockedFile::open(const std::string& path, Mode mode,
                                    std::chrono::milliseconds lock_wait) {
    const std::wstring target = utf8_to_wide(path);
    const auto now = std::chrono::steady_clock::now();
    const auto give_up = now + kOpenPatience;
    const auto lock_deadline = now + lock_wait;
    Result<std::unique_ptr<WritersMutex>> writers = take_writers_mutex(target, lock_deadline);
    if (!writers) return writers.error();
    while (std::chrono::steady_clock::now() < give_up) {
        // An existing file is opened as such even for appending, so that the
        // same rights decide both modes; creating comes only when it is missing.
        HANDLE h = open_shared(target, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE && mode == Mode::append &&
            GetLastError() == ERROR_FILE_NOT_FOUND)
            h = open_shared(target, OPEN_ALWAYS);
        if (h == INVALID_HANDLE_VALUE) return last_error();
        auto impl = std::make_unique<Impl>(h, target);
        const HANDLE h_locked = impl->file.get();
        const Status locked = poll_lock(lock_deadline, [h_locked]() -> Result<bool> {
            OVERLAPPED ov = lock_range();
            if (LockFileEx(h_locked, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &ov))
                return true;
            if (GetLastError() == ERROR_LOCK_VIOLATION) return false;
            return last_error();
        });
        if (locked) return *locked;
        const Result<FileState> held = state_of(impl->file.get());
        if (!held) return held.error();
        // Windows refuses to write a read-only file to anyone; emulations
        // running as a privileged user may not, so the attribute is checked.
        if (held->info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            return from_win32(ERROR_ACCESS_DENIED);
        const Result<FileState> named = state_of(target);
        if (named && held->same_file(*named)) {
            impl->writers = std::move(*writers);
            return LockedFile(std::move(impl));
        }
    }
    return make_error(ErrorKind::changed, "otro programa lo reemplaza sin cesar");
}

Status LockedFile::append(std::string_view bytes) {
    const HANDLE h = impl_->file.get();
    LARGE_INTEGER before{};
    if (!GetFileSizeEx(h, &before)) return last_error();
    if (!SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) return last_error();
    Status s = write_all(h, bytes);
    if (!s && !FlushFileBuffers(h)) s = last_error();
    if (s && SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) SetEndOfFile(h);
    return s;
}

Result<std::string> LockedFile::read() {
    Result<std::string> data = read_from_start(impl_->file.get());
    if (!data) return data;
    Result<FileState> st = state_of(impl_->file.get());
    if (!st) return st.error();
    impl_->seen = *st;
    impl_->seen_bytes = *data;
    return data;
}

namespace {

// Our own writers wait for the lock; anything else that wrote to the file,
// or put another in its place, since it was read shows here.
Status unchanged_since_read(const LockedFile::Impl& impl) {
    const Result<FileState> held = state_of(impl.file.get());
    if (!held) return held.error();
    const Result<FileState> named = state_of(impl.target);
    if (!named) return named.error();
    if (!held->same_state(impl.seen) || !held->same_file(*named))
        return make_error(ErrorKind::changed, "cambió mientras se editaba");
    const Result<std::string> now = read_from_start(impl.file.get());
    if (!now) return now.error();
    if (*now != impl.seen_bytes)
        return make_error(ErrorKind::changed, "cambió mientras se editaba");
    return {};
}

Status write_at_start(HANDLE h, std::string_view bytes) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return last_error();
    Status s = write_all(h, bytes);
    if (!s && !SetEndOfFile(h)) s = last_error();
    if (!s && !FlushFileBuffers(h)) s = last_error();
    return s;
}

Status rewrite_in_place(const LockedFile::Impl& impl, std::string_view bytes) {
    if (Status s = unchanged_since_read(impl)) return s;
    const HANDLE h = impl.file.get();
    return rewrite_checked(
        wide_to_utf8(impl.target), bytes, impl.seen_bytes,
        [h](std::string_view b) { return write_at_start(h, b); },
        [h] { return read_from_start(h); });
}

}  // namespace

Status create_synced(const std::string& path, std::string_view bytes) {
    const std::wstring wide = utf8_to_wide(path);
    Status s;
    {
        Handle f(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.ok()) return last_error();
        s = write_all(f.get(), bytes);
        if (!s && !FlushFileBuffers(f.get())) s = last_error();
    }
    if (s) DeleteFileW(wide.c_str());
    return s;
}

std::string temp_folder() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) return ".\\";
    return wide_to_utf8(std::wstring(buf, n));
}

void remove_file(const std::string& path) {
    DeleteFileW(utf8_to_wide(path).c_str());
}

Status LockedFile::replace(std::string_view bytes) {
    const std::wstring& target = impl_->target;
    const std::wstring temp = target + L".quorvel-tmp";
    {
        Handle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.ok()) {
            const Error refused = last_error();
            return in_place_instead(
                rewrite_in_place(*impl_, bytes),
                "no se pudo crear el archivo nuevo junto a él (" + refused.text + ")");
        }
        Status s = write_all(f.get(), bytes);
        if (!s && !FlushFileBuffers(f.get())) s = last_error();
        if (s) {
            DeleteFileW(temp.c_str());
            return s;
        }
    }
    Status s = unchanged_since_read(*impl_);
    if (s) {
        DeleteFileW(temp.c_str());
        return s;
    }
    // ReplaceFile gives the new content the old file's ACLs and attributes.
    if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr))
        return {};
    const DWORD err = GetLastError();
    // The old file could not leave its name (another program holds it open
    // without letting it be renamed) or the new one is on another volume:
    // both names are as they were, and the content goes in place instead.
    if (err == ERROR_UNABLE_TO_REMOVE_REPLACED || err == ERROR_NOT_SAME_DEVICE) {
        DeleteFileW(temp.c_str());
        return in_place_instead(
            rewrite_in_place(*impl_, bytes),
            "el archivo nuevo no pudo ocupar su nombre (" + from_win32(err).text + ")");
    }
    if (err != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        DeleteFileW(temp.c_str());
        return from_win32(err);
    }
    // The old file has left the name already and the new one did not take
    // it: the new content, in the temporary file, is now the only copy.
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    return make_error(ErrorKind::failed, "no se pudo poner el archivo nuevo en su sitio (" +
                                             last_error().text + "); su contenido está en " +
                                             wide_to_utf8(temp));
}

Result<std::string> read_all(const std::string& path) {
    Handle f(CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return last_error();
    return read_from_start(f.get());
}

}  // namespace core::hosts::fileio
