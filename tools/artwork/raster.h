#pragma once
// The artwork generator's drawing kit: linear-light float canvases, anti-aliasing from signed
// distances, separable Gaussian blur, hash noise and stroked path texts. Deterministic: plain
// IEEE arithmetic, no threads, no clocks, fixed seeds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/glyph_text.h"
#include "png_writer.h"

namespace zel::artwork {

struct Colour {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

inline Colour operator*(Colour c, double k) { return {c.r * k, c.g * k, c.b * k}; }
inline Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Colour mix(Colour a, Colour b, double t) { return a * (1.0 - t) + b * t; }

double srgbToLinear(double encoded);
double linearToSrgb(double linear);
// A colour given as sRGB bytes, in linear light.
Colour srgb(int r, int g, int b);
std::uint8_t encodeByte(double linear); // clamped, sRGB encoded, rounded
std::uint8_t unitByte(double value);    // clamped 0..1, times 255, rounded (data layers)

inline double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
inline double smoothstep(double edge0, double edge1, double x)
{
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}
// Coverage of a pixel by a shape at signed distance d (pixels, negative inside).
inline double coverage(double d) { return clamp01(0.5 - d); }

// Premultiplied linear RGBA.
class Canvas {
public:
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    float* at(int x, int y) { return &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4]; }
    const float* at(int x, int y) const { return &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4]; }

    // Source colour (straight) with alpha, composited over the pixel.
    void over(int x, int y, Colour c, double alpha);
    void fill(Colour c);

    // Every pixel centre (x + 0.5, y + 0.5) of the box through `shade`, which returns the
    // source's alpha and sets its colour.
    template <class Shade>
    void paint(int x0, int y0, int x1, int y1, Shade shade)
    {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width_);
        y1 = std::min(y1, height_);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                Colour c;
                const double alpha = shade(x + 0.5, y + 0.5, c);
                if (alpha > 0.0) {
                    over(x, y, c, alpha);
                }
            }
        }
    }

    Image8 toImage(int channels) const; // 3: opaque RGB; 4: RGBA with straight colours

private:
    int width_;
    int height_;
    std::vector<float> pixels_;
};

// One float per pixel: masks, heights.
class Plane {
public:
    Plane(int width, int height)
        : width_(width), height_(height), values_(static_cast<std::size_t>(width) * height, 0.0f)
    {}

    int width() const { return width_; }
    int height() const { return height_; }
    float& at(int x, int y) { return values_[static_cast<std::size_t>(y) * width_ + x]; }
    float at(int x, int y) const { return values_[static_cast<std::size_t>(y) * width_ + x]; }
    // Clamped to the edges.
    float clamped(int x, int y) const { return at(std::clamp(x, 0, width_ - 1), std::clamp(y, 0, height_ - 1)); }

private:
    int width_;
    int height_;
    std::vector<float> values_;
};

Plane gaussianBlur(const Plane& plane, double sigma);

std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed);
double hashUnit(int x, int y, std::uint32_t seed);         // 0..1
double valueNoise(double x, double y, std::uint32_t seed); // smooth, 0..1, lattice spacing 1

double segmentDistance(double px, double py, double ax, double ay, double bx, double by);
double roundedBoxDistance(double px, double py, double cx, double cy, double halfWidth, double halfHeight,
                          double radius);

// A path text (the editor's glyph path language) mapped and flattened into line segments.
struct Segment {
    double ax, ay, bx, by;
};
class Strokes {
public:
    void add(const std::string& pathText, const oneknob::AffineMap& map);
    // Distance from the nearest segment.
    double distance(double x, double y) const;
    // Bounding box of the segments.
    void bounds(double& x0, double& y0, double& x1, double& y1) const;
    bool empty() const { return segments_.empty(); }

private:
    std::vector<Segment> segments_;
};

} // namespace zel::artwork
