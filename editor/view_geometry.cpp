#include "editor/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace zel::oneknob {

std::int32_t nearestInteger(double value) noexcept
{
    // Every caller passes a finite value within a few thousand; lround rounds halves away from zero.
    return static_cast<std::int32_t>(std::lround(value));
}

SizeVerdict judgeViewSize(std::int32_t width, std::int32_t height) noexcept
{
    // 157..1256 by 149..1196 is scale 0.5..4 of the fixed size, with the rounding of either way.
    if (width < 157 || width > 1256 || height < 149 || height > 1196)
        return SizeVerdict::invalid;
    const double expectedHeight = static_cast<double>(width) * defaultViewHeight / defaultViewWidth;
    if (std::fabs(static_cast<double>(height) - expectedHeight) > 1.1)
        return SizeVerdict::wrongAspect;
    return SizeVerdict::accepted;
}

bool isAcceptedContentScale(double factor) noexcept { return std::isfinite(factor) && factor >= 0.5 && factor <= 4.0; }

ViewSize viewSizeAtScale(double scale) noexcept
{
    return {nearestInteger(defaultViewWidth * scale), nearestInteger(defaultViewHeight * scale)};
}

EntryBoxLayout entryBoxLayout(std::int32_t width, std::int32_t height) noexcept
{
    const ViewSpaces spaces{static_cast<double>(width), static_cast<double>(height)};
    const double bar = spaces.barHeightDevice();
    const double sceneHeight = spaces.height - bar;
    EntryBoxLayout layout{};
    // The box covers the value read-out: scene x 98..168, y 181..204.
    layout.left = nearestInteger(98.0 * spaces.width / sceneWidthUnits);
    layout.top = nearestInteger(bar + 181.0 * sceneHeight / sceneHeightUnits);
    layout.right = nearestInteger(168.0 * spaces.width / sceneWidthUnits);
    layout.bottom = nearestInteger(bar + 204.0 * sceneHeight / sceneHeightUnits);
    layout.fontHeight = std::max(1, nearestInteger(12.0 * sceneHeight / sceneHeightUnits));
    layout.marginPixels = std::max(1, nearestInteger(2.0 * spaces.width / sceneWidthUnits));
    return layout;
}

} // namespace zel::oneknob
