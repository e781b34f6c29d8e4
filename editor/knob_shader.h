#pragma once
// The knob shader: the knob is re-lit in software whenever its angle changes, so that the light
// on its surface stays put while the knob turns. Three layers painted at the knob's rest position
// (albedo with alpha, surface normals, material factors) are rotated about the knob axis into
// 352 x 352 work bitmaps by the platform; then every covered pixel's normal is turned by the same
// angle and lit from the lighting texture (a lit sphere indexed by the normal's x and y):
//
//   o = E0 (E1 m_k + L_k m_A)     per colour channel k, in linear light
//
// with L_k the albedo decoded from sRGB, m the bilinear texture sample, E0 the material's light
// factor (blue) and E1 its reflection factor (green). The factor 4 on the texture colours lets
// highlights exceed the albedo. The result is cached per angle.
//
// Everything here works on raw 32-bit pixel rows as GDI+ locks them (bytes B, G, R, A in memory
// order); the rotation, the locking and the final image draw are the platform's (KnobLayerSurfaces).
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zel::oneknob {

// Fixed geometry in scene image space: the knob axis, and the work area the knob is shaded in
// (so the axis lies at work pixel (176.5, 176)).
inline constexpr double knobAxisX = 490.5;
inline constexpr double knobAxisY = 478.0;
inline constexpr int workAreaLeft = 314;
inline constexpr int workAreaTop = 302;
inline constexpr int workAreaSize = 352;

inline constexpr int lightingTextureSize = 128;
inline constexpr std::size_t srgbEncodeSteps = 4096; // the encode table has one more entry

struct PixelRows {
    std::uint8_t* pixels = nullptr; // first row
    std::ptrdiff_t strideBytes = 0; // from one row to the next (may be negative)
    int width = 0;
    int height = 0;
};

struct ConstPixelRows {
    const std::uint8_t* pixels = nullptr;
    std::ptrdiff_t strideBytes = 0;
    int width = 0;
    int height = 0;
};

// sRGB transfer tables: bytes to linear light, and linear light in 1/4096 steps back to bytes.
struct SrgbTables {
    SrgbTables() noexcept;

    std::array<double, 256> decode{};                       // i / 255 decoded
    std::array<std::uint8_t, srgbEncodeSteps + 1> encode{}; // i / 4096 encoded, nearest byte
};

// The lighting texture as floats: texel (x, y) is (4 lin(R), 4 lin(G), 4 lin(B), A / 255).
class LightingTexture {
public:
    LightingTexture();

    // From the texture image locked as 32-bit ARGB, not premultiplied (128 x 128 at least).
    void fill(const ConstPixelRows& straightArgb, const SrgbTables& tables) noexcept;

    float* texel(int x, int y) noexcept { return &texels_[texelIndex(x, y)]; }
    const float* texel(int x, int y) const noexcept { return &texels_[texelIndex(x, y)]; }

private:
    static std::size_t texelIndex(int x, int y) noexcept
    {
        return (static_cast<std::size_t>(y) * lightingTextureSize + static_cast<std::size_t>(x)) * 4;
    }

    std::vector<float> texels_; // rows top to bottom, four floats per texel: R, G, B, A
};

// The three work bitmaps as locked: the rotated albedo (read and overwritten with the result),
// the rotated normals and the rotated material, all premultiplied ARGB.
struct KnobLayerPixels {
    PixelRows albedo;
    ConstPixelRows normals;
    ConstPixelRows material;
};

// One shading pass over the common area of the three layers (angle in degrees, positive =
// clockwise on screen). Pixels whose albedo alpha is 0 are left alone; alpha never changes.
void shadeKnobPixels(const KnobLayerPixels& layers, double angleDegrees, const SrgbTables& tables,
                     const LightingTexture& texture) noexcept;

// What the platform does for the shader: rotate the three layers into the work bitmaps, lock them,
// unlock them, and draw the result (the albedo work bitmap) at the work area.
class KnobLayerSurfaces {
public:
    // True when all three layers were turned without a failure (a failing call is still noted
    // and the pass goes on).
    virtual bool rotateLayers(double angleDegrees) noexcept = 0;
    // All three locked (true), or none (false: whatever was locked is unlocked again).
    virtual bool lockLayers(KnobLayerPixels& pixels) noexcept = 0;
    virtual void unlockLayers() noexcept = 0;
    virtual void drawShadedKnob() noexcept = 0;

protected:
    ~KnobLayerSurfaces() = default;
};

// The shader's tables, texture and the angle of the picture held in the albedo work bitmap.
class KnobShader {
public:
    KnobShader() = default;

    const SrgbTables& tables() const noexcept { return tables_; }
    LightingTexture& lightingTexture() noexcept { return texture_; }
    const LightingTexture& lightingTexture() const noexcept { return texture_; }

    // The lit knob at `angleDegrees`. The same angle as the cached picture (exactly) only draws
    // it; any other angle rotates, shades and draws. A failed lock draws nothing. The picture is
    // cached only after a pass in which everything succeeded: once the rotation has overwritten
    // the work bitmaps, a failure leaves no cached angle (NaN), so that the next paint shades again
    // instead of showing a half-made picture as the old one.
    void draw(KnobLayerSurfaces& surfaces, double angleDegrees) noexcept;

    // NaN until a shading pass completed, and after a pass that failed.
    double cachedAngle() const noexcept { return cachedAngle_; }

private:
    SrgbTables tables_;
    LightingTexture texture_;
    double cachedAngle_ = std::numeric_limits<double>::quiet_NaN();
};

} // namespace zel::oneknob
