#include "core/base/dynlib.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace core {

#ifdef _WIN32
namespace {

bool is_full_path(const char* name) {
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                       name[1] == ':' && sep(name[2]);
    return drive || (sep(name[0]) && sep(name[1]));
}

}  // namespace
#endif

bool DynLib::open(std::initializer_list<const char*> names) {
    for (const char* name : names) {
#ifdef _WIN32
        // LOAD_LIBRARY_SEARCH_* keeps the current directory out of the search.
        // The library's own directory (where Npcap keeps Packet.dll beside
        // wpcap.dll) may only be asked for with a full path: with a bare name
        // the call fails outright.
        DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
        if (is_full_path(name)) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
        HMODULE h = LoadLibraryExA(name, nullptr, flags);
        if (h) {
            handle_ = reinterpret_cast<void*>(h);
            return true;
        }
        error_ = std::string(name) + ": error " + std::to_string(GetLastError());
#else
        if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            handle_ = h;
            return true;
        }
        const char* why = dlerror();
        error_ = why ? why : name;
#endif
    }
    return false;
}

void* DynLib::symbol(const char* name) const {
    if (!handle_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

}  // namespace core
