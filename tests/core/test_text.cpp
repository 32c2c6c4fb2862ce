#include <gtest/gtest.h>

#include "core/text.h"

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

TEST(Text, RejectsOverlongAndSurrogateForms) {
    EXPECT_FALSE(core::text::is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(core::text::is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(core::text::is_valid_utf8("\xE2\x82"));  // cut short
    EXPECT_TRUE(core::text::is_valid_utf8("\xF0\x9F\x94\x8E"));
}

#ifndef _WIN32
TEST(Text, FallsBackToCp1252WhenTheLocaleNamesNoCodePage) {
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(core::text::system_codepage(), "CP1252");
    EXPECT_EQ(core::text::decode("Direcci\xF3n"), "Dirección");
    ::unsetenv("LC_ALL");
}
#endif

TEST(Text, Trim) {
    EXPECT_EQ(core::text::trim("  a b \r\n"), "a b");
    EXPECT_EQ(core::text::trim(" \t\n"), "");
}

}  // namespace
