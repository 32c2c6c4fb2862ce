#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

// How the engines' internal steps report failure. The public faces stay the
// records the tabs know (OpResult, ReadResult, empty lists); underneath, an
// action answers with a Status and a read with a Result.
namespace core {

// What went wrong, as far as the caller may want to act on it.
enum class ErrorKind {
    failed,       // anything not named below
    denied,       // the system refused for lack of rights
    not_found,    // no such file, process, program or address
    timed_out,    // a limit passed before an answer came
    unavailable,  // a facility or a system service is missing
    invalid,      // the input was refused before anything was tried
    changed,      // the thing changed under us (a file rewritten meanwhile)
};

// A kind and the text the user reads: our own Spanish text, or what the
// system or a tool said.
struct Error {
    ErrorKind kind = ErrorKind::failed;
    std::string text;

    bool operator==(const Error&) const = default;
};

inline Error make_error(ErrorKind kind, std::string text) {
    return Error{kind, std::move(text)};
}

// The system errors users meet, which the messages name in Spanish before
// the system's own text.
enum class SysError { permission, busy, no_space, not_found, read_only, timed_out };

// Which of those an errno value (both systems' C runtime) or a Windows error
// code (GetLastError, WSAGetLastError) is, if any.
std::optional<SysError> sys_error_of_errno(int code);
std::optional<SysError> sys_error_of_win32(unsigned long code);

// "Dispositivo o recurso ocupado (Device or resource busy)": the Spanish
// words for `cause` with the system's text after them in parentheses; the
// system's text alone when there is no cause, the words alone when the
// system said nothing.
std::string sys_error_text(std::optional<SysError> cause, const std::string& system_text);
// The same for an errno value, with the C runtime's text.
std::string errno_text(int code);
// The same for a std::error_code of the generic or the system category.
std::string error_code_text(const std::error_code& ec);

// An action's outcome: empty on success, else why it failed.
using Status = std::optional<Error>;

// A read's outcome: the value, or why there is none.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

    const Error& error() const { return std::get<1>(v_); }
    // The failure as a Status: empty when there is a value.
    Status status() const { return ok() ? Status{} : Status{error()}; }

  private:
    std::variant<T, Error> v_;
};

}  // namespace core
