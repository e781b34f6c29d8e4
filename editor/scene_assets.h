#pragma once
// SceneAssets: what the editor draws with, loaded once per view from the plug-in module. The eight
// embedded images (each decoded from a memory stream that lives as long as the image), the 21
// glyph paths of the built-in font, the knob shader's three work bitmaps, its sRGB tables and
// lighting texture, and the cached knob angle. Created whole or not at all. UI thread only; GDI+
// must be running from before creation until after destruction.
#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <array>
#include <memory>

#include "editor/embedded_images.h"
#include "editor/glyph_table.h"
#include "editor/knob_shader.h"

namespace zel::oneknob {

// Keeps the first failing GDI+ status of a drawing sequence; drawing goes on after a failure.
struct DrawStatus {
    Gdiplus::Status first = Gdiplus::Ok;

    void note(Gdiplus::Status status) noexcept
    {
        if (first == Gdiplus::Ok && status != Gdiplus::Ok) {
            first = status;
        }
    }
};

struct ComRelease {
    void operator()(IUnknown* object) const noexcept { object->Release(); }
};

// An image and the stream it was decoded from. Members are destroyed in reverse order, so the
// image is released before its stream.
struct StreamImage {
    std::unique_ptr<IStream, ComRelease> stream;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
};

class SceneAssets {
public:
    // Everything, or nothing when any step fails: a missing or undecodable image, a wrong size,
    // a glyph that does not parse, a work bitmap that cannot be made, the texture lock failing.
    static std::unique_ptr<SceneAssets> create(HMODULE module) noexcept;

    SceneAssets(const SceneAssets&) = delete;
    SceneAssets& operator=(const SceneAssets&) = delete;
    ~SceneAssets();

    Gdiplus::Bitmap* image(ImageSlot slot) const noexcept
    {
        return images_[static_cast<std::size_t>(slot)].bitmap.get();
    }
    const Gdiplus::GraphicsPath* glyphPath(std::size_t row) const noexcept
    {
        return row < glyphPaths_.size() ? glyphPaths_[row].get() : nullptr;
    }
    const KnobShader& shader() const noexcept { return *shader_; }

    // Draws the lit knob at the work area (314, 302, 352, 352) of `graphics`, which is in scene
    // image space; `angleDegrees` positive turns it clockwise on screen. Shades only when the
    // angle differs from the last shaded one. Failing GDI+ calls are noted in `status`.
    void drawKnob(Gdiplus::Graphics& graphics, double angleDegrees, DrawStatus& status) noexcept;

private:
    SceneAssets() = default;
    bool build(HMODULE module);

    std::array<StreamImage, imageSlotCount> images_;
    std::array<std::unique_ptr<Gdiplus::GraphicsPath>, glyphCount> glyphPaths_;
    // Rotated albedo (and the shaded result), rotated normals, rotated material.
    std::unique_ptr<Gdiplus::Bitmap> workAlbedo_;
    std::unique_ptr<Gdiplus::Bitmap> workNormals_;
    std::unique_ptr<Gdiplus::Bitmap> workMaterial_;
    std::unique_ptr<KnobShader> shader_;
};

} // namespace zel::oneknob
