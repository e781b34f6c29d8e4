#pragma once
// Layout of a text set in the built-in vector font (glyph_table.h): its width and the transform
// that centres it. The drawing itself (stroking the glyph paths) is the platform's; this part is
// the same everywhere.
#include <string_view>

namespace zel::oneknob {

struct GlyphStyle {
    double scale;    // world units per glyph unit
    double spacing;  // extra advance between characters, glyph units
    double slant;    // world x per glyph unit of y (negative leans the text right)
    double nudge;    // world x added after centring
    double penWidth; // stroke width in glyph units (the pen is drawn under the transform)
};

inline constexpr GlyphStyle valueGlyphStyle{1.1, 0.55, -0.1045, 1.1, 1.65}; // the value read-out
inline constexpr GlyphStyle labelGlyphStyle{0.8, 1.35, 0.0, 0.0, 1.55};     // the ON/OFF caption

// Sum of the advances of the characters that have a glyph, plus (n - 1) times the spacing for
// those n characters; characters without a glyph take no room at all. Glyph units.
double glyphTextWidth(std::u16string_view text, double spacing) noexcept;

// A 2-D affine map in the row-vector form GDI+ uses: (x, y) -> (m11 x + m21 y + dx, m12 x + m22 y + dy).
struct AffineMap {
    double m11 = 1.0;
    double m12 = 0.0;
    double m21 = 0.0;
    double m22 = 1.0;
    double dx = 0.0;
    double dy = 0.0;
};

// Glyph (gx, gy) of the first character -> (k gx + slant gy + x - w k / 2 + nudge, k gy + y - 6 k):
// the text centred on x and its 12-unit em box on y. Each further character is drawn after a
// translation by (advance + spacing, 0) in glyph units.
AffineMap glyphTextTransform(std::u16string_view text, double centreX, double centreY,
                             const GlyphStyle& style) noexcept;

} // namespace zel::oneknob
