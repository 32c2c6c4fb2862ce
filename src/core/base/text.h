#pragma once

#include <string>
#include <string_view>

// Decoding of what console tools print: UTF-8 when the whole text is valid
// UTF-8, otherwise the code page console tools write in (cp1252 when the
// system names none), with U+FFFD for bytes that cannot be decoded. One
// decision per text.
namespace core::text {

bool is_valid_utf8(std::string_view bytes);

// Always returns UTF-8.
std::string decode(std::string_view bytes);

// The fallback decoder by name ("CP1252", "CP850", "ISO-8859-1", ...);
// unknown names decode as cp1252.
std::string decode_codepage(std::string_view bytes, const std::string& codepage);

// The code page `decode` falls back to on this system: the locale's charset on
// POSIX, the ANSI code page on Windows ("CP1252" when there is none to name).
std::string system_codepage();

// The code page `decode` falls back to: the one console tools write in. On
// Windows that is the attached console's output page, or for a program
// without a console (a GUI program) the OEM page, which the consoles of the
// tools it starts use: 850 on a Spanish system where the ANSI page is 1252.
// On POSIX the same as system_codepage().
std::string console_codepage();

// Cuts white space from both ends.
std::string trim(std::string_view text);

}  // namespace core::text
