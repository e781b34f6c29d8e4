#pragma once
// An 8-bit RGB picture in memory and its PNG file. The PNG bytes depend only on the pixels: fixed
// zlib settings, no time or text chunks, and the palette form (sorted colours) whenever the picture
// has at most 256 colours, which keeps the drawn pictures small.

#include <cstdint>
#include <string>
#include <vector>

namespace zel::render {

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

class Image {
public:
    Image(int widthPixels, int heightPixels, Colour background);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    Colour pixel(int x, int y) const noexcept;
    /// Drawing outside the picture is clipped: these change nothing there.
    void set(int x, int y, Colour colour) noexcept;
    /// Mixes `colour` over the pixel by `coverage` (0..1).
    void blend(int x, int y, Colour colour, double coverage) noexcept;
    void fillRect(int x, int y, int w, int h, Colour colour) noexcept;
    /// Rows top to bottom, three bytes (red, green, blue) per pixel.
    const std::vector<std::uint8_t>& rgb() const noexcept { return rgb_; }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgb_;
};

/// The PNG file's bytes; empty, with `error` set, when encoding fails.
std::vector<std::uint8_t> encodePng(const Image& image, std::string& error);

/// Writes the picture under a temporary name beside `path` and renames it into place, so a failure
/// leaves no partial file. False, with `error` saying what went wrong, when it cannot.
bool writePng(const Image& image, const std::string& path, std::string& error);

/// Whether a file can be created at `path` (its folder exists and takes new files). Checked by
/// creating and removing a temporary file beside it; `error` says why not.
bool canWriteBeside(const std::string& path, std::string& error);

} // namespace zel::render
