#include <windows.h>

#include "core/base/dynlib.h"

namespace core {
namespace {

bool is_full_path(const char* name) {
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                       name[1] == ':' && sep(name[2]);
    return drive || (sep(name[0]) && sep(name[1]));
}

}  // namespace

Result<void*> DynLib::load(const char* name) {
    // LOAD_LIBRARY_SEARCH_* keeps the current directory out of the search.
    // The library's own directory (where Npcap keeps Packet.dll beside
    // wpcap.dll) may only be asked for with a full path: with a bare name
    // the call fails outright.
    DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (is_full_path(name)) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    if (HMODULE h = LoadLibraryExA(name, nullptr, flags)) return reinterpret_cast<void*>(h);
    return make_error(ErrorKind::unavailable,
                      std::string(name) + ": error " + std::to_string(GetLastError()));
}

void* DynLib::find(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

}  // namespace core
