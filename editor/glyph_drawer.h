#pragma once
// The glyph text drawer: a text in the built-in vector font, stroked with GDI+, centred on a point
// (see glyph_text.h for the layout). Characters the font lacks are skipped.
#include <string_view>

#include "editor/glyph_text.h"
#include "editor/scene_assets.h"

namespace zel::oneknob {

void drawGlyphText(Gdiplus::Graphics& graphics, const SceneAssets& assets, std::wstring_view text, double centreX,
                   double centreY, const GlyphStyle& style, Gdiplus::Color colour, DrawStatus& status) noexcept;

} // namespace zel::oneknob
