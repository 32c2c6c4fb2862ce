#include "core/base/dynlib.h"

namespace core {

bool DynLib::open(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        Result<void*> h = load(name);
        if (h) {
            handle_ = *h;
            return true;
        }
        error_ = h.error().text;
    }
    return false;
}

void* DynLib::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return find(handle_, name);
}

}  // namespace core
