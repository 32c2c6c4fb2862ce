#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text decoder's system half (text_posix.cpp, text_win.cpp: the system's
// code page and its converter) and the pieces of the common half it uses.
namespace core::text {

inline constexpr uint32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, uint32_t cp);
std::string decode_cp1252(std::string_view bytes);

// `bytes` in the code page `name` (upper case; neither cp1252 nor Latin-1,
// which are decoded without the system) as UTF-8, by the system's converter.
// A name the system does not know decodes as cp1252.
std::string decode_by_system(std::string_view bytes, const std::string& name);

}  // namespace core::text
