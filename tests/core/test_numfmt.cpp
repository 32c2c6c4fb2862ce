#include <gtest/gtest.h>

#include "core/base/numfmt.h"

namespace {

struct Case {
    double value;
    const char* text;
};

TEST(NumFmt, RoundsTheExactBinaryValueTiesToEven) {
    const Case cases[] = {
        {11.25, "11.2"},  // exact tie, even tenth
        {11.35, "11.3"},  // stored below the tie
        {3.15, "3.1"},    // stored below 3.15
        {7.46, "7.5"},    {0.05, "0.1"},
        {0.0, "0.0"},     {100.0, "100.0"},
        {250.0, "250.0"}, {12.34, "12.3"},
        {-0.04, "0.0"},   {0.25, "0.2"},
        {0.75, "0.8"},    {1e6 + 0.05, "1000000.1"}  // stored just above the tie,
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::format1(c.value), c.text) << c.value;
        EXPECT_EQ(core::format1(core::round1(c.value)), c.text) << c.value;
    }
    EXPECT_DOUBLE_EQ(core::round1(11.25), 11.2);
}

}  // namespace
