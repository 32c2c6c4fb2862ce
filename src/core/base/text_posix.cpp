#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

#include "core/base/text.h"
#include "core/base/text_sys.h"

namespace core::text {

std::string decode_by_system(std::string_view bytes, const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return decode_cp1252(bytes);
    std::string out;
    char buf[4096];
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        const size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, sizeof buf - o_left);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // An undecodable byte: one replacement character, then go on.
            append_utf8(out, kReplacement);
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string system_codepage() {
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    std::string name;
    if (loc != static_cast<locale_t>(0)) {
        name = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    name = upper_ascii(name);
    // UTF-8 already failed, and plain ASCII names no real code page.
    if (name.empty() || name == "UTF-8" || name == "UTF8" || name == "ANSI_X3.4-1968" ||
        name == "ASCII")
        return "CP1252";
    return name;
}

// Console tools here write in the locale's charset like everything else.
std::string console_codepage() {
    return system_codepage();
}

}  // namespace core::text
