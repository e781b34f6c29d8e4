#include "tools/vexlo-render/plot_font.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zel::render::font {
namespace {

struct GlyphArt {
    char32_t code;
    const char* rows; ///< nine rows of five pixels, top to bottom, '#' set, '.' clear, one space apart
};

// Our own design: strokes one pixel wide, capitals and digits seven rows from the top, lower case
// five rows high with ascenders to the top and descenders into the last two rows.
constexpr GlyphArt glyphArt[] = {
    {' ', "..... ..... ..... ..... ..... ..... ..... ..... ....."},
    {'!', "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. ..... ....."},
    {'"', ".#.#. .#.#. .#.#. ..... ..... ..... ..... ..... ....."},
    {'#', "..... .#.#. ##### .#.#. ##### .#.#. ..... ..... ....."},
    {'$', "..#.. .#### #.#.. .###. ..#.# ####. ..#.. ..... ....."},
    {'%', "##... ##..# ...#. ..#.. .#... #..## ...## ..... ....."},
    {'&', ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# ..... ....."},
    {'\'', "..#.. ..#.. ..#.. ..... ..... ..... ..... ..... ....."},
    {'(', "...#. ..#.. .#... .#... .#... ..#.. ...#. ..... ....."},
    {')', ".#... ..#.. ...#. ...#. ...#. ..#.. .#... ..... ....."},
    {'*', "..... ..#.. #.#.# .###. #.#.# ..#.. ..... ..... ....."},
    {'+', "..... ..#.. ..#.. ##### ..#.. ..#.. ..... ..... ....."},
    {',', "..... ..... ..... ..... ..... .##.. ..#.. .#... ....."},
    {'-', "..... ..... ..... ##### ..... ..... ..... ..... ....."},
    {'.', "..... ..... ..... ..... ..... .##.. .##.. ..... ....."},
    {'/', "..... ....# ...#. ..#.. .#... #.... ..... ..... ....."},
    {'0', ".###. #...# #..## #.#.# ##..# #...# .###. ..... ....."},
    {'1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. ..... ....."},
    {'2', ".###. #...# ....# ...#. ..#.. .#... ##### ..... ....."},
    {'3', "##### ...#. ..#.. ...#. ....# #...# .###. ..... ....."},
    {'4', "...#. ..##. .#.#. #..#. ##### ...#. ...#. ..... ....."},
    {'5', "##### #.... ####. ....# ....# #...# .###. ..... ....."},
    {'6', "..##. .#... #.... ####. #...# #...# .###. ..... ....."},
    {'7', "##### ....# ...#. ..#.. .#... .#... .#... ..... ....."},
    {'8', ".###. #...# #...# .###. #...# #...# .###. ..... ....."},
    {'9', ".###. #...# #...# .#### ....# ...#. .##.. ..... ....."},
    {':', "..... .##.. .##.. ..... .##.. .##.. ..... ..... ....."},
    {';', "..... .##.. .##.. ..... .##.. ..#.. .#... ..... ....."},
    {'<', "...#. ..#.. .#... #.... .#... ..#.. ...#. ..... ....."},
    {'=', "..... ..... ##### ..... ##### ..... ..... ..... ....."},
    {'>', ".#... ..#.. ...#. ....# ...#. ..#.. .#... ..... ....."},
    {'?', ".###. #...# ....# ...#. ..#.. ..... ..#.. ..... ....."},
    {'@', ".###. #...# ....# .##.# #.#.# #.#.# .###. ..... ....."},
    {'A', ".###. #...# #...# ##### #...# #...# #...# ..... ....."},
    {'B', "####. #...# #...# ####. #...# #...# ####. ..... ....."},
    {'C', ".###. #...# #.... #.... #.... #...# .###. ..... ....."},
    {'D', "###.. #..#. #...# #...# #...# #..#. ###.. ..... ....."},
    {'E', "##### #.... #.... ####. #.... #.... ##### ..... ....."},
    {'F', "##### #.... #.... ####. #.... #.... #.... ..... ....."},
    {'G', ".###. #...# #.... #.### #...# #...# .#### ..... ....."},
    {'H', "#...# #...# #...# ##### #...# #...# #...# ..... ....."},
    {'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ..... ....."},
    {'J', "..### ...#. ...#. ...#. ...#. #..#. .##.. ..... ....."},
    {'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...# ..... ....."},
    {'L', "#.... #.... #.... #.... #.... #.... ##### ..... ....."},
    {'M', "#...# ##.## #.#.# #.#.# #...# #...# #...# ..... ....."},
    {'N', "#...# #...# ##..# #.#.# #..## #...# #...# ..... ....."},
    {'O', ".###. #...# #...# #...# #...# #...# .###. ..... ....."},
    {'P', "####. #...# #...# ####. #.... #.... #.... ..... ....."},
    {'Q', ".###. #...# #...# #...# #.#.# #..#. .##.# ..... ....."},
    {'R', "####. #...# #...# ####. #.#.. #..#. #...# ..... ....."},
    {'S', ".#### #.... #.... .###. ....# ....# ####. ..... ....."},
    {'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..... ....."},
    {'U', "#...# #...# #...# #...# #...# #...# .###. ..... ....."},
    {'V', "#...# #...# #...# #...# #...# .#.#. ..#.. ..... ....."},
    {'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. ..... ....."},
    {'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...# ..... ....."},
    {'Y', "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.. ..... ....."},
    {'Z', "##### ....# ...#. ..#.. .#... #.... ##### ..... ....."},
    {'[', ".###. .#... .#... .#... .#... .#... .###. ..... ....."},
    {'\\', "..... #.... .#... ..#.. ...#. ....# ..... ..... ....."},
    {']', ".###. ...#. ...#. ...#. ...#. ...#. .###. ..... ....."},
    {'^', "..#.. .#.#. #...# ..... ..... ..... ..... ..... ....."},
    {'_', "..... ..... ..... ..... ..... ..... ..... ##### ....."},
    {'`', ".#... ..#.. ...#. ..... ..... ..... ..... ..... ....."},
    {'a', "..... ..... .###. ....# .#### #...# .#### ..... ....."},
    {'b', "#.... #.... #.##. ##..# #...# #...# ####. ..... ....."},
    {'c', "..... ..... .###. #.... #.... #...# .###. ..... ....."},
    {'d', "....# ....# .##.# #..## #...# #...# .#### ..... ....."},
    {'e', "..... ..... .###. #...# ##### #.... .###. ..... ....."},
    {'f', "..##. .#..# .#... ###.. .#... .#... .#... ..... ....."},
    {'g', "..... ..... .#### #...# #...# #...# .#### ....# .###."},
    {'h', "#.... #.... #.##. ##..# #...# #...# #...# ..... ....."},
    {'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. ..... ....."},
    {'j', "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##.."},
    {'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#. ..... ....."},
    {'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ..... ....."},
    {'m', "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.# ..... ....."},
    {'n', "..... ..... #.##. ##..# #...# #...# #...# ..... ....."},
    {'o', "..... ..... .###. #...# #...# #...# .###. ..... ....."},
    {'p', "..... ..... ####. #...# #...# #...# ####. #.... #...."},
    {'q', "..... ..... .#### #...# #...# #...# .#### ....# ....#"},
    {'r', "..... ..... #.##. ##..# #.... #.... #.... ..... ....."},
    {'s', "..... ..... .#### #.... .###. ....# ####. ..... ....."},
    {'t', ".#... .#... ###.. .#... .#... .#..# ..##. ..... ....."},
    {'u', "..... ..... #...# #...# #...# #..## .##.# ..... ....."},
    {'v', "..... ..... #...# #...# #...# .#.#. ..#.. ..... ....."},
    {'w', "..... ..... #...# #...# #.#.# #.#.# .#.#. ..... ....."},
    {'x', "..... ..... #...# .#.#. ..#.. .#.#. #...# ..... ....."},
    {'y', "..... ..... #...# #...# #...# #...# .#### ....# .###."},
    {'z', "..... ..... ##### ...#. ..#.. .#... ##### ..... ....."},
    {'{', "...## ..#.. ..#.. .#... ..#.. ..#.. ...## ..... ....."},
    {'|', "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..... ....."},
    {'}', "##... ..#.. ..#.. ...#. ..#.. ..#.. ##... ..... ....."},
    {'~', "..... ..... .#... #.#.# ...#. ..... ..... ..... ....."},
    {U'\u00b7', "..... ..... ..... ..... .##.. .##.. ..... ..... ....."},
};

constexpr int glyphWidth = 5;

struct Glyph {
    std::array<std::uint8_t, cellHeightPixels> rows{}; ///< bit 4 is the leftmost pixel
};

constexpr Glyph decode(const char* art)
{
    Glyph glyph;
    for (int row = 0; row < cellHeightPixels; ++row)
        for (int column = 0; column < glyphWidth; ++column)
            if (art[row * (glyphWidth + 1) + column] == '#')
                glyph.rows[static_cast<std::size_t>(row)] |= static_cast<std::uint8_t>(1u << (glyphWidth - 1 - column));
    return glyph;
}

const Glyph& glyphFor(char32_t code)
{
    static const auto table = [] {
        std::array<Glyph, 97> glyphs{};
        for (const GlyphArt& art : glyphArt) {
            const std::size_t slot = art.code == U'\u00b7' ? 96 : static_cast<std::size_t>(art.code - U' ');
            glyphs[slot] = decode(art.rows);
        }
        return glyphs;
    }();
    if (code == U'\u2212')
        code = U'-'; // the minus sign
    if (code == U'\u00b7')
        return table[96];
    if (code < U' ' || code > U'~')
        code = U'?';
    return table[static_cast<std::size_t>(code - U' ')];
}

/// The code points of `utf8`; a malformed sequence gives one '?' per byte.
std::vector<char32_t> codePoints(std::string_view utf8)
{
    std::vector<char32_t> codes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
        char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            valid = (next >> 6) == 2;
            code = (code << 6) | (next & 0x3f);
        }
        if (!valid) {
            codes.push_back(U'?');
            ++i;
            continue;
        }
        codes.push_back(code);
        i += static_cast<std::size_t>(length);
    }
    return codes;
}

bool glyphBit(const Glyph& glyph, int column, int row)
{
    if (column < 0 || row < 0 || column >= glyphWidth || row >= cellHeightPixels)
        return false;
    return ((glyph.rows[static_cast<std::size_t>(row)] >> (glyphWidth - 1 - column)) & 1) != 0;
}

/// Calls plot(column, row) for every set pixel of the glyph at `scale`, in cell coordinates. At
/// scale 2 each pixel becomes four, and a corner of the four takes the value of its two outer
/// neighbours when they agree and the other two do not (the scale-by-two edge rule), which rounds
/// diagonal strokes.
template <typename Plot>
void forEachPixel(const Glyph& glyph, int scale, Plot plot)
{
    for (int row = 0; row < cellHeightPixels; ++row) {
        for (int column = 0; column < glyphWidth; ++column) {
            const bool p = glyphBit(glyph, column, row);
            if (scale == 1) {
                if (p)
                    plot(column, row);
                continue;
            }
            const bool above = glyphBit(glyph, column, row - 1);
            const bool right = glyphBit(glyph, column + 1, row);
            const bool left = glyphBit(glyph, column - 1, row);
            const bool below = glyphBit(glyph, column, row + 1);
            const bool corners[4] = {
                (left == above && left != below && above != right) ? above : p,  // top left
                (above == right && above != left && right != below) ? right : p, // top right
                (below == left && below != right && left != above) ? left : p,   // bottom left
                (right == below && right != above && below != left) ? below : p, // bottom right
            };
            for (int k = 0; k < 4; ++k)
                if (corners[k])
                    plot(column * 2 + (k & 1), row * 2 + (k >> 1));
        }
    }
}

} // namespace

int textWidth(std::string_view utf8, int scale)
{
    const auto count = static_cast<int>(codePoints(utf8).size());
    return count == 0 ? 0 : (count * advancePixels - 1) * scale;
}

void drawText(Image& image, int x, int top, std::string_view utf8, Colour colour, int scale)
{
    for (const char32_t code : codePoints(utf8)) {
        forEachPixel(glyphFor(code), scale, [&](int column, int row) { image.set(x + column, top + row, colour); });
        x += advancePixels * scale;
    }
}

void drawTextUpwards(Image& image, int left, int bottom, std::string_view utf8, Colour colour, int scale)
{
    for (const char32_t code : codePoints(utf8)) {
        forEachPixel(glyphFor(code), scale,
                     [&](int column, int row) { image.set(left + row, bottom - column, colour); });
        bottom -= advancePixels * scale;
    }
}

} // namespace zel::render::font
