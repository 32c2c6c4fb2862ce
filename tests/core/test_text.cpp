#include <gtest/gtest.h>

#include "core/base/text.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace {

TEST(Text, Utf8PassesThroughWhole) {
    const std::string s = "Configuración de Perfil de dominio: ✓";
    EXPECT_TRUE(core::text::is_valid_utf8(s));
    EXPECT_EQ(core::text::decode(s), s);
}

TEST(Text, OneBadByteSendsTheWholeTextToTheCodePage) {
    // "Configuración" in cp1252 beside a valid UTF-8 "é": one decision for all.
    const std::string mixed = "Configuraci\xF3n \xC3\xA9";
    EXPECT_FALSE(core::text::is_valid_utf8(mixed));
    EXPECT_EQ(core::text::decode_codepage(mixed, "CP1252"), "Configuración Ã©");
}

TEST(Text, Cp1252HighRangeAndUnassignedBytes) {
    EXPECT_EQ(core::text::decode_codepage("\x80\x81\x9F", "CP1252"), "€\xEF\xBF\xBDŸ");
    EXPECT_EQ(core::text::decode_codepage("\xE1", "unknown-page"), "á");
    EXPECT_EQ(core::text::decode_codepage("\xE1", "ISO-8859-1"), "á");
}

TEST(Text, Cp850DecodesTheSameEverywhere) {
    // netsh on a Spanish system, byte for byte.
    const std::string bytes = "Acci\xA2n: Bloquear\r\nDirecci\xA2n: Entrada \xA4\xA5\xB5\xE9\xFF";
    for (const char* name : {"CP850", "cp850", "IBM850"})
        EXPECT_EQ(core::text::decode_codepage(bytes, name),
                  "Acción: Bloquear\r\nDirección: Entrada ñÑÁÚ\u00A0")
            << name;
    EXPECT_EQ(core::text::decode_codepage("\xB0\xC9\xCD\xD5", "CP850"), "░╔═ı");
}

TEST(Text, RejectsOverlongAndSurrogateForms) {
    EXPECT_FALSE(core::text::is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(core::text::is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(core::text::is_valid_utf8("\xE2\x82"));  // cut short
    EXPECT_TRUE(core::text::is_valid_utf8("\xF0\x9F\x94\x8E"));
}

TEST(Text, UnknownCodePageNamesDecodeAsCp1252) {
    for (const char* name : {"CPxyz", "CP", "CP99999999999999999999", "UTF-9", "WINDOWS-"})
        EXPECT_EQ(core::text::decode_codepage("Direcci\xF3n \x80", name), "Dirección €") << name;
}

#ifdef _WIN32
TEST(Text, ToolOutputFallsBackToTheConsoleCodePageNotTheAnsiOne) {
    const UINT acp = GetACP();
    EXPECT_EQ(core::text::system_codepage(),
              acp == CP_UTF8 ? "CP1252" : "CP" + std::to_string(acp));
    // Console tools write in the OEM page: 850 on a Spanish system, 437 on an
    // English one. Both hold "ó" at 0xA2, where the ANSI page 1252 has "¢".
    const std::string page = core::text::console_codepage();
    if (page != "CP850" && page != "CP437")
        GTEST_SKIP() << "the console code page here is " << page << ", neither 850 nor 437";
    EXPECT_EQ(core::text::decode("Acci\xA2n:     Bloquear"), "Acción:     Bloquear");
}

TEST(Text, OtherCodePagesThroughTheSystemTables) {
    struct Case {
        UINT page;
        const char* name;
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {850, "CP850", "Direcci\xA2n \xA4", "Dirección ñ"},  // the OEM page of cmd tools
        {437, "cp437", "\xC9\xCD\xBB", "╔═╗"},
        {1251, "CP1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
    };
    std::string missing;
    for (const auto& c : cases) {
        if (!IsValidCodePage(c.page)) {
            missing += " " + std::to_string(c.page);
            continue;
        }
        EXPECT_EQ(core::text::decode_codepage(c.bytes, c.name), c.text) << c.name;
    }
    if (!missing.empty()) GTEST_SKIP() << "code pages not installed here:" << missing;
}
#else
TEST(Text, FallsBackToCp1252WhenTheLocaleNamesNoCodePage) {
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(core::text::system_codepage(), "CP1252");
    EXPECT_EQ(core::text::decode("Direcci\xF3n"), "Dirección");
    EXPECT_EQ(core::text::console_codepage(), "CP1252");
    ::unsetenv("LC_ALL");
}
#endif

TEST(Text, Trim) {
    EXPECT_EQ(core::text::trim("  a b \r\n"), "a b");
    EXPECT_EQ(core::text::trim(" \t\n"), "");
}

}  // namespace
