#include "editor/glyph_text.h"

#include "editor/glyph_table.h"

namespace zel::oneknob {

double glyphTextWidth(std::u16string_view text, double spacing) noexcept
{
    double width = 0.0;
    int drawn = 0;
    for (const char16_t c : text) {
        const int row = glyphRow(c);
        if (row < 0) {
            continue;
        }
        width += glyphTable[static_cast<std::size_t>(row)].advance;
        ++drawn;
    }
    if (drawn > 1) {
        width += (drawn - 1) * spacing;
    }
    return width;
}

AffineMap glyphTextTransform(std::u16string_view text, double centreX, double centreY, const GlyphStyle& style) noexcept
{
    const double k = style.scale;
    const double width = glyphTextWidth(text, style.spacing);
    AffineMap map;
    map.m11 = k;
    map.m21 = style.slant;
    map.m22 = k;
    map.dx = centreX - width * k / 2.0 + style.nudge;
    map.dy = centreY - 6.0 * k;
    return map;
}

} // namespace zel::oneknob
