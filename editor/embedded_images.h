#pragma once
// The editor's eight images: PNG data resources (RT_RCDATA) of the plug-in module, looked up by
// number. The numbers are also in resources/resource_ids.h for the resource compiler; a static
// check in the Windows loader keeps the two lists equal.
#include <array>
#include <cstdint>

namespace zel::oneknob {

enum class ImageSlot : std::uint8_t {
    panel,        // the cabinet, logotype, dial with its scale marks, the knob's shadow; opaque
    knobAlbedo,   // the knob's colours with alpha, at rest with its pointer line straight up
    knobNormal,   // surface normals: R, G, B = x, y, z, each byte b meaning b / 127.5 - 1
    valueRing,    // a ring around the knob axis, revealed by a pie clip as the amount moves
    lampOff,      // power lamp, switched off
    lampOn,       // power lamp, switched on
    knobMaterial, // blue = light factor, green = reflection factor
    knobLighting, // the knob shader's 128 x 128 lighting texture (a lit sphere)
};
inline constexpr std::size_t imageSlotCount = 8;

struct EmbeddedImage {
    ImageSlot slot;
    std::uint16_t resourceId;
    int width; // the required size; 0 where any size is accepted
    int height;
    const char* fileName; // under resources/images/, as the artwork generator writes it
};

// Slot order: one row per slot, in the order of the resource numbers.
inline constexpr std::array<EmbeddedImage, imageSlotCount> embeddedImages{{
    {ImageSlot::panel, 49310, 966, 814, "panel.png"},
    {ImageSlot::knobAlbedo, 49311, 966, 814, "knob_albedo.png"},
    {ImageSlot::knobNormal, 49312, 966, 814, "knob_normal.png"},
    {ImageSlot::valueRing, 49313, 966, 814, "value_ring.png"},
    {ImageSlot::lampOff, 49314, 0, 0, "lamp_off.png"},
    {ImageSlot::lampOn, 49315, 0, 0, "lamp_on.png"},
    {ImageSlot::knobMaterial, 49316, 966, 814, "knob_material.png"},
    {ImageSlot::knobLighting, 49317, 128, 128, "knob_lighting.png"},
}};

// The order in which the images are decoded, and the order in which their sizes are checked.
inline constexpr std::array<ImageSlot, imageSlotCount> imageLoadOrder{
    ImageSlot::panel,      ImageSlot::knobAlbedo, ImageSlot::lampOff,      ImageSlot::lampOn,
    ImageSlot::knobNormal, ImageSlot::valueRing,  ImageSlot::knobMaterial, ImageSlot::knobLighting};
inline constexpr std::array<ImageSlot, 6> imageSizeCheckOrder{ImageSlot::knobLighting, ImageSlot::panel,
                                                              ImageSlot::knobAlbedo,   ImageSlot::knobMaterial,
                                                              ImageSlot::knobNormal,   ImageSlot::valueRing};

// The size of the scene image space, in which the panel, knob and ring layers are painted.
inline constexpr int sceneImageWidth = 966;
inline constexpr int sceneImageHeight = 814;

constexpr const EmbeddedImage& embeddedImage(ImageSlot slot) { return embeddedImages[static_cast<std::size_t>(slot)]; }

} // namespace zel::oneknob
