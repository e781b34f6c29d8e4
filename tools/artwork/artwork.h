#pragma once
// The editor's eight images, drawn from code. Each function is a pure function of nothing: the
// same bytes every run on every machine with the same libm and zlib.
#include <string>
#include <vector>

#include "png_writer.h"

namespace zel::artwork {

Image8 panelImage();        // 49310, 966 x 814, opaque
Image8 knobAlbedoImage();   // 49311, 966 x 814, RGBA
Image8 knobNormalImage();   // 49312, 966 x 814, RGBA (x, y, z in R, G, B)
Image8 valueRingImage();    // 49313, 966 x 814, RGBA
Image8 lampImage(bool on);  // 49314 (off), 49315 (on), 64 x 64, RGBA
Image8 knobMaterialImage(); // 49316, 966 x 814, RGBA (blue light factor, green reflection factor)
Image8 knobLightingImage(); // 49317, 128 x 128, RGBA (reflection colour, diffuse light in alpha)

// A value ring of the wrong size (965 x 814) for the test that a wrong size fails the assets.
Image8 wrongSizeRingImage();

struct NamedImage {
    std::string fileName;
    Image8 image;
};
// The eight images under their file names (editor/embedded_images.h), in resource order.
std::vector<NamedImage> allImages();

} // namespace zel::artwork
