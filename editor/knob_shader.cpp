#include "editor/knob_shader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::oneknob {
namespace {

// Byte order of a locked 32-bit pixel.
constexpr int blueByte = 0;
constexpr int greenByte = 1;
constexpr int redByte = 2;
constexpr int alphaByte = 3;

// A premultiplied channel back to its straight value, rounded, capped at 255 (alpha > 0).
constexpr unsigned unpremultiply(unsigned value, unsigned alpha) noexcept
{
    const unsigned straight = (value * 255u + alpha / 2u) / alpha;
    return straight > 255u ? 255u : straight;
}

// The same for every alpha and value, looked up: the pass would otherwise spend most of its time
// in eight integer divisions by a varying alpha per pixel. Row 0 (alpha 0) is never read.
struct UnpremultiplyTable {
    std::array<std::array<std::uint8_t, 256>, 256> straight{};

    constexpr UnpremultiplyTable() noexcept
    {
        for (unsigned alpha = 1; alpha < 256; ++alpha) {
            for (unsigned value = 0; value < 256; ++value) {
                straight[alpha][value] = static_cast<std::uint8_t>(unpremultiply(value, alpha));
            }
        }
    }
};
constexpr UnpremultiplyTable unpremultiplied;

// Normal bytes to components (b / 127.5 - 1) and material bytes to factors (b / 255).
struct ByteScales {
    std::array<double, 256> normal{};
    std::array<double, 256> unit{};

    constexpr ByteScales() noexcept
    {
        for (unsigned b = 0; b < 256; ++b) {
            normal[b] = b / 127.5 - 1.0;
            unit[b] = b / 255.0;
        }
    }
};
constexpr ByteScales byteScales;

// Clamps to 0..1; NaN goes to 0.
inline double unitClamp(double value) noexcept
{
    if (!(value > 0.0)) {
        return 0.0;
    }
    return value > 1.0 ? 1.0 : value;
}

} // namespace

SrgbTables::SrgbTables() noexcept
{
    for (std::size_t i = 0; i < decode.size(); ++i) {
        const double c = static_cast<double>(i) / 255.0;
        decode[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    for (std::size_t i = 0; i < encode.size(); ++i) {
        const double l = static_cast<double>(i) / static_cast<double>(srgbEncodeSteps);
        const double c = l > 0.0031308 ? 1.055 * std::pow(l, 1.0 / 2.4) - 0.055 : 12.92 * l;
        encode[i] = static_cast<std::uint8_t>(std::lround(255.0 * c));
    }
}

LightingTexture::LightingTexture()
    : texels_(static_cast<std::size_t>(lightingTextureSize) * lightingTextureSize * 4, 0.0f)
{}

void LightingTexture::fill(const ConstPixelRows& straightArgb, const SrgbTables& tables) noexcept
{
    if (straightArgb.width < lightingTextureSize || straightArgb.height < lightingTextureSize) {
        return;
    }
    for (int y = 0; y < lightingTextureSize; ++y) {
        const std::uint8_t* row = straightArgb.pixels + y * straightArgb.strideBytes;
        for (int x = 0; x < lightingTextureSize; ++x) {
            const std::uint8_t* pixel = row + 4 * x;
            float* t = texel(x, y);
            t[0] = static_cast<float>(4.0 * tables.decode[pixel[redByte]]);
            t[1] = static_cast<float>(4.0 * tables.decode[pixel[greenByte]]);
            t[2] = static_cast<float>(4.0 * tables.decode[pixel[blueByte]]);
            t[3] = static_cast<float>(pixel[alphaByte] / 255.0);
        }
    }
}

void shadeKnobPixels(const KnobLayerPixels& layers, double angleDegrees, const SrgbTables& tables,
                     const LightingTexture& texture) noexcept
{
    const int width = std::min({layers.albedo.width, layers.normals.width, layers.material.width});
    const int height = std::min({layers.albedo.height, layers.normals.height, layers.material.height});
    const double radians = angleDegrees * std::numbers::pi / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    constexpr double last = lightingTextureSize - 1;

    for (int y = 0; y < height; ++y) {
        std::uint8_t* a = layers.albedo.pixels + y * layers.albedo.strideBytes;
        const std::uint8_t* n = layers.normals.pixels + y * layers.normals.strideBytes;
        const std::uint8_t* m = layers.material.pixels + y * layers.material.strideBytes;
        for (int x = 0; x < width; ++x, a += 4, n += 4, m += 4) {
            const unsigned alpha = a[alphaByte];
            if (alpha == 0) {
                continue;
            }

            // The normal at rest (x from red, y from green; z is not needed), unit length in 3-D.
            double nx = 0.0;
            double ny = 0.0;
            if (const unsigned beta = n[alphaByte]; beta != 0) {
                const auto& straight = unpremultiplied.straight[beta];
                const double rx = byteScales.normal[straight[n[redByte]]];
                const double ry = byteScales.normal[straight[n[greenByte]]];
                const double rz = byteScales.normal[straight[n[blueByte]]];
                const double length = std::sqrt(rx * rx + ry * ry + rz * rz);
                if (length >= 1e-6) {
                    nx = rx / length;
                    ny = ry / length;
                }
            }
            // Turned with the knob, so the light stays where it is.
            const double tx = nx * c - ny * s;
            const double ty = nx * s + ny * c;

            // Bilinear sample of the lighting texture at the turned normal.
            const double u = unitClamp(0.5 * tx + 0.5) * last;
            const double v = unitClamp(0.5 * ty + 0.5) * last;
            const int i = std::min(static_cast<int>(u), lightingTextureSize - 2);
            const int j = std::min(static_cast<int>(v), lightingTextureSize - 2);
            const double fu = u - i;
            const double fv = v - j;
            const float* t00 = texture.texel(i, j);
            const float* t10 = t00 + 4;
            const float* t01 = texture.texel(i, j + 1);
            const float* t11 = t01 + 4;
            double lit[4];
            for (int k = 0; k < 4; ++k) {
                const double top = double{t00[k]} + (double{t10[k]} - double{t00[k]}) * fu;
                const double bottom = double{t01[k]} + (double{t11[k]} - double{t01[k]}) * fu;
                lit[k] = top + (bottom - top) * fv;
            }

            // Material: light factor E0 (blue), reflection factor E1 (green); none = plain light.
            double lightFactor = 1.0;
            double reflection = 0.0;
            if (const unsigned mu = m[alphaByte]; mu != 0) {
                const auto& straight = unpremultiplied.straight[mu];
                lightFactor = byteScales.unit[straight[m[blueByte]]];
                reflection = byteScales.unit[straight[m[greenByte]]];
            }

            // Red, green, blue: light the straight albedo in linear light, encode, premultiply.
            constexpr int channelByte[3] = {redByte, greenByte, blueByte};
            const auto& straightAlbedo = unpremultiplied.straight[alpha];
            for (int k = 0; k < 3; ++k) {
                std::uint8_t& channel = a[channelByte[k]];
                const double albedo = tables.decode[straightAlbedo[channel]];
                const double out = unitClamp(lightFactor * (reflection * lit[k] + albedo * lit[3]));
                const unsigned encoded = tables.encode[static_cast<std::size_t>(out * 4096.0 + 0.5)];
                channel = static_cast<std::uint8_t>((encoded * alpha + 127u) / 255u);
            }
        }
    }
}

void KnobShader::draw(KnobLayerSurfaces& surfaces, double angleDegrees) noexcept
{
    if (angleDegrees == cachedAngle_) {
        surfaces.drawShadedKnob();
        return;
    }
    // From here on the work bitmaps no longer hold the cached picture.
    cachedAngle_ = std::numeric_limits<double>::quiet_NaN();
    const bool rotated = surfaces.rotateLayers(angleDegrees);
    KnobLayerPixels pixels;
    if (!surfaces.lockLayers(pixels)) {
        return;
    }
    shadeKnobPixels(pixels, angleDegrees, tables_, texture_);
    surfaces.unlockLayers();
    if (rotated) {
        cachedAngle_ = angleDegrees;
    }
    surfaces.drawShadedKnob();
}

} // namespace zel::oneknob
