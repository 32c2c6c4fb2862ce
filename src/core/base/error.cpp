#include "core/base/error.h"

#include <cerrno>
#include <cstring>

namespace core {

std::optional<SysError> sys_error_of_errno(int code) {
    switch (code) {
        case EACCES:
        case EPERM:
            return SysError::permission;
        case EBUSY:
        case ETXTBSY:
            return SysError::busy;
        case ENOSPC:
            return SysError::no_space;
        case ENOENT:
            return SysError::not_found;
        case EROFS:
            return SysError::read_only;
        case ETIMEDOUT:
            return SysError::timed_out;
        default:
            return std::nullopt;
    }
}

std::optional<SysError> sys_error_of_win32(unsigned long code) {
    // The values of winerror.h / winsock2.h, spelt here so that both systems
    // can ask.
    switch (code) {
        case 5:      // ERROR_ACCESS_DENIED
        case 10013:  // WSAEACCES
            return SysError::permission;
        case 32:   // ERROR_SHARING_VIOLATION
        case 33:   // ERROR_LOCK_VIOLATION
        case 170:  // ERROR_BUSY
            return SysError::busy;
        case 39:   // ERROR_HANDLE_DISK_FULL
        case 112:  // ERROR_DISK_FULL
            return SysError::no_space;
        case 2:  // ERROR_FILE_NOT_FOUND
        case 3:  // ERROR_PATH_NOT_FOUND
            return SysError::not_found;
        case 19:  // ERROR_WRITE_PROTECT
            return SysError::read_only;
        case 258:    // WAIT_TIMEOUT
        case 1460:   // ERROR_TIMEOUT
        case 10060:  // WSAETIMEDOUT
            return SysError::timed_out;
        default:
            return std::nullopt;
    }
}

std::string sys_error_text(std::optional<SysError> cause, const std::string& system_text) {
    if (!cause) return system_text;
    const char* words = "";
    switch (*cause) {
        case SysError::permission:
            words = "Permiso denegado";
            break;
        case SysError::busy:
            words = "Dispositivo o recurso ocupado";
            break;
        case SysError::no_space:
            words = "No queda espacio en el dispositivo";
            break;
        case SysError::not_found:
            words = "No existe el archivo o el directorio";
            break;
        case SysError::read_only:
            words = "Sistema de archivos de solo lectura";
            break;
        case SysError::timed_out:
            words = "Se agotó el tiempo de espera";
            break;
    }
    // A system that already speaks Spanish is not repeated.
    if (system_text.empty() || system_text == words) return words;
    return std::string(words) + " (" + system_text + ")";
}

std::string errno_text(int code) {
    return sys_error_text(sys_error_of_errno(code), std::strerror(code));
}

std::string error_code_text(const std::error_code& ec) {
#ifdef _WIN32
    if (ec.category() == std::system_category())
        return sys_error_text(sys_error_of_win32(static_cast<unsigned long>(ec.value())),
                              ec.message());
#endif
    return sys_error_text(sys_error_of_errno(ec.value()), ec.message());
}

}  // namespace core
