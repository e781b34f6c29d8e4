#include "artwork.h"

#include <array>
#include <numbers>

#include "editor/embedded_images.h"
#include "editor/knob_shader.h"
#include "raster.h"

namespace zel::artwork {
namespace {

constexpr int sceneWidth = oneknob::sceneImageWidth;
constexpr int sceneHeight = oneknob::sceneImageHeight;
constexpr double axisX = oneknob::knobAxisX;
constexpr double axisY = oneknob::knobAxisY;
constexpr double pi = std::numbers::pi;

// ---------------------------------------------------------------------------------------------
// The knob, seen from above: a satin dome cap, a polished chamfer, a narrow shoulder, a knurled
// conical skirt and a rounded lip. Radii in scene image pixels from the axis.
constexpr double capRadius = 85.0;
constexpr double chamferRadius = 93.0;
constexpr double shoulderRadius = 99.0;
constexpr double skirtRadius = 118.0;
constexpr double knobRadius = 122.0;
constexpr int fluteCount = 60;
// The pointer line, straight up at rest.
constexpr double pointerInner = 28.0;
constexpr double pointerOuter = 78.0;
constexpr double pointerHalfWidth = 3.6;

struct KnobSample {
    bool inside = false;
    Colour albedo;
    double nx = 0.0, ny = 0.0, nz = 1.0;
    double light = 1.0;      // E0
    double reflection = 0.0; // E1
};

// Slope of the knob's surface (height falling outward) at radius r, blended smoothly between zones.
double surfaceSlope(double r)
{
    struct Key {
        double r, slope;
    };
    static constexpr std::array<Key, 12> keys{{{0.0, 0.0},
                                               {capRadius - 3.0, (capRadius - 3.0) / 380.0},
                                               {capRadius + 1.0, 0.62},
                                               {chamferRadius - 1.0, 0.62},
                                               {chamferRadius + 1.0, 0.12},
                                               {shoulderRadius - 1.0, 0.12},
                                               {shoulderRadius + 1.5, 2.1},
                                               {skirtRadius - 1.0, 2.1},
                                               {skirtRadius + 1.5, 3.2},
                                               {knobRadius - 0.5, 7.0},
                                               {knobRadius, 7.0},
                                               {1e9, 7.0}}};
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (r <= keys[i].r) {
            if (i == 1) {
                return r / 380.0; // the dome
            }
            const double t = smoothstep(keys[i - 1].r, keys[i].r, r);
            return keys[i - 1].slope + (keys[i].slope - keys[i - 1].slope) * t;
        }
    }
    return keys.back().slope;
}

KnobSample sampleKnob(double dx, double dy)
{
    KnobSample s;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r >= knobRadius) {
        return s;
    }
    s.inside = true;
    const double ux = r > 1e-9 ? dx / r : 0.0;
    const double uy = r > 1e-9 ? dy / r : 0.0;
    const double theta = std::atan2(dy, dx);

    double radialSlope = surfaceSlope(r);
    double tangentialSlope = 0.0;
    double light = 1.0;
    double reflection = 0.0;
    Colour albedo;

    if (r < capRadius) {
        // Satin cap with fine concentric turning marks.
        const double turning = valueNoise(r * 0.9, 0.5, 11) - 0.5;
        radialSlope += 0.035 * std::sin(2.0 * pi * r / 2.6) + 0.02 * turning;
        albedo = srgb(30, 32, 34) * (1.0 + 0.10 * turning);
        reflection = 0.30;
    } else if (r < chamferRadius) {
        albedo = srgb(58, 60, 62);
        reflection = 0.90; // polished
    } else if (r < shoulderRadius) {
        albedo = srgb(34, 36, 38);
        reflection = 0.45;
    } else if (r < skirtRadius) {
        // Knurling: rounded flutes across the skirt, fading in and out at its edges.
        const double fade =
            smoothstep(shoulderRadius, shoulderRadius + 3.0, r) * (1.0 - smoothstep(skirtRadius - 3.0, skirtRadius, r));
        const double phase = fluteCount * theta;
        tangentialSlope = 1.25 * std::sin(phase) * fade;
        const double valley = 0.5 + 0.5 * std::cos(phase); // 1 on a ridge, 0 in a groove
        light = 1.0 - 0.35 * (1.0 - valley) * fade;
        albedo = srgb(26, 28, 29);
        reflection = 0.42;
    } else {
        albedo = srgb(40, 42, 44);
        reflection = 0.55;
    }

    // The pointer: a light inlay that reflects nothing and takes only diffuse light.
    const double pointerDistance = segmentDistance(dx, dy, 0.0, -pointerInner, 0.0, -pointerOuter) - pointerHalfWidth;
    if (pointerDistance < 0.0) {
        albedo = srgb(238, 226, 198);
        reflection = 0.0;
        light = 1.0;
        radialSlope = r / 380.0;
    }

    // Outward slope along the radius, knurl slope across it, then normalised.
    const double tx = -uy;
    const double ty = ux;
    double nx = radialSlope * ux + tangentialSlope * tx;
    double ny = radialSlope * uy + tangentialSlope * ty;
    double nz = 1.0;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    s.nx = nx / length;
    s.ny = ny / length;
    s.nz = nz / length;
    s.albedo = albedo;
    s.light = light;
    s.reflection = reflection;
    return s;
}

enum class KnobLayer {
    albedo,
    normal,
    material
};

// One knob layer over the scene image: 4 x 4 samples per pixel, colour averaged over the covered
// samples, alpha = covered fraction.
Image8 knobLayerImage(KnobLayer layer)
{
    Image8 image(sceneWidth, sceneHeight, 4);
    constexpr int grid = 4;
    const int x0 = static_cast<int>(axisX - knobRadius) - 2;
    const int x1 = static_cast<int>(axisX + knobRadius) + 3;
    const int y0 = static_cast<int>(axisY - knobRadius) - 2;
    const int y1 = static_cast<int>(axisY + knobRadius) + 3;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            int covered = 0;
            double acc[3] = {0.0, 0.0, 0.0};
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    const double px = x + (sx + 0.5) / grid;
                    const double py = y + (sy + 0.5) / grid;
                    const KnobSample s = sampleKnob(px - axisX, py - axisY);
                    if (!s.inside) {
                        continue;
                    }
                    ++covered;
                    switch (layer) {
                    case KnobLayer::albedo:
                        acc[0] += s.albedo.r;
                        acc[1] += s.albedo.g;
                        acc[2] += s.albedo.b;
                        break;
                    case KnobLayer::normal:
                        acc[0] += s.nx;
                        acc[1] += s.ny;
                        acc[2] += s.nz;
                        break;
                    case KnobLayer::material:
                        acc[1] += s.reflection;
                        acc[2] += s.light;
                        break;
                    }
                }
            }
            if (covered == 0) {
                continue;
            }
            std::uint8_t* q = image.at(x, y);
            for (double& v : acc) {
                v /= covered;
            }
            switch (layer) {
            case KnobLayer::albedo:
                q[0] = encodeByte(acc[0]);
                q[1] = encodeByte(acc[1]);
                q[2] = encodeByte(acc[2]);
                break;
            case KnobLayer::normal:
                for (int k = 0; k < 3; ++k) {
                    q[k] = unitByte((acc[k] + 1.0) / 2.0);
                }
                break;
            case KnobLayer::material:
                q[0] = 0;
                q[1] = unitByte(acc[1]);
                q[2] = unitByte(acc[2]);
                break;
            }
            q[3] = unitByte(static_cast<double>(covered) / (grid * grid));
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// The lighting: a soft key light high on the left, a broad sheen around it, a dim ceiling, a cool
// rim from behind on the lower right. Directions: x right, y down, z towards the viewer.
struct Direction {
    double x, y, z;
};
Direction normalised(double x, double y, double z)
{
    const double l = std::sqrt(x * x + y * y + z * z);
    return {x / l, y / l, z / l};
}

// What a mirror facing `r` reflects (linear light; the shader scales the texture by 4).
Colour environment(Direction r)
{
    static const Direction key = normalised(-0.55, -0.68, 0.50);
    static const Direction rim = normalised(0.62, 0.62, -0.48);
    static const Direction back = normalised(-0.25, -0.85, -0.45);
    const double keyDot = r.x * key.x + r.y * key.y + r.z * key.z;
    const double rimDot = r.x * rim.x + r.y * rim.y + r.z * rim.z;
    const double backDot = r.x * back.x + r.y * back.y + r.z * back.z;
    const Colour warmWhite{1.0, 0.97, 0.92};
    const Colour cool{0.62, 0.80, 1.0};
    Colour e{0.006, 0.007, 0.008};
    e = e + warmWhite * (2.2 * std::exp((keyDot - 1.0) / 0.030));
    e = e + warmWhite * (0.16 * std::exp((keyDot - 1.0) / 0.45));
    e = e + Colour{0.030, 0.034, 0.036} * smoothstep(-0.3, 1.0, -r.y);
    e = e + cool * (0.60 * std::exp((rimDot - 1.0) / 0.10));
    e = e + cool * (0.10 * std::exp((backDot - 1.0) / 0.25));
    return e;
}

} // namespace

Image8 knobAlbedoImage() { return knobLayerImage(KnobLayer::albedo); }

Image8 knobNormalImage() { return knobLayerImage(KnobLayer::normal); }

Image8 knobMaterialImage() { return knobLayerImage(KnobLayer::material); }

Image8 knobLightingImage()
{
    constexpr int size = oneknob::lightingTextureSize;
    Image8 image(size, size, 4);
    static const Direction diffuseLight = normalised(-0.45, -0.62, 0.64);
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            // Texel i, j is the normal the shader samples there (x, y in -1..1), kept on the sphere.
            double x = 2.0 * i / (size - 1) - 1.0;
            double y = 2.0 * j / (size - 1) - 1.0;
            const double rr = x * x + y * y;
            if (rr > 1.0) {
                const double l = std::sqrt(rr);
                x /= l;
                y /= l;
            }
            const double z = std::sqrt(std::max(0.0, 1.0 - x * x - y * y));
            // Mirror direction of the view (0, 0, 1) about the normal.
            const Direction r{2.0 * z * x, 2.0 * z * y, 2.0 * z * z - 1.0};
            const Colour e = environment(r) * 0.25;
            const double lambert = x * diffuseLight.x + y * diffuseLight.y + z * diffuseLight.z;
            const double diffuse = 0.16 + 0.84 * clamp01(0.15 + 0.85 * lambert);
            std::uint8_t* q = image.at(i, j);
            q[0] = encodeByte(e.r);
            q[1] = encodeByte(e.g);
            q[2] = encodeByte(e.b);
            q[3] = unitByte(diffuse);
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
namespace {

constexpr double ringRadius = 138.0;
constexpr double ringHalfWidth = 3.0;

Image8 ringImage(int width)
{
    Canvas canvas(width, sceneHeight);
    const Colour glowColour = srgb(4, 215, 228);
    const Colour coreColour = srgb(186, 250, 255);
    canvas.paint(0, 0, width, sceneHeight, [&](double x, double y, Colour& c) {
        const double r = std::hypot(x - axisX, y - axisY);
        const double d = std::abs(r - ringRadius);
        if (d > 14.0) {
            return 0.0;
        }
        const double core = coverage(d - ringHalfWidth);
        const double hot = coverage(d - 1.0);
        const double glow = 0.55 * std::exp(-(d * d) / (2.0 * 4.5 * 4.5));
        c = mix(glowColour, coreColour, hot * 0.8);
        return std::max(core * 0.95, glow);
    });
    return canvas.toImage(4);
}

} // namespace

Image8 valueRingImage() { return ringImage(sceneWidth); }

Image8 wrongSizeRingImage() { return ringImage(sceneWidth - 1); }

Image8 lampImage(bool on)
{
    constexpr int size = 64;
    constexpr double c = size / 2.0;
    constexpr double lensRadius = 20.0;
    constexpr double bezelRadius = 23.5;
    Canvas canvas(size, size);
    canvas.paint(0, 0, size, size, [&](double x, double y, Colour& out) {
        const double dx = x - c;
        const double dy = y - c;
        const double r = std::hypot(dx, dy);
        const double bezel = coverage(r - bezelRadius);
        if (bezel <= 0.0) {
            return 0.0;
        }
        // Dark metal bezel, lit from the upper left.
        const double facing = r > 0.0 ? -(dx * 0.6 + dy * 0.8) / r : 0.0;
        const Colour metal = srgb(28, 27, 24) * (1.0 + 0.6 * facing * smoothstep(lensRadius, bezelRadius, r));
        const double lens = coverage(r - lensRadius);
        const double t = r / lensRadius;
        Colour glass;
        if (on) {
            glass = mix(srgb(255, 246, 214), srgb(255, 176, 52), smoothstep(0.0, 0.75, t));
            glass = mix(glass, srgb(196, 104, 18), smoothstep(0.7, 1.0, t));
        } else {
            glass = mix(srgb(74, 48, 18), srgb(34, 22, 10), smoothstep(0.2, 1.0, t));
        }
        // A soft window reflection on the glass, upper left.
        const double hx = dx + 6.5;
        const double hy = dy + 7.5;
        const double highlight = std::exp(-(hx * hx + hy * hy * 1.6) / (2.0 * 3.6 * 3.6));
        glass = glass + Colour{1.0, 1.0, 1.0} * ((on ? 0.35 : 0.22) * highlight);
        // A thin dark seam where the glass meets the bezel.
        const double seam = std::exp(-((r - lensRadius) * (r - lensRadius)) / (2.0 * 0.8 * 0.8));
        out = mix(metal, glass, lens) * (1.0 - 0.6 * seam);
        return bezel;
    });
    return canvas.toImage(4);
}

// ---------------------------------------------------------------------------------------------
namespace {

// Letters of the logotype in glyph units (12-unit em, y down, baseline at 11), with advances.
struct Letter {
    const char* path;
    double advance;
};
const Letter letterZ{"M1.2 1H7.6L1 11H7.8", 8.8};
const Letter letterE{"M7.2 1H1.4V11H7.4 M1.4 5.9H6.2", 8.4};
const Letter letterL{"M1.4 .9V11H7.2", 7.6};
const Letter letterV{"M.8 1 4.5 11 8.2 1", 9.0};
const Letter letterSmallE{"M1.3 7.7H6.8Q6.9 4.3 4.1 4.3Q1.2 4.3 1.2 7.7Q1.2 11.1 4.2 11.1Q5.8 11.1 6.7 10.1", 8.0};
const Letter letterX{"M1.1 4.4 6.7 11 M6.7 4.4 1.1 11", 7.8};
const Letter letterSmallL{"M2 .6V9.2Q2 11 3.8 10.9", 4.6};
const Letter letterO{"M4 4.3Q6.9 4.3 6.9 7.7Q6.9 11.1 4 11.1Q1.1 11.1 1.1 7.7Q1.1 4.3 4 4.3Z", 8.0};

// Strokes of a word of letters starting at glyph origin (x, y) with scale k; returns the end x.
double addWord(Strokes& strokes, const std::vector<const Letter*>& word, double x, double y, double k, double tracking)
{
    for (const Letter* letter : word) {
        strokes.add(letter->path, {k, 0.0, 0.0, k, x, y});
        x += (letter->advance + tracking) * k;
    }
    return x;
}

// Paints strokes of half width `halfWidth` in `colour`, with a faint dark print edge below.
void paintStrokes(Canvas& canvas, const Strokes& strokes, double halfWidth, Colour colour, double alpha)
{
    double x0, y0, x1, y1;
    strokes.bounds(x0, y0, x1, y1);
    const int bx0 = static_cast<int>(x0 - halfWidth) - 3;
    const int by0 = static_cast<int>(y0 - halfWidth) - 3;
    const int bx1 = static_cast<int>(x1 + halfWidth) + 4;
    const int by1 = static_cast<int>(y1 + halfWidth) + 5;
    canvas.paint(bx0, by0, bx1, by1, [&](double x, double y, Colour& c) {
        c = Colour{0.0, 0.0, 0.0};
        return 0.45 * alpha * coverage(strokes.distance(x - 0.6, y - 1.4) - halfWidth);
    });
    canvas.paint(bx0, by0, bx1, by1, [&](double x, double y, Colour& c) {
        c = colour;
        return alpha * coverage(strokes.distance(x, y) - halfWidth);
    });
}

// Light falls from the upper left: brightness of an edge whose outward normal is (gx, gy).
double edgeFacing(double gx, double gy) { return -(gx * 0.6 + gy * 0.8); }

// Highlights and shadows along the inside of a shape's edge (raised: lit edges bright).
template <class Sdf>
void bevel(Canvas& canvas, int x0, int y0, int x1, int y1, Sdf sdf, double width, double strength, bool raised)
{
    canvas.paint(x0, y0, x1, y1, [&](double x, double y, Colour& c) {
        const double d = sdf(x, y);
        if (d > 0.5 || d < -width - 0.5) {
            return 0.0;
        }
        const double gx = sdf(x + 0.5, y) - sdf(x - 0.5, y);
        const double gy = sdf(x, y + 0.5) - sdf(x, y - 0.5);
        const double gl = std::hypot(gx, gy);
        if (gl < 1e-9) {
            return 0.0;
        }
        double facing = edgeFacing(gx / gl, gy / gl);
        if (!raised) {
            facing = -facing;
        }
        const double inBand = coverage(d) * smoothstep(-width - 0.5, -width * 0.5, d);
        if (facing >= 0.0) {
            c = Colour{1.0, 0.98, 0.94};
            return strength * facing * inBand;
        }
        c = Colour{0.0, 0.0, 0.0};
        return 1.6 * strength * -facing * inBand;
    });
}

void paintScrew(Canvas& canvas, double cx, double cy, double slotAngle)
{
    constexpr double radius = 10.5;
    const int x0 = static_cast<int>(cx - radius) - 4;
    const int y0 = static_cast<int>(cy - radius) - 4;
    // Its small shadow, then the head, then the slot.
    canvas.paint(x0, y0, x0 + 32, y0 + 32, [&](double x, double y, Colour& c) {
        c = Colour{0.0, 0.0, 0.0};
        const double d = std::hypot(x - cx - 1.2, y - cy - 2.0) - radius;
        return 0.5 * clamp01(1.0 - (d + 1.0) / 3.5);
    });
    canvas.paint(x0, y0, x0 + 32, y0 + 32, [&](double x, double y, Colour& c) {
        const double dx = x - cx;
        const double dy = y - cy;
        const double r = std::hypot(dx, dy);
        const double lit = r > 0.0 ? edgeFacing(dx / r, dy / r) * (r / radius) : 0.0;
        c = srgb(62, 66, 66) * (1.0 + 0.65 * lit);
        const double sx = std::cos(slotAngle);
        const double sy = std::sin(slotAngle);
        const double slot =
            segmentDistance(dx, dy, -radius * 0.8 * sx, -radius * 0.8 * sy, radius * 0.8 * sx, radius * 0.8 * sy) - 1.3;
        c = mix(c, srgb(14, 15, 15), coverage(slot));
        return coverage(r - radius);
    });
}

// A pale backlit window (the value read-out and the power caption): recessed bezel, glass with
// a faint gradient and an inner shadow along the top.
void paintDisplayWindow(Canvas& canvas, double cx, double cy, double halfWidth, double halfHeight, double radius,
                        double bezelWidth)
{
    const auto window = [&](double x, double y) {
        return roundedBoxDistance(x, y, cx, cy, halfWidth, halfHeight, radius);
    };
    const auto bezelBox = [&](double x, double y) {
        return roundedBoxDistance(x, y, cx, cy, halfWidth + bezelWidth, halfHeight + bezelWidth, radius + bezelWidth);
    };
    const int x0 = static_cast<int>(cx - halfWidth) - 14;
    const int x1 = static_cast<int>(cx + halfWidth) + 15;
    const int y0 = static_cast<int>(cy - halfHeight) - 14;
    const int y1 = static_cast<int>(cy + halfHeight) + 15;
    // Bezel: a dark recessed frame.
    canvas.paint(x0, y0, x1, y1, [&](double x, double y, Colour& c) {
        c = srgb(12, 14, 14);
        return 0.85 * coverage(bezelBox(x, y));
    });
    bevel(canvas, x0, y0, x1, y1, bezelBox, 3.0, 0.22, false);
    // Glass.
    canvas.paint(x0, y0, x1, y1, [&](double x, double y, Colour& c) {
        const double v = (y - (cy - halfHeight)) / (2.0 * halfHeight);
        const double u = (x - (cx - halfWidth)) / (2.0 * halfWidth);
        Colour glass = mix(srgb(196, 210, 182), srgb(170, 188, 160), v);
        // Backlight a touch brighter in the middle.
        glass = glass * (1.0 + 0.06 * std::exp(-((u - 0.5) * (u - 0.5)) / 0.08));
        // Inner shadow: the glass sits below the bezel, light from above.
        const double d = -window(x, y);
        const double shadow = 0.55 * std::exp(-d / 2.2) + 0.25 * std::exp(-std::max(0.0, y - (cy - halfHeight)) / 6.0);
        glass = glass * (1.0 - std::min(0.8, shadow));
        // Fine noise so it reads as a material, not a flat fill.
        glass = glass * (1.0 + 0.018 * (hashUnit(static_cast<int>(x), static_cast<int>(y), 71) - 0.5));
        c = glass;
        return coverage(window(x, y));
    });
    // A faint diagonal reflection on the glass.
    canvas.paint(x0, y0, x1, y1, [&](double x, double y, Colour& c) {
        c = Colour{1.0, 1.0, 1.0};
        const double band = (x - cx) * 0.35 + (y - cy) + halfHeight * 0.35;
        const double k = std::exp(-(band * band) / (2.0 * 9.0 * 9.0));
        return 0.07 * k * coverage(window(x, y) + 2.0);
    });
}

} // namespace

Image8 panelImage()
{
    Canvas canvas(sceneWidth, sceneHeight);

    // The cabinet: dark anodised aluminium, lighter towards the top, brushed across (long streaks
    // along x, about a pixel high), with a fine grain and a slow mottle.
    Plane grain(sceneWidth, sceneHeight);
    for (int y = 0; y < sceneHeight; ++y) {
        for (int x = 0; x < sceneWidth; ++x) {
            grain.at(x, y) = static_cast<float>(hashUnit(x, y, 3) - 0.5);
        }
    }
    grain = gaussianBlur(grain, 0.6);
    const Colour top = srgb(40, 46, 47);
    const Colour bottom = srgb(25, 29, 30);
    for (int y = 0; y < sceneHeight; ++y) {
        for (int x = 0; x < sceneWidth; ++x) {
            const double v = (y + 0.5) / sceneHeight;
            const double u = (x + 0.5) / sceneWidth;
            Colour c = mix(top, bottom, smoothstep(0.0, 1.0, v));
            const double brush =
                valueNoise(x / 140.0, y * 0.85, 4) - 0.5 + 0.6 * (valueNoise(x / 40.0, y * 0.5 + 300.0, 7) - 0.5);
            const double mottle =
                valueNoise(x / 55.0, y / 55.0, 5) - 0.5 + 0.5 * (valueNoise(x / 17.0, y / 17.0, 6) - 0.5);
            const double light = 1.0 + 0.10 * (0.5 - u) * (1.0 - v);
            c = c * (light * (1.0 + 0.30 * brush + 0.06 * mottle + 0.30 * grain.at(x, y)));
            float* p = canvas.at(x, y);
            p[0] = static_cast<float>(c.r);
            p[1] = static_cast<float>(c.g);
            p[2] = static_cast<float>(c.b);
            p[3] = 1.0f;
        }
    }

    // The faceplate edge: a raised plate inset from the cabinet border.
    const auto plate = [](double x, double y) {
        return roundedBoxDistance(x, y, sceneWidth / 2.0, sceneHeight / 2.0, sceneWidth / 2.0 - 9.0,
                                  sceneHeight / 2.0 - 9.0, 24.0);
    };
    canvas.paint(0, 0, sceneWidth, sceneHeight, [&](double x, double y, Colour& c) {
        c = Colour{0.0, 0.0, 0.0};
        return 0.45 * (1.0 - coverage(plate(x, y)));
    });
    bevel(canvas, 0, 0, sceneWidth, sceneHeight, plate, 3.0, 0.20, true);

    // Screws in the corners.
    paintScrew(canvas, 40.0, 40.0, 0.6);
    paintScrew(canvas, sceneWidth - 40.0, 40.0, 2.1);
    paintScrew(canvas, 40.0, sceneHeight - 40.0, 1.2);
    paintScrew(canvas, sceneWidth - 40.0, sceneHeight - 40.0, 2.7);

    // Ventilation slots, top right.
    for (int i = 0; i < 5; ++i) {
        const double y = 64.0 + 17.0 * i;
        const double ax = 770.0, bx = 900.0;
        const auto slot = [&](double px, double py) { return segmentDistance(px, py, ax, y, bx, y) - 4.5; };
        canvas.paint(760, static_cast<int>(y) - 10, 912, static_cast<int>(y) + 11,
                     [&](double px, double py, Colour& c) {
                         c = srgb(8, 9, 10);
                         return 0.92 * coverage(slot(px, py));
                     });
        bevel(canvas, 760, static_cast<int>(y) - 10, 912, static_cast<int>(y) + 11, slot, 2.5, 0.18, false);
    }

    // The dial: a recessed, spun disc around the knob.
    constexpr double dialRadius = 190.0;
    const int dx0 = static_cast<int>(axisX - dialRadius) - 6;
    const int dx1 = static_cast<int>(axisX + dialRadius) + 7;
    const int dy0 = static_cast<int>(axisY - dialRadius) - 6;
    const int dy1 = static_cast<int>(axisY + dialRadius) + 7;
    const auto dial = [&](double x, double y) { return std::hypot(x - axisX, y - axisY) - dialRadius; };
    canvas.paint(dx0, dy0, dx1, dy1, [&](double x, double y, Colour& c) {
        const double dx = x - axisX;
        const double dy = y - axisY;
        const double r = std::hypot(dx, dy);
        const double theta = std::atan2(dy, dx);
        // Spun metal: concentric streaks, and a soft sheen across the direction of the light.
        const double streak = valueNoise(r * 0.7, 3.5, 8) - 0.5;
        const double sheen = std::pow(std::cos(theta - std::atan2(-0.8, -0.6)), 2.0);
        c = srgb(27, 31, 32) * (1.0 + 0.09 * streak + 0.10 * sheen * (r / dialRadius));
        return coverage(dial(x, y));
    });
    bevel(canvas, dx0, dy0, dx1, dy1, dial, 4.0, 0.20, false);

    // The value ring's unlit track.
    canvas.paint(dx0, dy0, dx1, dy1, [&](double x, double y, Colour& c) {
        const double r = std::hypot(x - axisX, y - axisY);
        c = srgb(10, 12, 13);
        return 0.9 * coverage(std::abs(r - ringRadius) - 5.0);
    });
    canvas.paint(dx0, dy0, dx1, dy1, [&](double x, double y, Colour& c) {
        const double dx = x - axisX;
        const double dy = y - axisY;
        const double r = std::hypot(dx, dy);
        const double d = std::abs(r - ringRadius);
        if (d > 6.0) {
            return 0.0;
        }
        // The groove's far wall catches a little light: its lower half on the inside edge.
        const double facing = r > 0.0 ? edgeFacing(dx / r, dy / r) : 0.0;
        c = Colour{1.0, 1.0, 1.0};
        const double edge = std::exp(-((d - 5.0) * (d - 5.0)) / 1.2);
        return 0.10 * edge * clamp01((r < ringRadius ? -facing : facing));
    });

    // Scale marks: 21 steps of 13.5 degrees from -135 to +135, every fifth long.
    const Colour ink = srgb(226, 216, 190);
    for (int i = 0; i <= 20; ++i) {
        const double angle = (-135.0 + 13.5 * i) * pi / 180.0;
        const double sx = std::sin(angle);
        const double sy = -std::cos(angle);
        const bool major = i % 5 == 0;
        const double inner = major ? 152.0 : 154.0;
        const double outer = major ? 178.0 : 166.0;
        const double halfWidth = major ? 1.9 : 1.2;
        const double alpha = major ? 0.92 : 0.62;
        const double ax = axisX + inner * sx, ay = axisY + inner * sy;
        const double bx = axisX + outer * sx, by = axisY + outer * sy;
        const int x0 = static_cast<int>(std::min(ax, bx)) - 5;
        const int y0 = static_cast<int>(std::min(ay, by)) - 5;
        const int x1 = static_cast<int>(std::max(ax, bx)) + 6;
        const int y1 = static_cast<int>(std::max(ay, by)) + 6;
        canvas.paint(x0, y0, x1, y1, [&](double x, double y, Colour& c) {
            c = ink;
            return alpha * coverage(segmentDistance(x, y, ax, ay, bx, by) - halfWidth);
        });
    }
    // Minus and plus just beyond the ends of the travel.
    {
        Strokes minus;
        Strokes plus;
        const double r = 166.0;
        const double a = 153.0 * pi / 180.0;
        minus.add("M-6.5 0H6.5", {1.0, 0.0, 0.0, 1.0, axisX - r * std::sin(a), axisY - r * std::cos(a)});
        plus.add("M-6.5 0H6.5 M0 -6.5V6.5", {1.0, 0.0, 0.0, 1.0, axisX + r * std::sin(a), axisY - r * std::cos(a)});
        paintStrokes(canvas, minus, 1.7, ink, 0.85);
        paintStrokes(canvas, plus, 1.7, ink, 0.85);
    }

    // The knob's shadow: a wide soft one down and to the right, and a tight contact shadow.
    {
        Plane far(dx1 - dx0 + 80, dy1 - dy0 + 80);
        Plane near(far.width(), far.height());
        for (int y = 0; y < far.height(); ++y) {
            for (int x = 0; x < far.width(); ++x) {
                const double px = dx0 - 40 + x + 0.5;
                const double py = dy0 - 40 + y + 0.5;
                far.at(x, y) = static_cast<float>(coverage(std::hypot(px - axisX - 11.0, py - axisY - 19.0) - 119.0));
                near.at(x, y) = static_cast<float>(coverage(std::hypot(px - axisX - 2.0, py - axisY - 4.0) - 121.0));
            }
        }
        far = gaussianBlur(far, 15.0);
        near = gaussianBlur(near, 4.0);
        for (int y = 0; y < far.height(); ++y) {
            for (int x = 0; x < far.width(); ++x) {
                const int cx = dx0 - 40 + x;
                const int cy = dy0 - 40 + y;
                if (cx < 0 || cy < 0 || cx >= sceneWidth || cy >= sceneHeight) {
                    continue;
                }
                const double alpha = 1.0 - (1.0 - 0.80 * far.at(x, y)) * (1.0 - 0.60 * near.at(x, y));
                canvas.over(cx, cy, Colour{0.0, 0.0, 0.0}, alpha);
            }
        }
    }

    // The value read-out's window below the knob, and the power switch's seat and caption window.
    paintDisplayWindow(canvas, axisX, 707.0, 118.0, 37.0, 9.0, 6.0);
    {
        constexpr double sx = 800.0;
        constexpr double sy = 617.5;
        constexpr double seat = 52.0;
        // The caption window first: the switch's seat overlaps its top edge.
        paintDisplayWindow(canvas, sx, 691.0, 56.0, 24.0, 6.0, 4.0);
        const auto seatSdf = [&](double x, double y) { return std::hypot(x - sx, y - sy) - seat; };
        const int x0 = static_cast<int>(sx - seat) - 6;
        const int y0 = static_cast<int>(sy - seat) - 6;
        canvas.paint(x0, y0, x0 + 134, y0 + 134, [&](double x, double y, Colour& c) {
            const double r = std::hypot(x - sx, y - sy);
            c = srgb(22, 25, 26) * (1.0 + 0.07 * (valueNoise(r * 0.7, 9.5, 12) - 0.5));
            return coverage(seatSdf(x, y));
        });
        bevel(canvas, x0, y0, x0 + 134, y0 + 134, seatSdf, 3.5, 0.30, false);
    }

    // The logotype, top left: "ZEL" in the family's three colours, "Vexlo" in warm cream.
    {
        constexpr double k = 4.1;
        const double baseX = 58.0;
        const double baseY = 52.0;
        const std::array<Colour, 3> family{srgb(4, 215, 228), srgb(255, 192, 75), srgb(239, 50, 153)};
        const std::array<const Letter*, 3> zel{&letterZ, &letterE, &letterL};
        double x = baseX;
        for (std::size_t i = 0; i < zel.size(); ++i) {
            Strokes letter;
            x = addWord(letter, {zel[i]}, x, baseY, k, 0.9);
            paintStrokes(canvas, letter, 0.72 * k, family[i], 0.95);
        }
        Strokes word;
        addWord(word, {&letterV, &letterSmallE, &letterX, &letterSmallL, &letterO}, x + 4.6 * k, baseY, k, 0.35);
        paintStrokes(canvas, word, 0.55 * k, srgb(232, 226, 210), 0.95);
    }

    // A gentle vignette.
    for (int y = 0; y < sceneHeight; ++y) {
        for (int x = 0; x < sceneWidth; ++x) {
            const double u = (x + 0.5) / sceneWidth - 0.5;
            const double v = (y + 0.5) / sceneHeight - 0.5;
            const double k = 1.0 - 0.28 * smoothstep(0.30, 0.75, std::sqrt(u * u + v * v));
            float* p = canvas.at(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                p[ch] = static_cast<float>(p[ch] * k);
            }
        }
    }
    return canvas.toImage(3);
}

std::vector<NamedImage> allImages()
{
    using oneknob::embeddedImage;
    using oneknob::ImageSlot;
    std::vector<NamedImage> images;
    images.push_back({embeddedImage(ImageSlot::panel).fileName, panelImage()});
    images.push_back({embeddedImage(ImageSlot::knobAlbedo).fileName, knobAlbedoImage()});
    images.push_back({embeddedImage(ImageSlot::knobNormal).fileName, knobNormalImage()});
    images.push_back({embeddedImage(ImageSlot::valueRing).fileName, valueRingImage()});
    images.push_back({embeddedImage(ImageSlot::lampOff).fileName, lampImage(false)});
    images.push_back({embeddedImage(ImageSlot::lampOn).fileName, lampImage(true)});
    images.push_back({embeddedImage(ImageSlot::knobMaterial).fileName, knobMaterialImage()});
    images.push_back({embeddedImage(ImageSlot::knobLighting).fileName, knobLightingImage()});
    return images;
}

} // namespace zel::artwork
