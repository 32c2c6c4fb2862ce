#include "core/dynlib.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace core {

bool DynLib::open(std::initializer_list<const char*> names) {
    for (const char* name : names) {
#ifdef _WIN32
        // LOAD_LIBRARY_SEARCH_* keeps the current directory out of the search.
        HMODULE h = LoadLibraryExA(
            name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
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
