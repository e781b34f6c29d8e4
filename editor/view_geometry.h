#pragma once
// The editor's sizes and coordinate spaces, free of any window system.
//
// Three spaces, all derived from the view size W x H in device pixels:
//   bar px       the top bar, 314 x 34 of them; one bar px is W/314 device px in both directions
//   scene units  the rest of the view, 262 x 221 of them: x_dev = x·W/262,
//                y_dev = B + y·(H − B)/221 with the bar height B = 34·W/314
//   scene image  the embedded images' 966 x 814 units, drawn onto the scene units
// A point whose scene y is negative lies in the top bar.

#include <cstdint>

namespace zel::oneknob {

inline constexpr int defaultViewWidth = 314;
inline constexpr int defaultViewHeight = 299;
inline constexpr double barWidthPx = 314.0;
inline constexpr double barHeightPx = 34.0;
inline constexpr double sceneWidthUnits = 262.0;
inline constexpr double sceneHeightUnits = 221.0;
inline constexpr double sceneImageWidthUnits = 966.0; // the scene image space (embedded_images.h has it in pixels)
inline constexpr double sceneImageHeightUnits = 814.0;

/// Nearest integer with halves away from zero (448.5 → 449), the rounding of every size here.
std::int32_t nearestInteger(double value) noexcept;

/// How the view answers a size the host offers.
enum class SizeVerdict {
    accepted,
    invalid,     ///< width outside 157..1256 or height outside 149..1196 (kInvalidArgument)
    wrongAspect, ///< the height is more than 1.1 px off width·299/314 (kResultFalse)
};
SizeVerdict judgeViewSize(std::int32_t width, std::int32_t height) noexcept;

/// Content scales the view takes: finite and within 0.5..4.
bool isAcceptedContentScale(double factor) noexcept;

struct ViewSize {
    std::int32_t width;
    std::int32_t height;
};
/// The fixed size at a content scale: 314·scale by 299·scale, each to the nearest integer.
ViewSize viewSizeAtScale(double scale) noexcept;

/// Mapping between device pixels and the other spaces for one view size.
struct ViewSpaces {
    double width;  ///< W
    double height; ///< H

    double barHeightDevice() const noexcept { return barHeightPx * width / barWidthPx; }
    double barScale() const noexcept { return width / barWidthPx; }
    double sceneScaleX() const noexcept { return width / sceneWidthUnits; }
    double sceneScaleY() const noexcept { return (height - barHeightDevice()) / sceneHeightUnits; }

    double sceneToDeviceX(double x) const noexcept { return x * sceneScaleX(); }
    double sceneToDeviceY(double y) const noexcept { return barHeightDevice() + y * sceneScaleY(); }
    double deviceToSceneX(double x) const noexcept { return x * sceneWidthUnits / width; }
    double deviceToSceneY(double y) const noexcept
    {
        return (y - barHeightDevice()) * sceneHeightUnits / (height - barHeightDevice());
    }
    double deviceToBar(double v) const noexcept { return v / barScale(); }
};

/// Placement of the value entry box over the value read-out (device px), and its font.
struct EntryBoxLayout {
    std::int32_t left, top, right, bottom;
    std::int32_t fontHeight;   ///< character height in device px (given to the font as its negative)
    std::int32_t marginPixels; ///< left and right text margins
};
EntryBoxLayout entryBoxLayout(std::int32_t width, std::int32_t height) noexcept;

} // namespace zel::oneknob
