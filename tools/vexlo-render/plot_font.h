#pragma once
// Text in the pictures: a small bitmap font of our own (5 × 9 cells: capitals 7 rows high, two rows
// below the baseline for descenders), so a picture's bytes do not depend on the fonts a machine has.
// Printable ASCII, the middle dot and the minus sign; any other character is drawn as '?'.
// At scale 2 the glyphs are doubled with edge smoothing (a diagonal stays a diagonal).

#include "tools/vexlo-render/plot_image.h"

#include <string_view>

namespace zel::render::font {

inline constexpr int capHeightPixels = 7; ///< at scale 1; the top of a capital to the baseline
inline constexpr int cellHeightPixels = 9;
inline constexpr int advancePixels = 6; ///< from one character to the next, at scale 1

/// Width in pixels of `utf8` drawn at `scale` (1 or 2).
int textWidth(std::string_view utf8, int scale);

/// Draws `utf8` with the top of its capitals at (x, top).
void drawText(Image& image, int x, int top, std::string_view utf8, Colour colour, int scale);

/// Draws `utf8` turned a quarter to the left (reading upwards), starting at (left, bottom): the
/// capitals' tops face left.
void drawTextUpwards(Image& image, int left, int bottom, std::string_view utf8, Colour colour, int scale);

} // namespace zel::render::font
