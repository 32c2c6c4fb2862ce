#pragma once

#include <string>
#include <string_view>

// Decoding of what tools print: UTF-8 when the whole text is valid UTF-8,
// otherwise the system's preferred code page (cp1252 when it names none),
// with U+FFFD for bytes that cannot be decoded. One decision per text.
namespace core::text {

bool is_valid_utf8(std::string_view bytes);

// Always returns UTF-8.
std::string decode(std::string_view bytes);

// The fallback decoder by name ("CP1252", "ISO-8859-1", ...); unknown names
// decode as cp1252.
std::string decode_codepage(std::string_view bytes, const std::string& codepage);

// The code page `decode` falls back to on this system: the locale's charset on
// POSIX, the ANSI code page on Windows ("CP1252" when there is none to name).
std::string system_codepage();

// Cuts white space from both ends.
std::string trim(std::string_view text);

}  // namespace core::text
