#include <dlfcn.h>

#include "core/base/dynlib.h"

namespace core {

Result<void*> DynLib::load(const char* name) {
    if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return h;
    const char* why = dlerror();
    return make_error(ErrorKind::unavailable, why ? why : name);
}

void* DynLib::find(void* handle, const char* name) {
    return dlsym(handle, name);
}

}  // namespace core
