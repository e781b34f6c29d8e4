// The knob shader's platform half: GDI+ turns the three knob layers about the knob axis into the
// work bitmaps with high-quality bicubic resampling, locks them for the shading pass, and draws
// the result at the work area.
#include "editor/scene_assets.h"

namespace zel::oneknob {
namespace {

constexpr auto real = [](double value) { return static_cast<Gdiplus::REAL>(value); };

class GdiplusKnobSurfaces final : public KnobLayerSurfaces {
public:
    GdiplusKnobSurfaces(Gdiplus::Graphics& target, std::array<Gdiplus::Bitmap*, 3> layers,
                        std::array<Gdiplus::Bitmap*, 3> work, DrawStatus& status)
        : target_(target), layers_(layers), work_(work), status_(status)
    {}

    bool rotateLayers(double angleDegrees) noexcept override
    {
        DrawStatus rotation;
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            Gdiplus::Graphics graphics(work_[i]);
            rotation.note(graphics.GetLastStatus());
            rotation.note(graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy));
            rotation.note(graphics.Clear(Gdiplus::Color(0, 0, 0, 0)));
            rotation.note(graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic));
            rotation.note(graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality));
            // Each step is prepended: the layer turns about the knob axis first, then moves into the work area.
            rotation.note(graphics.TranslateTransform(real(-workAreaLeft), real(-workAreaTop)));
            rotation.note(graphics.TranslateTransform(real(knobAxisX), real(knobAxisY)));
            rotation.note(graphics.RotateTransform(real(angleDegrees)));
            rotation.note(graphics.TranslateTransform(real(-knobAxisX), real(-knobAxisY)));
            rotation.note(graphics.DrawImage(layers_[i], Gdiplus::RectF(0, 0, sceneImageWidth, sceneImageHeight)));
        }
        status_.note(rotation.first);
        return rotation.first == Gdiplus::Ok;
    }

    bool lockLayers(KnobLayerPixels& pixels) noexcept override
    {
        Gdiplus::Rect area(0, 0, workAreaSize, workAreaSize);
        constexpr UINT modes[3] = {Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, Gdiplus::ImageLockModeRead,
                                   Gdiplus::ImageLockModeRead};
        for (std::size_t i = 0; i < work_.size(); ++i) {
            const Gdiplus::Status locked = work_[i]->LockBits(&area, modes[i], PixelFormat32bppPARGB, &data_[i]);
            if (locked != Gdiplus::Ok) {
                status_.note(locked);
                unlock(i);
                return false;
            }
        }
        pixels.albedo = {static_cast<std::uint8_t*>(data_[0].Scan0), data_[0].Stride, workAreaSize, workAreaSize};
        pixels.normals = {static_cast<const std::uint8_t*>(data_[1].Scan0), data_[1].Stride, workAreaSize,
                          workAreaSize};
        pixels.material = {static_cast<const std::uint8_t*>(data_[2].Scan0), data_[2].Stride, workAreaSize,
                           workAreaSize};
        return true;
    }

    void unlockLayers() noexcept override { unlock(work_.size()); }

    void drawShadedKnob() noexcept override
    {
        status_.note(
            target_.DrawImage(work_[0], Gdiplus::RectF(workAreaLeft, workAreaTop, workAreaSize, workAreaSize)));
    }

private:
    // Unlocks the first `count` work bitmaps, the last locked first.
    void unlock(std::size_t count) noexcept
    {
        while (count > 0) {
            --count;
            status_.note(work_[count]->UnlockBits(&data_[count]));
        }
    }

    Gdiplus::Graphics& target_;
    std::array<Gdiplus::Bitmap*, 3> layers_;
    std::array<Gdiplus::Bitmap*, 3> work_;
    std::array<Gdiplus::BitmapData, 3> data_{};
    DrawStatus& status_;
};

} // namespace

void SceneAssets::drawKnob(Gdiplus::Graphics& graphics, double angleDegrees, DrawStatus& status) noexcept
{
    GdiplusKnobSurfaces surfaces(
        graphics, {image(ImageSlot::knobAlbedo), image(ImageSlot::knobNormal), image(ImageSlot::knobMaterial)},
        {workAlbedo_.get(), workNormals_.get(), workMaterial_.get()}, status);
    shader_->draw(surfaces, angleDegrees);
}

} // namespace zel::oneknob
