// The knob shader's arithmetic on raw pixel rows, its tables, and the angle cache.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/knob_shader.h"

namespace zel::oneknob {
namespace {

// Bytes in memory order: B, G, R, A (premultiplied where the layer is).
struct Pixel {
    std::uint8_t b, g, r, a;
};

// Three one-row layers of `width` pixels.
struct Layers {
    explicit Layers(int width)
        : albedo(static_cast<std::size_t>(width) * 4), normals(albedo.size()), material(albedo.size()), width_(width)
    {}

    static void put(std::vector<std::uint8_t>& layer, int x, Pixel p)
    {
        std::uint8_t* q = &layer[static_cast<std::size_t>(x) * 4];
        q[0] = p.b;
        q[1] = p.g;
        q[2] = p.r;
        q[3] = p.a;
    }

    Pixel at(int x) const
    {
        const std::uint8_t* q = &albedo[static_cast<std::size_t>(x) * 4];
        return {q[0], q[1], q[2], q[3]};
    }

    KnobLayerPixels pixels()
    {
        const auto stride = static_cast<std::ptrdiff_t>(albedo.size());
        return {{albedo.data(), stride, width_, 1},
                {normals.data(), stride, width_, 1},
                {material.data(), stride, width_, 1}};
    }

    std::vector<std::uint8_t> albedo, normals, material;
    int width_;
};

const SrgbTables tables;

std::uint8_t encodeOf(double linear) { return tables.encode[static_cast<std::size_t>(std::lround(linear * 4096.0))]; }

TEST(SrgbTables, EndsAndRoundTrip)
{
    EXPECT_EQ(tables.encode[0], 0);
    EXPECT_EQ(tables.encode[srgbEncodeSteps], 255);
    EXPECT_DOUBLE_EQ(tables.decode[0], 0.0);
    EXPECT_DOUBLE_EQ(tables.decode[255], 1.0);
    EXPECT_NEAR(tables.decode[128], 0.2158605, 1e-7);
    // Every byte survives decoding and encoding at 1/4096 steps: the tables are inverse and fine enough.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(encodeOf(tables.decode[static_cast<std::size_t>(b)]), b) << b;
    }
}

TEST(LightingTexture, FilledFromStraightPixels)
{
    std::vector<std::uint8_t> image(static_cast<std::size_t>(lightingTextureSize) * lightingTextureSize * 4, 0);
    const std::size_t at = (5u * lightingTextureSize + 7u) * 4; // texel (7, 5)
    image[at + 0] = 255;                                        // blue
    image[at + 1] = 128;                                        // green
    image[at + 2] = 0;                                          // red
    image[at + 3] = 51;                                         // alpha
    LightingTexture texture;
    texture.fill({image.data(), lightingTextureSize * 4, lightingTextureSize, lightingTextureSize}, tables);
    const float* t = texture.texel(7, 5);
    EXPECT_FLOAT_EQ(t[0], 0.0f);
    EXPECT_FLOAT_EQ(t[1], static_cast<float>(4.0 * tables.decode[128]));
    EXPECT_FLOAT_EQ(t[2], 4.0f);
    EXPECT_FLOAT_EQ(t[3], 0.2f);
}

// A texture whose red and green give back where it was sampled (R = column / 127, G = row / 127),
// with no diffuse light; lit with full reflection on a black albedo the output encodes the sample point.
LightingTexture coordinateTexture()
{
    LightingTexture texture;
    for (int y = 0; y < lightingTextureSize; ++y) {
        for (int x = 0; x < lightingTextureSize; ++x) {
            float* t = texture.texel(x, y);
            t[0] = static_cast<float>(x) / 127.0f;
            t[1] = static_cast<float>(y) / 127.0f;
            t[2] = 0.0f;
            t[3] = 0.0f;
        }
    }
    return texture;
}

struct NormalCase {
    const char* name;
    Pixel normal; // premultiplied
    double angleDegrees;
    double expectX; // the turned normal's x and y
    double expectY;
};

class TurnedNormal : public testing::TestWithParam<NormalCase> {};

TEST_P(TurnedNormal, SamplesTheTextureWhereTheTurnedNormalPoints)
{
    const NormalCase& c = GetParam();
    const LightingTexture texture = coordinateTexture();
    Layers layers(1);
    Layers::put(layers.albedo, 0, {0, 0, 0, 255});
    Layers::put(layers.normals, 0, c.normal);
    Layers::put(layers.material, 0, {255, 255, 0, 255}); // E0 = 1, E1 = 1
    shadeKnobPixels(layers.pixels(), c.angleDegrees, tables, texture);
    const Pixel out = layers.at(0);
    EXPECT_NEAR(out.r, encodeOf(0.5 * c.expectX + 0.5), 1);
    EXPECT_NEAR(out.g, encodeOf(0.5 * c.expectY + 0.5), 1);
    EXPECT_EQ(out.b, 0);
    EXPECT_EQ(out.a, 255);
}

// Bytes 255 and 0 mean +1 and -1; 128 means 0.0039, which the normalisation keeps small.
constexpr double tiny = 0.5 / 127.5;
INSTANTIATE_TEST_SUITE_P(
    Normals, TurnedNormal,
    testing::Values(NormalCase{"ZeroAlphaIsTheCentre", {200, 10, 250, 0}, 0.0, 0.0, 0.0},
                    NormalCase{"ZeroAlphaTurnedIsTheCentre", {200, 10, 250, 0}, 77.0, 0.0, 0.0},
                    NormalCase{"RightAtRest", {128, 128, 255, 255}, 0.0, 1.0, tiny},
                    NormalCase{"RightTurnedClockwisePointsDown", {128, 128, 255, 255}, 90.0, -tiny, 1.0},
                    NormalCase{"RightTurnedAnticlockwisePointsUp", {128, 128, 255, 255}, -90.0, tiny, -1.0},
                    NormalCase{"UpTurnedClockwisePointsRight", {128, 0, 128, 255}, 90.0, 1.0, tiny},
                    NormalCase{"RightPremultipliedByHalf", {64, 64, 128, 128}, 0.0, 1.0, tiny},
                    NormalCase{"DiagonalIsNormalised", {128, 255, 255, 255}, 0.0, 0.7071, 0.7071},
                    NormalCase{"UpRightAt45", {128, 0, 128, 255}, 45.0, 0.7071, -0.7071}),
    [](const testing::TestParamInfo<NormalCase>& p) { return std::string(p.param.name); });

TEST(KnobShader, ZeroAlphaNormalBlendsTheFourCentreTexels)
{
    // Diffuse light only at the four texels around the centre (63.5, 63.5): an even blend of them.
    LightingTexture texture;
    texture.texel(63, 63)[3] = 0.1f;
    texture.texel(64, 63)[3] = 0.3f;
    texture.texel(63, 64)[3] = 0.5f;
    texture.texel(64, 64)[3] = 0.9f;
    Layers layers(1);
    Layers::put(layers.albedo, 0, {255, 255, 255, 255}); // white albedo, linear 1
    Layers::put(layers.normals, 0, {0, 0, 0, 0});
    // No material pixel: E0 = 1, E1 = 0, so the output is the diffuse light itself.
    shadeKnobPixels(layers.pixels(), 31.0, tables, texture);
    const std::uint8_t expected = encodeOf((0.1 + 0.3 + 0.5 + 0.9) / 4.0);
    const Pixel out = layers.at(0);
    EXPECT_EQ(out.r, expected);
    EXPECT_EQ(out.g, expected);
    EXPECT_EQ(out.b, expected);
}

TEST(KnobShader, OutputIsClampedEncodedAndPremultiplied)
{
    LightingTexture texture;
    for (int y = 0; y < lightingTextureSize; ++y) {
        for (int x = 0; x < lightingTextureSize; ++x) {
            float* t = texture.texel(x, y);
            t[0] = 4.0f;  // red reflection far above 1: clamps to 1, encode index 4096, byte 255
            t[1] = -3.0f; // green below 0: byte 0
            t[2] = 0.25f; // blue in range
            t[3] = 0.5f;  // half the albedo as diffuse light
        }
    }
    Layers layers(5);
    Layers::put(layers.albedo, 0, {0, 0, 0, 255});
    Layers::put(layers.albedo, 1, {0, 0, 0, 128});       // half covered: the result is premultiplied
    Layers::put(layers.albedo, 2, {9, 8, 7, 0});         // not covered: left as it is
    Layers::put(layers.albedo, 3, {255, 255, 255, 255}); // lit only diffusely (material below)
    Layers::put(layers.albedo, 4, {120, 120, 120, 255}); // material light factor 0: black
    for (int x = 0; x < 3; ++x) {
        Layers::put(layers.material, x, {255, 255, 0, 255}); // E0 = 1, E1 = 1
    }
    Layers::put(layers.material, 3, {128, 0, 0, 255}); // E0 = 128/255, E1 = 0
    Layers::put(layers.material, 4, {0, 255, 0, 255}); // E0 = 0
    shadeKnobPixels(layers.pixels(), 0.0, tables, texture);

    const Pixel full = layers.at(0);
    EXPECT_EQ(full.r, 255);
    EXPECT_EQ(full.g, 0);
    EXPECT_EQ(full.b, encodeOf(0.25));
    EXPECT_EQ(full.a, 255);

    const Pixel half = layers.at(1);
    EXPECT_EQ(half.r, (255 * 128 + 127) / 255);
    EXPECT_EQ(half.g, 0);
    EXPECT_EQ(half.b, (encodeOf(0.25) * 128 + 127) / 255);
    EXPECT_EQ(half.a, 128);

    const Pixel untouched = layers.at(2);
    EXPECT_EQ(untouched.b, 9);
    EXPECT_EQ(untouched.g, 8);
    EXPECT_EQ(untouched.r, 7);
    EXPECT_EQ(untouched.a, 0);

    const Pixel diffuse = layers.at(3);
    EXPECT_EQ(diffuse.r, encodeOf(128.0 / 255.0 * 0.5));
    EXPECT_EQ(diffuse.b, diffuse.r);

    const Pixel dark = layers.at(4);
    EXPECT_EQ(dark.r, 0);
    EXPECT_EQ(dark.g, 0);
    EXPECT_EQ(dark.b, 0);
}

// Work surfaces in memory that count what the shader asks of them.
class CountingSurfaces final : public KnobLayerSurfaces {
public:
    bool rotateLayers(double angleDegrees) noexcept override
    {
        ++rotations;
        lastRotation = angleDegrees;
        Layers::put(layers.albedo, 0, {255, 255, 255, 255}); // a fresh rotated albedo each time
        return !failRotation;
    }
    bool lockLayers(KnobLayerPixels& pixels) noexcept override
    {
        ++locks;
        if (failLock) {
            return false;
        }
        pixels = layers.pixels();
        return true;
    }
    void unlockLayers() noexcept override { ++unlocks; }
    void drawShadedKnob() noexcept override { ++draws; }

    Layers layers{1};
    bool failLock = false;
    bool failRotation = false;
    int rotations = 0, locks = 0, unlocks = 0, draws = 0;
    double lastRotation = 0.0;
};

TEST(KnobShader, ShadesOncePerAngle)
{
    KnobShader shader;
    CountingSurfaces surfaces;
    EXPECT_TRUE(std::isnan(shader.cachedAngle()));

    shader.draw(surfaces, 0.0); // the first paint always shades
    EXPECT_EQ(surfaces.rotations, 1);
    EXPECT_EQ(surfaces.unlocks, 1);
    EXPECT_EQ(surfaces.draws, 1);
    EXPECT_EQ(shader.cachedAngle(), 0.0);

    shader.draw(surfaces, 0.0); // same angle: the cached picture only
    EXPECT_EQ(surfaces.rotations, 1);
    EXPECT_EQ(surfaces.locks, 1);
    EXPECT_EQ(surfaces.draws, 2);

    shader.draw(surfaces, 1e-9); // any other angle shades again
    EXPECT_EQ(surfaces.rotations, 2);
    EXPECT_EQ(surfaces.lastRotation, 1e-9);
    EXPECT_EQ(surfaces.unlocks, 2);
    EXPECT_EQ(surfaces.draws, 3);
    EXPECT_EQ(shader.cachedAngle(), 1e-9);
}

TEST(KnobShader, FailedPassIsNotCached)
{
    KnobShader shader;
    CountingSurfaces surfaces;
    shader.draw(surfaces, 10.0);

    // The lock fails after the rotation overwrote the cached picture: nothing is drawn, and the
    // old angle no longer counts as cached, so returning to it shades again.
    surfaces.failLock = true;
    shader.draw(surfaces, 20.0);
    EXPECT_EQ(surfaces.draws, 1);
    EXPECT_EQ(surfaces.unlocks, 1); // the shader does not unlock what was never locked
    EXPECT_TRUE(std::isnan(shader.cachedAngle()));
    surfaces.failLock = false;
    shader.draw(surfaces, 10.0);
    EXPECT_EQ(surfaces.rotations, 3);
    EXPECT_EQ(surfaces.draws, 2);
    EXPECT_EQ(shader.cachedAngle(), 10.0);

    // A rotation that failed is shaded and drawn as it is, but not kept.
    surfaces.failRotation = true;
    shader.draw(surfaces, 30.0);
    EXPECT_EQ(surfaces.draws, 3);
    EXPECT_TRUE(std::isnan(shader.cachedAngle()));
    surfaces.failRotation = false;
    shader.draw(surfaces, 30.0);
    EXPECT_EQ(surfaces.rotations, 5);
    EXPECT_EQ(shader.cachedAngle(), 30.0);
}

} // namespace
} // namespace zel::oneknob
