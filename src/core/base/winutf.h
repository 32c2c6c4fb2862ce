#pragma once

#include <string>
#include <string_view>

namespace core {

// UTF-8 <-> UTF-16 for the wide Win32 calls.
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);

}  // namespace core
