// The amount's text in both directions, as the host, the editor and accessibility see it.
#include "plugin/amount_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using zel::oneknob::amountFromAscii;
using zel::oneknob::amountFromText;
using zel::oneknob::amountToText;

TEST(AmountText, ValueToText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double normalized;
        const char* text;
    };
    const Case cases[] = {
        {0.75, "+50"},
        {0.0, "-100"},
        {0.2625, "-47.5"},
        {1.0, "+100"},
        {0.5, "Auto"},
        {std::nextafter(0.5, 1.0), "+0"},
        {std::nextafter(0.5, 0.0), "+0"},
        {0.5 + 0.04 / 200, "+0"},
        {0.5 - 0.04 / 200, "+0"},
        {0.25, "-50"},
        {0.53125, "+6.3"},
        {0.46875,
         "-6.3"}, // plain exactly +-6.25: the half rounds away from zero                  {0.123456, "-75.3"},                // 75.3088 -> 75.3
        {nan, "Auto"},
        {inf, "Auto"},
        {-inf, "Auto"},
        {-0.3, "-100"},
        {1.7, "+100"},
        {-0.0, "-100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normalized);
        EXPECT_EQ(amountToText(c.normalized), c.text);
    }
}

TEST(AmountText, TextToValue)
{
    struct Case {
        const char* text;
        bool ok;
        double normalized;
    };
    const Case cases[] = {
        {"50", true, 0.75},      {"+50", true, 0.75},       {"5e1", true, 0.75},
        {"  50 %", true, 0.75},  {"\t50\t%\t", true, 0.75}, {"50%", true, 0.75},
        {"-100", true, 0.0},     {"-250", true, 0.0},       {"250", true, 1.0},
        {"AUTO", true, 0.5},     {"auto", true, 0.5},       {"Auto", true, 0.5},
        {" aUtO ", true, 0.5},   {"0", true, 0.5},          {"-0", true, 0.5},
        {"-47.5", true, 0.2625}, {".5", true, 0.5025},      {"5.", true, 0.525},
        {"1e-1", true, 0.5005},  {"-1E+1", true, 0.45},     {"auto%", false, 0},
        {"+-5", false, 0},       {"1,5", false, 0},         {"abc", false, 0},
        {"", false, 0},          {"   ", false, 0},         {"%", false, 0},
        {"+", false, 0},         {"++5", false, 0},         {"5 0", false, 0},
        {"0x10", false, 0},      {"inf", false, 0},         {"nan", false, 0},
        {"-inf", false, 0},      {"1e400", false, 0},       {"1e", false, 0},
        {".", false, 0},         {"-", false, 0},           {"50%%", false, 0},
        {"% 50", false, 0},      {"e5", false, 0},          {"5e+", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const auto value = amountFromAscii(c.text);
        ASSERT_EQ(value.has_value(), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(*value, c.normalized);
        }
    }
}

TEST(AmountText, LengthAndCharacterLimits)
{
    EXPECT_FALSE(amountFromText<char16_t>(nullptr));
    const std::u16string spaces127(127, u' ');
    EXPECT_FALSE(amountFromText(spaces127.c_str())) << "127 spaces: empty";
    std::u16string padded(126, u' ');
    padded += u"5";
    EXPECT_EQ(amountFromText(padded.c_str()), 0.525) << "127 characters are allowed";
    const std::u16string long128 = std::u16string(127, u' ') + u"5";
    EXPECT_FALSE(amountFromText(long128.c_str())) << "128 characters fail at once";
    EXPECT_FALSE(amountFromText(u"5\u00e9")) << "a character above 127 fails";
    EXPECT_FALSE(amountFromText(u"\u00a050"));
}

TEST(AmountText, RoundTripSettlesAfterOneHop)
{
    for (int i = 0; i <= 1000; ++i) {
        const double value = i / 1000.0;
        SCOPED_TRACE(value);
        const std::string text = amountToText(value);
        ASSERT_LE(text.size(), zel::oneknob::maxAmountTextLength);
        const auto back = amountFromAscii(text.c_str());
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(amountToText(*back), text);
        EXPECT_NEAR(*back, value, 0.05 / 200 + 1e-12);
    }
    EXPECT_EQ(amountFromAscii(amountToText(std::nextafter(0.5, 1.0)).c_str()), 0.5);
}
