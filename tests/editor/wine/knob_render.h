#pragma once
// The knob as the editor draws it, on its own: a 352 x 352 bitmap that is the work area.
#include "editor/scene_assets.h"

namespace zel::oneknob::testing {

// Draws the knob at `angleDegrees` into `target` (352 x 352, cleared first), as the scene painter
// does in scene image space, shifted so that the work area lands at (0, 0).
inline Gdiplus::Status renderKnob(SceneAssets& assets, double angleDegrees, Gdiplus::Bitmap& target)
{
    Gdiplus::Graphics graphics(&target);
    DrawStatus status;
    status.note(graphics.GetLastStatus());
    status.note(graphics.Clear(Gdiplus::Color(0, 0, 0, 0)));
    status.note(graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic));
    status.note(graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality));
    status.note(graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality));
    status.note(graphics.TranslateTransform(static_cast<Gdiplus::REAL>(-workAreaLeft),
                                            static_cast<Gdiplus::REAL>(-workAreaTop)));
    assets.drawKnob(graphics, angleDegrees, status);
    return status.first;
}

} // namespace zel::oneknob::testing
