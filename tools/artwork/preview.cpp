#include "preview.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "editor/embedded_images.h"
#include "editor/glyph_table.h"
#include "editor/glyph_text.h"
#include "editor/knob_shader.h"
#include "raster.h"

namespace zel::artwork {
namespace {

using oneknob::ImageSlot;
constexpr double pi = std::numbers::pi;
constexpr double unitsX = 966.0 / 262.0; // scene image pixels per scene unit
constexpr double unitsY = 814.0 / 221.0;

const Image8& find(const std::vector<NamedImage>& images, ImageSlot slot)
{
    const std::string name = oneknob::embeddedImage(slot).fileName;
    for (const NamedImage& named : images) {
        if (named.fileName == name) {
            return named.image;
        }
    }
    throw std::runtime_error("image missing: " + name);
}

// The preview composes as GDI+ does: in gamma-encoded values, 0..1 floats.
struct Pixel {
    double r, g, b;
};
class Scene {
public:
    explicit Scene(const Image8& panel)
        : width_(panel.width), height_(panel.height), pixels_(static_cast<std::size_t>(width_) * height_)
    {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const std::uint8_t* p = panel.at(x, y);
                at(x, y) = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
            }
        }
    }
    Pixel& at(int x, int y) { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    void over(int x, int y, double r, double g, double b, double alpha) // straight colour
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || alpha <= 0.0) {
            return;
        }
        Pixel& p = at(x, y);
        p.r = r * alpha + p.r * (1.0 - alpha);
        p.g = g * alpha + p.g * (1.0 - alpha);
        p.b = b * alpha + p.b * (1.0 - alpha);
    }
    Image8 image() const
    {
        Image8 out(width_, height_, 3);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const Pixel& p = pixels_[static_cast<std::size_t>(y) * width_ + x];
                std::uint8_t* q = out.at(x, y);
                q[0] = unitByte(p.r);
                q[1] = unitByte(p.g);
                q[2] = unitByte(p.b);
            }
        }
        return out;
    }

private:
    int width_;
    int height_;
    std::vector<Pixel> pixels_;
};

double catmullRom(double t)
{
    t = std::abs(t);
    if (t < 1.0) {
        return 1.5 * t * t * t - 2.5 * t * t + 1.0;
    }
    if (t < 2.0) {
        return -0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0;
    }
    return 0.0;
}

// Premultiplied RGBA of an image at a continuous position (pixel centres at i + 0.5), bicubic.
void sampleBicubic(const Image8& image, double x, double y, double out[4])
{
    const double sx = x - 0.5;
    const double sy = y - 0.5;
    const int ix = static_cast<int>(std::floor(sx));
    const int iy = static_cast<int>(std::floor(sy));
    double acc[4] = {0, 0, 0, 0};
    for (int j = -1; j <= 2; ++j) {
        const double wy = catmullRom(sy - (iy + j));
        const int py = iy + j;
        if (py < 0 || py >= image.height) {
            continue;
        }
        for (int i = -1; i <= 2; ++i) {
            const int px = ix + i;
            if (px < 0 || px >= image.width) {
                continue;
            }
            const double w = wy * catmullRom(sx - (ix + i));
            const std::uint8_t* p = image.at(px, py);
            const double a = p[3] / 255.0;
            acc[0] += w * p[0] / 255.0 * a;
            acc[1] += w * p[1] / 255.0 * a;
            acc[2] += w * p[2] / 255.0 * a;
            acc[3] += w * a;
        }
    }
    out[3] = clamp01(acc[3]);
    for (int k = 0; k < 3; ++k) {
        out[k] = std::min(clamp01(acc[k]), out[3]);
    }
}

// Glyph strokes of a text, mapped from scene units into scene image space.
Strokes glyphStrokes(std::u16string_view text, double centreX, double centreY, const oneknob::GlyphStyle& style)
{
    const oneknob::AffineMap map = oneknob::glyphTextTransform(text, centreX, centreY, style);
    Strokes strokes;
    double offset = 0.0;
    for (const char16_t c : text) {
        const int row = oneknob::glyphRow(c);
        if (row < 0) {
            continue;
        }
        const oneknob::GlyphEntry& glyph = oneknob::glyphTable[static_cast<std::size_t>(row)];
        // (gx + offset, gy) through the text's map, then scene units to image pixels.
        oneknob::AffineMap m;
        m.m11 = map.m11 * unitsX;
        m.m12 = map.m12 * unitsY;
        m.m21 = map.m21 * unitsX;
        m.m22 = map.m22 * unitsY;
        m.dx = (map.m11 * offset + map.dx) * unitsX;
        m.dy = (map.m12 * offset + map.dy) * unitsY;
        strokes.add(glyph.pathText, m);
        offset += glyph.advance + style.spacing;
    }
    return strokes;
}

void paintStrokes(Scene& scene, const Strokes& strokes, double halfWidth, Pixel colour)
{
    if (strokes.empty()) {
        return;
    }
    double x0, y0, x1, y1;
    strokes.bounds(x0, y0, x1, y1);
    for (int y = static_cast<int>(y0 - halfWidth) - 2; y < static_cast<int>(y1 + halfWidth) + 3; ++y) {
        for (int x = static_cast<int>(x0 - halfWidth) - 2; x < static_cast<int>(x1 + halfWidth) + 3; ++x) {
            const double a = coverage(strokes.distance(x + 0.5, y + 0.5) - halfWidth);
            scene.over(x, y, colour.r, colour.g, colour.b, a);
        }
    }
}

Pixel argb(std::uint32_t value, double& alpha)
{
    alpha = ((value >> 24) & 255) / 255.0;
    return {((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0};
}

// A preset blend: colour at position p (0..1) between stops.
Pixel blendAt(const std::vector<std::pair<double, std::uint32_t>>& stops, double p, double& alpha)
{
    std::size_t i = 1;
    while (i + 1 < stops.size() && p > stops[i].first) {
        ++i;
    }
    double a0, a1;
    const Pixel c0 = argb(stops[i - 1].second, a0);
    const Pixel c1 = argb(stops[i].second, a1);
    const double t = clamp01((p - stops[i - 1].first) / std::max(1e-9, stops[i].first - stops[i - 1].first));
    alpha = a0 + (a1 - a0) * t;
    return {c0.r + (c1.r - c0.r) * t, c0.g + (c1.g - c0.g) * t, c0.b + (c1.b - c0.b) * t};
}

} // namespace

std::vector<std::uint8_t> rotatedWorkLayer(const Image8& layer, double angleDegrees)
{
    constexpr int size = oneknob::workAreaSize;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
    const double a = -angleDegrees * pi / 180.0; // back from the screen to the layer
    const double c = std::cos(a);
    const double s = std::sin(a);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = oneknob::workAreaLeft + x + 0.5 - oneknob::knobAxisX;
            const double py = oneknob::workAreaTop + y + 0.5 - oneknob::knobAxisY;
            const double qx = oneknob::knobAxisX + px * c - py * s;
            const double qy = oneknob::knobAxisY + px * s + py * c;
            double v[4];
            sampleBicubic(layer, qx, qy, v);
            std::uint8_t* q = &out[(static_cast<std::size_t>(y) * size + x) * 4];
            q[0] = unitByte(v[2]);
            q[1] = unitByte(v[1]);
            q[2] = unitByte(v[0]);
            q[3] = unitByte(v[3]);
        }
    }
    return out;
}

std::vector<std::uint8_t> shadedKnob(const std::vector<NamedImage>& images, double angleDegrees)
{
    constexpr int size = oneknob::workAreaSize;
    std::vector<std::uint8_t> albedo = rotatedWorkLayer(find(images, ImageSlot::knobAlbedo), angleDegrees);
    const std::vector<std::uint8_t> normals = rotatedWorkLayer(find(images, ImageSlot::knobNormal), angleDegrees);
    const std::vector<std::uint8_t> material = rotatedWorkLayer(find(images, ImageSlot::knobMaterial), angleDegrees);

    // The lighting texture as the editor reads it: straight B, G, R, A.
    const Image8& lighting = find(images, ImageSlot::knobLighting);
    std::vector<std::uint8_t> straight(static_cast<std::size_t>(lighting.width) * lighting.height * 4);
    for (int y = 0; y < lighting.height; ++y) {
        for (int x = 0; x < lighting.width; ++x) {
            const std::uint8_t* p = lighting.at(x, y);
            std::uint8_t* q = &straight[(static_cast<std::size_t>(y) * lighting.width + x) * 4];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    }
    static const oneknob::SrgbTables tables;
    oneknob::LightingTexture texture;
    texture.fill({straight.data(), lighting.width * 4, lighting.width, lighting.height}, tables);

    const std::ptrdiff_t stride = size * 4;
    oneknob::KnobLayerPixels layers{{albedo.data(), stride, size, size},
                                    {normals.data(), stride, size, size},
                                    {material.data(), stride, size, size}};
    oneknob::shadeKnobPixels(layers, angleDegrees, tables, texture);
    return albedo;
}

Image8 composeScene(const std::vector<NamedImage>& images, const PanelState& state)
{
    Scene scene(find(images, ImageSlot::panel));

    // The value ring, revealed from straight up over the ring angle (clockwise positive).
    if (std::abs(state.ringAngleDegrees) >= 1e-8) {
        const Image8& ring = find(images, ImageSlot::valueRing);
        for (int y = 0; y < ring.height; ++y) {
            for (int x = 0; x < ring.width; ++x) {
                const std::uint8_t* p = ring.at(x, y);
                if (p[3] == 0) {
                    continue;
                }
                const double phi =
                    std::atan2(x + 0.5 - oneknob::knobAxisX, -(y + 0.5 - oneknob::knobAxisY)) * 180.0 / pi;
                const double sweep = state.ringAngleDegrees;
                const bool inside = sweep > 0 ? (phi >= 0.0 && phi <= sweep) : (phi <= 0.0 && phi >= sweep);
                if (inside) {
                    scene.over(x, y, p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0);
                }
            }
        }
    }

    // The knob.
    const std::vector<std::uint8_t> knob = shadedKnob(images, state.knobAngleDegrees);
    for (int y = 0; y < oneknob::workAreaSize; ++y) {
        for (int x = 0; x < oneknob::workAreaSize; ++x) {
            const std::uint8_t* q = &knob[(static_cast<std::size_t>(y) * oneknob::workAreaSize + x) * 4];
            if (q[3] == 0) {
                continue;
            }
            const double a = q[3] / 255.0;
            scene.over(oneknob::workAreaLeft + x, oneknob::workAreaTop + y, q[2] / 255.0 / a, q[1] / 255.0 / a,
                       q[0] / 255.0 / a, a);
        }
    }

    // The power switch, in scene units centred at (217, 167.5).
    const double sx = 217.0 * unitsX;
    const double sy = 167.5 * unitsY;
    const int box = 100;
    if (state.powerOn) {
        const std::vector<std::pair<double, std::uint32_t>> glow{{0.0, 0x00eaa130},  {0.27, 0x00eaa130},
                                                                 {0.44, 0x15eaa130}, {0.62, 0x47f4a21f},
                                                                 {0.88, 0xa6ffbd51}, {1.0, 0xa6ffbd51}};
        for (int y = static_cast<int>(sy) - box; y < static_cast<int>(sy) + box; ++y) {
            for (int x = static_cast<int>(sx) - box; x < static_cast<int>(sx) + box; ++x) {
                const double rho = std::hypot((x + 0.5 - sx) / (20.5 * unitsX), (y + 0.5 - sy) / (20.5 * unitsY));
                if (rho >= 1.0) {
                    continue;
                }
                double alpha;
                const Pixel c = blendAt(glow, 1.0 - rho, alpha);
                scene.over(x, y, c.r, c.g, c.b, alpha);
            }
        }
    }
    {
        const std::vector<std::pair<double, std::uint32_t>> body{
            {0.0, 0xffa28b52}, {0.35, 0xff493b25}, {0.62, 0xff1b221d}, {1.0, 0xffa5905a}};
        const double left = 204.5 * unitsX, top = 155.0 * unitsY, w = 25.0 * unitsX, h = 25.0 * unitsY;
        const double angle = 55.0 * pi / 180.0;
        const double span = w * std::cos(angle) + h * std::sin(angle);
        double outlineAlpha;
        const Pixel outline = argb(0xff443d2b, outlineAlpha);
        for (int y = static_cast<int>(top) - 4; y < static_cast<int>(top + h) + 5; ++y) {
            for (int x = static_cast<int>(left) - 4; x < static_cast<int>(left + w) + 5; ++x) {
                const double ex = (x + 0.5 - sx) / (w / 2.0);
                const double ey = (y + 0.5 - sy) / (h / 2.0);
                const double d = (std::sqrt(ex * ex + ey * ey) - 1.0) * (w / 2.0);
                const double a = coverage(d);
                if (a <= 0.0) {
                    continue;
                }
                const double p = ((x + 0.5 - left) * std::cos(angle) + (y + 0.5 - top) * std::sin(angle)) / span;
                double alpha;
                const Pixel c = blendAt(body, clamp01(p), alpha);
                scene.over(x, y, c.r, c.g, c.b, a);
                scene.over(x, y, outline.r, outline.g, outline.b, coverage(std::abs(d) - 0.5 * unitsX));
            }
        }
        // The lamp, 24 units square, bilinear.
        const Image8& lamp = find(images, state.powerOn ? ImageSlot::lampOn : ImageSlot::lampOff);
        const double side = 24.0;
        const double lx = (217.0 - side / 2.0) * unitsX, ly = (167.5 - side / 2.0) * unitsY;
        const double lw = side * unitsX, lh = side * unitsY;
        for (int y = static_cast<int>(ly); y < static_cast<int>(ly + lh) + 1; ++y) {
            for (int x = static_cast<int>(lx); x < static_cast<int>(lx + lw) + 1; ++x) {
                const double u = (x + 0.5 - lx) / lw * lamp.width;
                const double v = (y + 0.5 - ly) / lh * lamp.height;
                double s[4];
                sampleBicubic(lamp, u, v, s);
                if (s[3] > 0.0) {
                    scene.over(x, y, s[0] / s[3], s[1] / s[3], s[2] / s[3], s[3]);
                }
            }
        }
    }

    // Texts in the panel's text colour.
    double textAlpha;
    const Pixel text = argb(0xff203934, textAlpha);
    const Strokes value = glyphStrokes(state.valueText, 133.0, 192.0, oneknob::valueGlyphStyle);
    paintStrokes(scene, value, oneknob::valueGlyphStyle.penWidth * oneknob::valueGlyphStyle.scale * unitsX / 2.0, text);
    const std::u16string caption = state.powerOn ? u"ON" : u"OFF";
    const Strokes label = glyphStrokes(caption, 217.0, 187.5, oneknob::labelGlyphStyle);
    paintStrokes(scene, label, oneknob::labelGlyphStyle.penWidth * oneknob::labelGlyphStyle.scale * unitsX / 2.0, text);
    return scene.image();
}

Image8 editorAtScale(const Image8& scene, double scale)
{
    const int width = static_cast<int>(std::lround(314.0 * scale));
    const int height = static_cast<int>(std::lround(299.0 * scale));
    const double bar = 34.0 * width / 314.0;
    Image8 out(width, height, 3);
    // The bar in its fill colour, with its border line at the bottom.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* q = out.at(x, y);
            const bool border = y + 0.5 >= bar - 1.0 * scale && y + 0.5 < bar;
            q[0] = border ? 0x43 : 0x24;
            q[1] = border ? 0x4c : 0x29;
            q[2] = border ? 0x4d : 0x2a;
        }
    }
    // The scene area, area-averaged from the scene image.
    const int top = static_cast<int>(std::lround(bar));
    const int sceneHeight = height - top;
    const double fx = static_cast<double>(scene.width) / width;
    const double fy = static_cast<double>(scene.height) / sceneHeight;
    for (int y = 0; y < sceneHeight; ++y) {
        for (int x = 0; x < width; ++x) {
            const double sx0 = x * fx, sx1 = (x + 1) * fx;
            const double sy0 = y * fy, sy1 = (y + 1) * fy;
            double acc[3] = {0, 0, 0};
            double total = 0.0;
            for (int j = static_cast<int>(sy0); j < static_cast<int>(std::ceil(sy1)) && j < scene.height; ++j) {
                const double wy = std::min(sy1, j + 1.0) - std::max(sy0, static_cast<double>(j));
                for (int i = static_cast<int>(sx0); i < static_cast<int>(std::ceil(sx1)) && i < scene.width; ++i) {
                    const double w = wy * (std::min(sx1, i + 1.0) - std::max(sx0, static_cast<double>(i)));
                    const std::uint8_t* p = scene.at(i, j);
                    for (int k = 0; k < 3; ++k) {
                        acc[k] += w * p[k];
                    }
                    total += w;
                }
            }
            std::uint8_t* q = out.at(x, top + y);
            for (int k = 0; k < 3; ++k) {
                q[k] = static_cast<std::uint8_t>(std::lround(acc[k] / total));
            }
        }
    }
    return out;
}

Image8 sheet(const std::vector<Image8>& images, int columns, int gap)
{
    const int w = images.at(0).width;
    const int h = images.at(0).height;
    const int rows = (static_cast<int>(images.size()) + columns - 1) / columns;
    Image8 out(columns * w + (columns + 1) * gap, rows * h + (rows + 1) * gap, 3);
    std::fill(out.bytes.begin(), out.bytes.end(), std::uint8_t{18});
    for (std::size_t n = 0; n < images.size(); ++n) {
        const int ox = gap + static_cast<int>(n % static_cast<std::size_t>(columns)) * (w + gap);
        const int oy = gap + static_cast<int>(n / static_cast<std::size_t>(columns)) * (h + gap);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = images[n].at(x, y);
                std::uint8_t* q = out.at(ox + x, oy + y);
                for (int k = 0; k < 3; ++k) {
                    q[k] = p[k];
                }
            }
        }
    }
    return out;
}

} // namespace zel::artwork
