#pragma once
// A composed picture of the editor's panel from the generated images, for looking at: the panel,
// the value ring revealed by its pie, the knob turned with bicubic resampling and lit by the
// editor's own shader arithmetic, the power switch and the glyph texts. An approximation of
// what the editor paints (its own painter is GDI+), close enough to judge the artwork by.
#include <string>
#include <vector>

#include "artwork.h"

namespace zel::artwork {

struct PanelState {
    double knobAngleDegrees;
    double ringAngleDegrees;
    bool powerOn;
    std::u16string valueText;
};

// The scene in scene image space (966 x 814, RGB).
Image8 composeScene(const std::vector<NamedImage>& images, const PanelState& state);

// The editor at device scale `scale` (1 = 314 x 299): a plain top bar above the scene, reduced
// with area averaging.
Image8 editorAtScale(const Image8& scene, double scale);

// Images side by side in a grid of `columns`, with a gap.
Image8 sheet(const std::vector<Image8>& images, int columns, int gap);

// The knob's three layers turned about the axis into the 352 x 352 work area (premultiplied
// B, G, R, A bytes, as GDI+ locks them), with Catmull-Rom bicubic resampling.
std::vector<std::uint8_t> rotatedWorkLayer(const Image8& layer, double angleDegrees);

// The knob lit at `angleDegrees` in the work area, premultiplied B, G, R, A.
std::vector<std::uint8_t> shadedKnob(const std::vector<NamedImage>& images, double angleDegrees);

} // namespace zel::artwork
