#include "editor/glyph_drawer.h"

#include <string>

#include "editor/glyph_table.h"

namespace zel::oneknob {

void drawGlyphText(Gdiplus::Graphics& graphics, const SceneAssets& assets, std::wstring_view text, double centreX,
                   double centreY, const GlyphStyle& style, Gdiplus::Color colour, DrawStatus& status) noexcept
{
    // UTF-16 both ways on Windows; the layout works on char16_t.
    char16_t units[64];
    const std::size_t count = text.size() < std::size(units) ? text.size() : std::size(units);
    for (std::size_t i = 0; i < count; ++i) {
        units[i] = static_cast<char16_t>(text[i]);
    }
    const std::u16string_view layoutText(units, count);
    const AffineMap map = glyphTextTransform(layoutText, centreX, centreY, style);

    const Gdiplus::GraphicsState saved = graphics.Save();
    const auto real = [](double value) { return static_cast<Gdiplus::REAL>(value); };
    Gdiplus::Matrix matrix(real(map.m11), real(map.m12), real(map.m21), real(map.m22), real(map.dx), real(map.dy));
    status.note(graphics.MultiplyTransform(&matrix, Gdiplus::MatrixOrderPrepend));
    Gdiplus::Pen pen(colour, real(style.penWidth));
    status.note(pen.SetStartCap(Gdiplus::LineCapRound));
    status.note(pen.SetEndCap(Gdiplus::LineCapRound));
    status.note(pen.SetLineJoin(Gdiplus::LineJoinRound));
    for (const char16_t c : layoutText) {
        const int row = glyphRow(c);
        if (row < 0) {
            continue;
        }
        const GlyphEntry& glyph = glyphTable[static_cast<std::size_t>(row)];
        if (const Gdiplus::GraphicsPath* path = assets.glyphPath(static_cast<std::size_t>(row))) {
            status.note(graphics.DrawPath(&pen, path));
        }
        status.note(
            graphics.TranslateTransform(real(glyph.advance + style.spacing), 0.0f, Gdiplus::MatrixOrderPrepend));
    }
    status.note(graphics.Restore(saved));
}

} // namespace zel::oneknob
