#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// UTF-8 with every byte that does not belong to a valid sequence replaced by
// U+FFFD: files and devices that should speak UTF-8 but may not, read as
// always-valid text with nothing else reinterpreted.
std::string decode_utf8_lossy(std::string_view bytes);

// The lines of `text`: each ends at LF, CR LF or a lone CR, which is not part
// of it. A last line without a line end still counts; nothing follows a final
// line end. The views point into `text`.
std::vector<std::string_view> lines(std::string_view text);

// Whether `text` ends with a line end, that is whether its last line (as
// lines() gives it) was ended.
bool ends_with_line_end(std::string_view text);

// What separates fields: white space as the C locale knows it, or only
// blanks (space and tab), as the kernel's tables and most tools align columns.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
inline constexpr std::string_view kBlanks = " \t";

// The next field of `rest`: separators before it are skipped, and `rest` is
// left just past it. Empty when only separators are left.
std::string_view next_field(std::string_view& rest, std::string_view separators = kWhiteSpace);

// Every field of `text`, in order; runs of separators count as one.
std::vector<std::string_view> fields(std::string_view text,
                                     std::string_view separators = kWhiteSpace);

// ASCII letters a-z raised; every other byte (UTF-8 included) as it was.
std::string upper_ascii(std::string_view text);

// The value of one hexadecimal digit in either case, or -1.
int hex_value(char c);

}  // namespace core::text
