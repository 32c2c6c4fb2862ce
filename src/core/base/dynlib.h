#pragma once

#include <initializer_list>
#include <string>

#include "core/base/error.h"

namespace core {

// A shared library opened at run time. Facilities that may be absent (the
// packet driver, the SSH client) are reached only through this, so a missing
// library is a missing facility and never a start-up failure. Libraries are
// never unloaded: they serve until the process ends.
class DynLib final {
  public:
    // Opens the first of `names` that loads; false when none does.
    bool open(std::initializer_list<const char*> names);
    bool is_open() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    const std::string& error() const { return error_; }

  private:
    // The system's half (dynlib_posix.cpp, dynlib_win.cpp).
    static Result<void*> load(const char* name);
    static void* find(void* handle, const char* name);

    void* handle_ = nullptr;
    std::string error_;
};

// Resolves `name` into the function pointer `fn`; false when it is missing.
template <typename Fn>
bool resolve(const DynLib& lib, Fn*& fn, const char* name) {
    fn = reinterpret_cast<Fn*>(lib.symbol(name));
    return fn != nullptr;
}

// A facility loaded once: its library, its table of entry points, and why it
// is missing when it is.
template <typename Api>
struct Facility {
    DynLib lib;
    Api api{};
    std::string error;
    bool ok = false;

    const Api* get() const { return ok ? &api : nullptr; }
};

// Opens the first library of `names` that loads and fills the table with
// `resolve_all(lib, api, missing)`, which names a missing entry point.
template <typename Api, typename Resolver>
Facility<Api> load_facility(std::initializer_list<const char*> names, Resolver resolve_all) {
    Facility<Api> f;
    if (!f.lib.open(names)) {
        f.error = f.lib.error();
        return f;
    }
    std::string missing;
    f.ok = resolve_all(f.lib, f.api, missing);
    if (!f.ok) f.error = "falta " + missing;
    return f;
}

}  // namespace core
