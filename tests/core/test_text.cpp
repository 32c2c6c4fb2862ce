#include <gtest/gtest.h>

#include <utility>

#include "core/base/text.h"

#include <string>
#include <string_view>
#include <vector>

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

using Views = std::vector<std::string_view>;

TEST(Text, LinesEndAtLfCrLfOrALoneCr) {
    struct Case {
        std::string_view text;
        Views lines;
        bool ended;
    };
    const Case cases[] = {
        {"", {}, false},
        {"a", {"a"}, false},
        {"a\n", {"a"}, true},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, false},
        {"\n\n", {"", ""}, true},
        {"\r\r\n", {"", ""}, true},         // a lone CR, then CR LF
        {"a\n\rb", {"a", "", "b"}, false},  // LF CR is two ends
        {"a\r", {"a"}, true},
        {" x \t\r\n", {" x \t"}, true},
        {std::string_view("a\0b\n", 4), {std::string_view("a\0b", 3)}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::text::lines(c.text), c.lines) << testing::PrintToString(c.text);
        EXPECT_EQ(core::text::ends_with_line_end(c.text), c.ended)
            << testing::PrintToString(c.text);
    }
}

TEST(Text, FieldsSplitAtRunsOfSeparators) {
    using core::text::kBlanks;
    using core::text::kWhiteSpace;
    struct Case {
        std::string_view text;
        std::string_view separators;
        Views fields;
    };
    const Case cases[] = {
        {"", kWhiteSpace, {}},
        {" \t \v", kWhiteSpace, {}},
        {"  a\tb  c ", kWhiteSpace, {"a", "b", "c"}},
        {"a\vb\fc\rd\ne", kWhiteSpace, {"a", "b", "c", "d", "e"}},
        {"a\vb\fc\rd e", kBlanks, {"a\vb\fc\rd", "e"}},
        {"  sl  local_address rem", kBlanks, {"sl", "local_address", "rem"}},
        {"caf\xC3\xA9 \xFF", kWhiteSpace, {"caf\xC3\xA9", "\xFF"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::text::fields(c.text, c.separators), c.fields)
            << testing::PrintToString(c.text);
}

TEST(Text, NextFieldLeavesTheRestAfterTheField) {
    std::string_view rest = "  12 (a b)  x";
    EXPECT_EQ(core::text::next_field(rest), "12");
    EXPECT_EQ(rest, " (a b)  x");
    EXPECT_EQ(core::text::next_field(rest), "(a");
    EXPECT_EQ(core::text::next_field(rest), "b)");
    EXPECT_EQ(core::text::next_field(rest), "x");
    EXPECT_EQ(rest, "");
    EXPECT_EQ(core::text::next_field(rest), "");
    std::string_view blanks = "   ";
    EXPECT_EQ(core::text::next_field(blanks), "");
    EXPECT_EQ(blanks, "");
}

TEST(Text, UpperAsciiAndHexValue) {
    EXPECT_EQ(core::text::upper_ascii("Estado ACTIVADO on-Off 09 az{`"),
              "ESTADO ACTIVADO ON-OFF 09 AZ{`");
    // Only ASCII letters: UTF-8 bytes stay as they were.
    EXPECT_EQ(core::text::upper_ascii("configuración ñ"), "CONFIGURACIóN ñ");
    const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10},   {'F', 15}, {'f', 15},
                                           {'g', -1}, {'G', -1}, {'/', -1},   {':', -1}, {'@', -1},
                                           {'`', -1}, {' ', -1}, {'\xC3', -1}};
    for (const auto& [c, v] : digits) EXPECT_EQ(core::text::hex_value(c), v) << c;
}

TEST(Text, LossyUtf8ReplacesEachBadByteAndKeepsTheRest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\xC3\xA9z", "a\xC3\xA9z"},
        {"a\xE9z", "a\xEF\xBF\xBDz"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xE2\x82x\xF0\x9F\x94\x8E", "\xEF\xBF\xBD\xEF\xBF\xBDx\xF0\x9F\x94\x8E"},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(core::text::decode_utf8_lossy(bytes), text) << testing::PrintToString(bytes);
        EXPECT_TRUE(core::text::is_valid_utf8(core::text::decode_utf8_lossy(bytes)));
    }
}

}  // namespace
