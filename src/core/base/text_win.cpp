#include <windows.h>

#include "core/base/text.h"
#include "core/base/text_sys.h"
#include "core/base/winutf.h"

namespace core::text {
namespace {

// "CP850", "WINDOWS-1251", "IBM437", "UTF-8" -> the Windows code page number;
// 0 for names that give none.
UINT windows_codepage(const std::string& name) {
    if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
    std::string_view digits = name;
    for (std::string_view prefix : {"CP", "WINDOWS-", "IBM"}) {
        if (digits.substr(0, prefix.size()) == prefix) {
            digits.remove_prefix(prefix.size());
            break;
        }
    }
    if (digits.empty() || digits.size() > 5) return 0;
    UINT cp = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        cp = cp * 10 + UINT(c - '0');
    }
    return cp;
}

}  // namespace

std::string decode_by_system(std::string_view bytes, const std::string& name) {
    const UINT cp = windows_codepage(name);
    if (cp == 0) return decode_cp1252(bytes);
    if (bytes.empty()) return {};
    const int wlen =
        MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (wlen <= 0) return decode_cp1252(bytes);
    std::wstring wide(static_cast<size_t>(wlen), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), wlen);
    return wide_to_utf8(wide);
}

std::string system_codepage() {
    const UINT acp = GetACP();
    if (acp == CP_UTF8 || acp == 0) return "CP1252";
    return "CP" + std::to_string(acp);
}

std::string console_codepage() {
    // 0 when no console is attached.
    UINT page = GetConsoleOutputCP();
    // Text that failed as UTF-8 was not written in UTF-8, whatever the
    // console claims: the OEM page is the next best guess.
    if (page == 0 || page == CP_UTF8) page = GetOEMCP();
    if (page == 0 || page == CP_UTF8) return system_codepage();
    return "CP" + std::to_string(page);
}

}  // namespace core::text
