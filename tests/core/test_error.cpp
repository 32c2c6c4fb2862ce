#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/base/error.h"

namespace {

// The errors users meet read in Spanish first, the system's own text kept
// after them; any other stays the system's text alone.
TEST(SysErrorText, SpanishFirstWithTheSystemsTextAfter) {
    struct Case {
        int code;
        const char* words;
    };
    const Case cases[] = {
        {EACCES, "Permiso denegado"},
        {EPERM, "Permiso denegado"},
        {EBUSY, "Dispositivo o recurso ocupado"},
        {ENOSPC, "No queda espacio en el dispositivo"},
        {ENOENT, "No existe el archivo o el directorio"},
        {EROFS, "Sistema de archivos de solo lectura"},
        {ETIMEDOUT, "Se agotó el tiempo de espera"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::errno_text(c.code),
                  std::string(c.words) + " (" + std::strerror(c.code) + ")")
            << c.code;
    EXPECT_EQ(core::errno_text(EINVAL), std::strerror(EINVAL));
    EXPECT_EQ(core::error_code_text(std::make_error_code(std::errc::device_or_resource_busy)),
              "Dispositivo o recurso ocupado (" +
                  std::make_error_code(std::errc::device_or_resource_busy).message() + ")");
    // A system that said nothing, or already said it in Spanish.
    EXPECT_EQ(core::sys_error_text(core::SysError::busy, ""), "Dispositivo o recurso ocupado");
    EXPECT_EQ(core::sys_error_text(core::SysError::permission, "Permiso denegado"),
              "Permiso denegado");
    EXPECT_EQ(core::sys_error_text(std::nullopt, "Unknown error 999"), "Unknown error 999");
}

TEST(SysErrorText, WindowsCodesOfTheSameErrors) {
    struct Case {
        unsigned long code;
        std::optional<core::SysError> kind;
    };
    const Case cases[] = {
        {5, core::SysError::permission},    {10013, core::SysError::permission},
        {32, core::SysError::busy},         {33, core::SysError::busy},
        {112, core::SysError::no_space},    {2, core::SysError::not_found},
        {3, core::SysError::not_found},     {19, core::SysError::read_only},
        {10060, core::SysError::timed_out}, {87, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::sys_error_of_win32(c.code), c.kind) << c.code;
}

}  // namespace
