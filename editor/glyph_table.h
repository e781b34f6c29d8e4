#pragma once
// The editor's built-in vector font: 21 characters, each an advance width and a path text in the
// path language of path_parser.h. Glyph units: the em box is 12 units tall, y grows downward and
// the baseline lies near y 11.5. The value read-out ("Auto", signs, digits, the decimal point) and
// the power caption ("ON", "OFF") are drawn with it; the percent sign is there as well.
#include <array>
#include <cstddef>

namespace zel::oneknob {

struct GlyphEntry {
    char16_t character;
    double advance; // glyph units
    const char* pathText;
};

inline constexpr std::size_t glyphCount = 21;

// The row number is the glyph's slot number.
extern const std::array<GlyphEntry, glyphCount> glyphTable;

// The row of a character, or -1 when the font has no glyph for it.
int glyphRow(char16_t character) noexcept;

} // namespace zel::oneknob
