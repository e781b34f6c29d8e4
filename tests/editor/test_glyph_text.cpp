// Layout of texts in the built-in vector font: widths in glyph units and the centring transform.
#include <gtest/gtest.h>

#include "editor/glyph_text.h"

namespace zel::oneknob {
namespace {

TEST(GlyphText, AutoInTheValueStyle)
{
    // A + u + t + o and three gaps of 0.55.
    const double width = glyphTextWidth(u"Auto", valueGlyphStyle.spacing);
    EXPECT_NEAR(width, 32.35, 1e-12);
    EXPECT_NEAR(width * valueGlyphStyle.scale, 35.585, 1e-12);

    // Centred at (133, 192): the em box's middle (glyph y 6) lands on y, the slant pivots at glyph y 0.
    const AffineMap map = glyphTextTransform(u"Auto", 133.0, 192.0, valueGlyphStyle);
    EXPECT_DOUBLE_EQ(map.m11, 1.1);
    EXPECT_DOUBLE_EQ(map.m21, -0.1045);
    EXPECT_DOUBLE_EQ(map.m22, 1.1);
    EXPECT_DOUBLE_EQ(map.m12, 0.0);
    EXPECT_NEAR(map.dx, 133.0 - 35.585 / 2.0 + 1.1, 1e-12);
    EXPECT_NEAR(map.dy, 192.0 - 6.6, 1e-12);
}

TEST(GlyphText, CharactersWithoutGlyphTakeNoRoom)
{
    EXPECT_DOUBLE_EQ(glyphTextWidth(u"", 1.35), 0.0);
    EXPECT_DOUBLE_EQ(glyphTextWidth(u"O", 1.35), 9.0);
    EXPECT_NEAR(glyphTextWidth(u"OFF", labelGlyphStyle.spacing), 9.0 + 7.7 + 7.7 + 2 * 1.35, 1e-12);
    EXPECT_NEAR(glyphTextWidth(u"x O?F\u00e9", 1.35), glyphTextWidth(u"OF", 1.35), 1e-12);
    EXPECT_NEAR(glyphTextWidth(u"+12.5%", 0.55), 8.1 + 6.0 + 8.1 + 3.2 + 8.1 + 10.0 + 5 * 0.55, 1e-12);
}

} // namespace
} // namespace zel::oneknob
