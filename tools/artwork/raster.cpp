#include "raster.h"

#include <stdexcept>

#include "editor/path_parser.h"

namespace zel::artwork {

double srgbToLinear(double encoded)
{
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double linear)
{
    return linear > 0.0031308 ? 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055 : 12.92 * linear;
}

Colour srgb(int r, int g, int b) { return {srgbToLinear(r / 255.0), srgbToLinear(g / 255.0), srgbToLinear(b / 255.0)}; }

std::uint8_t encodeByte(double linear)
{
    return static_cast<std::uint8_t>(std::lround(255.0 * linearToSrgb(clamp01(linear))));
}

std::uint8_t unitByte(double value) { return static_cast<std::uint8_t>(std::lround(255.0 * clamp01(value))); }

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 4, 0.0f)
{}

void Canvas::over(int x, int y, Colour c, double alpha)
{
    float* p = at(x, y);
    const double a = clamp01(alpha);
    const double keep = 1.0 - a;
    p[0] = static_cast<float>(c.r * a + p[0] * keep);
    p[1] = static_cast<float>(c.g * a + p[1] * keep);
    p[2] = static_cast<float>(c.b * a + p[2] * keep);
    p[3] = static_cast<float>(a + p[3] * keep);
}

void Canvas::fill(Colour c)
{
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            float* p = at(x, y);
            p[0] = static_cast<float>(c.r);
            p[1] = static_cast<float>(c.g);
            p[2] = static_cast<float>(c.b);
            p[3] = 1.0f;
        }
    }
}

Image8 Canvas::toImage(int channels) const
{
    Image8 image(width_, height_, channels);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const float* p = at(x, y);
            std::uint8_t* q = image.at(x, y);
            const double alpha = channels == 4 ? p[3] : 1.0;
            if (alpha <= 0.0) {
                continue; // fully transparent: all zero
            }
            q[0] = encodeByte(p[0] / alpha);
            q[1] = encodeByte(p[1] / alpha);
            q[2] = encodeByte(p[2] / alpha);
            if (channels == 4) {
                q[3] = unitByte(alpha);
            }
        }
    }
    return image;
}

Plane gaussianBlur(const Plane& plane, double sigma)
{
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-0.5 * (i * i) / (sigma * sigma));
        kernel[static_cast<std::size_t>(i + radius)] = w;
        sum += w;
    }
    for (double& w : kernel) {
        w /= sum;
    }
    Plane across(plane.width(), plane.height());
    for (int y = 0; y < plane.height(); ++y) {
        for (int x = 0; x < plane.width(); ++x) {
            double acc = 0.0;
            for (int i = -radius; i <= radius; ++i) {
                acc += kernel[static_cast<std::size_t>(i + radius)] * plane.clamped(x + i, y);
            }
            across.at(x, y) = static_cast<float>(acc);
        }
    }
    Plane out(plane.width(), plane.height());
    for (int y = 0; y < plane.height(); ++y) {
        for (int x = 0; x < plane.width(); ++x) {
            double acc = 0.0;
            for (int i = -radius; i <= radius; ++i) {
                acc += kernel[static_cast<std::size_t>(i + radius)] * across.clamped(x, y + i);
            }
            out.at(x, y) = static_cast<float>(acc);
        }
    }
    return out;
}

std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

double hashUnit(int x, int y, std::uint32_t seed)
{
    return hash3(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed) / 4294967296.0;
}

double valueNoise(double x, double y, std::uint32_t seed)
{
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const double tx = smoothstep(0.0, 1.0, x - fx);
    const double ty = smoothstep(0.0, 1.0, y - fy);
    const double a = hashUnit(ix, iy, seed);
    const double b = hashUnit(ix + 1, iy, seed);
    const double c = hashUnit(ix, iy + 1, seed);
    const double d = hashUnit(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) * (1.0 - ty) + (c + (d - c) * tx) * ty;
}

double segmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    double t = lengthSquared > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0;
    t = clamp01(t);
    const double ex = px - (ax + t * dx);
    const double ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

double roundedBoxDistance(double px, double py, double cx, double cy, double halfWidth, double halfHeight,
                          double radius)
{
    const double qx = std::abs(px - cx) - (halfWidth - radius);
    const double qy = std::abs(py - cy) - (halfHeight - radius);
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

void Strokes::add(const std::string& pathText, const oneknob::AffineMap& map)
{
    const oneknob::ParsedPath path = oneknob::parsePathText(pathText);
    if (!path.ok()) {
        throw std::runtime_error("artwork path does not parse: " + pathText);
    }
    const auto mapped = [&](double x, double y, double& outX, double& outY) {
        outX = map.m11 * x + map.m21 * y + map.dx;
        outY = map.m12 * x + map.m22 * y + map.dy;
    };
    for (const oneknob::PathFigure& figure : path.figures) {
        double fromX = figure.start.x;
        double fromY = figure.start.y;
        const auto addLine = [&](double toX, double toY) {
            Segment s{};
            mapped(fromX, fromY, s.ax, s.ay);
            mapped(toX, toY, s.bx, s.by);
            segments_.push_back(s);
            fromX = toX;
            fromY = toY;
        };
        for (const oneknob::PathSegment& segment : figure.segments) {
            if (segment.kind == oneknob::SegmentKind::line) {
                addLine(segment.end.x, segment.end.y);
                continue;
            }
            const double x0 = fromX, y0 = fromY;
            constexpr int steps = 24;
            for (int i = 1; i <= steps; ++i) {
                const double t = static_cast<double>(i) / steps;
                const double u = 1.0 - t;
                const double x = u * u * u * x0 + 3 * u * u * t * segment.control1.x +
                                 3 * u * t * t * segment.control2.x + t * t * t * segment.end.x;
                const double y = u * u * u * y0 + 3 * u * u * t * segment.control1.y +
                                 3 * u * t * t * segment.control2.y + t * t * t * segment.end.y;
                addLine(x, y);
            }
        }
        if (figure.closed) {
            addLine(figure.start.x, figure.start.y);
        }
    }
}

double Strokes::distance(double x, double y) const
{
    double best = 1e30;
    for (const Segment& s : segments_) {
        best = std::min(best, segmentDistance(x, y, s.ax, s.ay, s.bx, s.by));
    }
    return best;
}

void Strokes::bounds(double& x0, double& y0, double& x1, double& y1) const
{
    x0 = y0 = 1e30;
    x1 = y1 = -1e30;
    for (const Segment& s : segments_) {
        x0 = std::min({x0, s.ax, s.bx});
        y0 = std::min({y0, s.ay, s.by});
        x1 = std::max({x1, s.ax, s.bx});
        y1 = std::max({y1, s.ay, s.by});
    }
}

} // namespace zel::artwork
