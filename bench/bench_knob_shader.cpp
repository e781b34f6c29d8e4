// The knob shader's per-pixel pass over the 352 x 352 work area, the part of a knob repaint that is
// ours (the rotation of the layers is the platform's). Target: well under 4 ms, because the editor
// reshades on every repaint while the knob is dragged. Two inputs: the real knob layers turned to
// 44.7673 degrees (about half the work area is knob), and every pixel covered (the upper bound).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "artwork.h"
#include "editor/embedded_images.h"
#include "editor/knob_shader.h"
#include "preview.h"

namespace {

using namespace zel::oneknob;

struct ShaderInput {
    std::vector<std::uint8_t> albedo, normals, material;
    std::size_t coveredPixels = 0;
};

const zel::artwork::Image8& imageFor(const std::vector<zel::artwork::NamedImage>& images, ImageSlot slot)
{
    for (const auto& named : images) {
        if (named.fileName == embeddedImage(slot).fileName) {
            return named.image;
        }
    }
    return images.front().image;
}

ShaderInput realKnob()
{
    // Only the layers the shader reads; the panel is not needed.
    std::vector<zel::artwork::NamedImage> images;
    images.push_back({embeddedImage(ImageSlot::knobAlbedo).fileName, zel::artwork::knobAlbedoImage()});
    images.push_back({embeddedImage(ImageSlot::knobNormal).fileName, zel::artwork::knobNormalImage()});
    images.push_back({embeddedImage(ImageSlot::knobMaterial).fileName, zel::artwork::knobMaterialImage()});
    constexpr double angle = 44.7673;
    ShaderInput input;
    input.albedo = zel::artwork::rotatedWorkLayer(imageFor(images, ImageSlot::knobAlbedo), angle);
    input.normals = zel::artwork::rotatedWorkLayer(imageFor(images, ImageSlot::knobNormal), angle);
    input.material = zel::artwork::rotatedWorkLayer(imageFor(images, ImageSlot::knobMaterial), angle);
    for (std::size_t i = 3; i < input.albedo.size(); i += 4) {
        input.coveredPixels += input.albedo[i] != 0;
    }
    return input;
}

ShaderInput fullyCovered()
{
    ShaderInput input;
    const std::size_t bytes = static_cast<std::size_t>(workAreaSize) * workAreaSize * 4;
    input.albedo.resize(bytes);
    input.normals.resize(bytes);
    input.material.resize(bytes);
    for (std::size_t i = 0; i < bytes; i += 4) {
        const auto n = static_cast<std::uint8_t>(i / 4 % 251);
        const std::uint8_t albedo[4] = {40, 42, 44, 255};
        const std::uint8_t normal[4] = {200, n, static_cast<std::uint8_t>(255 - n), 255};
        const std::uint8_t material[4] = {230, 90, 0, 255};
        std::memcpy(&input.albedo[i], albedo, 4);
        std::memcpy(&input.normals[i], normal, 4);
        std::memcpy(&input.material[i], material, 4);
    }
    input.coveredPixels = bytes / 4;
    return input;
}

void shade(benchmark::State& state, const ShaderInput& input)
{
    static const SrgbTables tables;
    LightingTexture texture;
    const zel::artwork::Image8 lighting = zel::artwork::knobLightingImage();
    std::vector<std::uint8_t> straight(lighting.bytes.size());
    for (std::size_t i = 0; i < straight.size(); i += 4) { // R, G, B, A to B, G, R, A
        straight[i] = lighting.bytes[i + 2];
        straight[i + 1] = lighting.bytes[i + 1];
        straight[i + 2] = lighting.bytes[i];
        straight[i + 3] = lighting.bytes[i + 3];
    }
    texture.fill({straight.data(), lighting.width * 4, lighting.width, lighting.height}, tables);

    std::vector<std::uint8_t> albedo = input.albedo;
    const std::ptrdiff_t stride = workAreaSize * 4;
    const KnobLayerPixels layers{{albedo.data(), stride, workAreaSize, workAreaSize},
                                 {input.normals.data(), stride, workAreaSize, workAreaSize},
                                 {input.material.data(), stride, workAreaSize, workAreaSize}};
    double angle = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(albedo.data(), input.albedo.data(), albedo.size()); // a freshly rotated albedo
        state.ResumeTiming();
        shadeKnobPixels(layers, angle, tables, texture);
        benchmark::DoNotOptimize(albedo.data());
        angle += 1.0;
    }
    state.counters["coveredPixels"] = static_cast<double>(input.coveredPixels);
}

void knobShadingPassRealKnob(benchmark::State& state)
{
    static const ShaderInput input = realKnob();
    shade(state, input);
}
BENCHMARK(knobShadingPassRealKnob)->Name("KnobShadingPassRealKnob")->Unit(benchmark::kMillisecond);

void knobShadingPassEveryPixel(benchmark::State& state)
{
    static const ShaderInput input = fullyCovered();
    shade(state, input);
}
BENCHMARK(knobShadingPassEveryPixel)->Name("KnobShadingPassEveryPixel")->Unit(benchmark::kMillisecond);

} // namespace
