#pragma once
// A small PNG encoder for the artwork generator: 8-bit RGB or RGBA, one IDAT, zlib at level 9 and
// the usual per-row filter choice (least sum of absolute differences). Same pixels, same bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace zel::artwork {

// Pixels in PNG order (R, G, B[, A]), rows top to bottom, no padding.
struct Image8 {
    int width = 0;
    int height = 0;
    int channels = 4; // 3 or 4
    std::vector<std::uint8_t> bytes;

    Image8() = default;
    Image8(int w, int h, int c) : width(w), height(h), channels(c), bytes(static_cast<std::size_t>(w * h * c), 0) {}
    std::uint8_t* at(int x, int y) { return &bytes[offset(x, y)]; }
    const std::uint8_t* at(int x, int y) const { return &bytes[offset(x, y)]; }

private:
    std::size_t offset(int x, int y) const { return static_cast<std::size_t>((y * width + x) * channels); }
};

std::vector<std::uint8_t> encodePng(const Image8& image);

// Writes the file whole; false (with errno set) when it cannot.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace zel::artwork
