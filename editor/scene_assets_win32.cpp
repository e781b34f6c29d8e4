#include "editor/scene_assets.h"

#include <cstring>
#include <new>

#include "editor/path_parser.h"
#include "resources/resource_ids.h"

namespace zel::oneknob {
namespace {

static_assert(embeddedImage(ImageSlot::panel).resourceId == VEXLO_IDR_PANEL);
static_assert(embeddedImage(ImageSlot::knobAlbedo).resourceId == VEXLO_IDR_KNOB_ALBEDO);
static_assert(embeddedImage(ImageSlot::knobNormal).resourceId == VEXLO_IDR_KNOB_NORMAL);
static_assert(embeddedImage(ImageSlot::valueRing).resourceId == VEXLO_IDR_VALUE_RING);
static_assert(embeddedImage(ImageSlot::lampOff).resourceId == VEXLO_IDR_LAMP_OFF);
static_assert(embeddedImage(ImageSlot::lampOn).resourceId == VEXLO_IDR_LAMP_ON);
static_assert(embeddedImage(ImageSlot::knobMaterial).resourceId == VEXLO_IDR_KNOB_MATERIAL);
static_assert(embeddedImage(ImageSlot::knobLighting).resourceId == VEXLO_IDR_KNOB_LIGHTING);

// One glyph's path text as a GDI+ path, or null when the text does not parse.
std::unique_ptr<Gdiplus::GraphicsPath> glyphPathFrom(const char* pathText)
{
    const ParsedPath parsed = parsePathText(pathText);
    if (!parsed.ok()) {
        return nullptr;
    }
    auto path = std::make_unique<Gdiplus::GraphicsPath>();
    const auto point = [](const PathPoint& p) {
        return Gdiplus::PointF(static_cast<Gdiplus::REAL>(p.x), static_cast<Gdiplus::REAL>(p.y));
    };
    for (const PathFigure& figure : parsed.figures) {
        path->StartFigure();
        Gdiplus::PointF from = point(figure.start);
        for (const PathSegment& segment : figure.segments) {
            const Gdiplus::PointF to = point(segment.end);
            if (segment.kind == SegmentKind::line) {
                path->AddLine(from, to);
            } else {
                path->AddBezier(from, point(segment.control1), point(segment.control2), to);
            }
            from = to;
        }
        if (figure.closed) {
            path->CloseFigure();
        }
    }
    if (path->GetLastStatus() != Gdiplus::Ok) {
        return nullptr;
    }
    return path;
}

// Decodes one RT_RCDATA PNG of the module from a memory stream of its own: the resource data is
// copied into movable global memory that the stream frees when it is released.
bool loadImage(HMODULE module, std::uint16_t resourceId, StreamImage& image)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) {
        return false;
    }
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) {
        return false;
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) {
        return false;
    }
    void* copy = GlobalLock(memory);
    if (!copy) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(copy, data, size);
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
        GlobalFree(memory);
        return false;
    }
    image.stream.reset(stream);
    image.bitmap.reset(Gdiplus::Bitmap::FromStream(stream));
    return image.bitmap && image.bitmap->GetLastStatus() == Gdiplus::Ok;
}

std::unique_ptr<Gdiplus::Bitmap> workBitmap()
{
    auto bitmap = std::make_unique<Gdiplus::Bitmap>(workAreaSize, workAreaSize, PixelFormat32bppPARGB);
    if (bitmap->GetLastStatus() != Gdiplus::Ok) {
        return nullptr;
    }
    return bitmap;
}

} // namespace

std::unique_ptr<SceneAssets> SceneAssets::create(HMODULE module) noexcept
{
    try {
        std::unique_ptr<SceneAssets> assets(new SceneAssets);
        if (!assets->build(module)) {
            return nullptr;
        }
        return assets;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

SceneAssets::~SceneAssets() = default;

bool SceneAssets::build(HMODULE module)
{
    if (!module) {
        return false;
    }
    // The cached angle starts as NaN (in KnobShader), so the first paint shades.
    shader_ = std::make_unique<KnobShader>();

    // A glyph that does not parse leaves its slot empty; the check below then fails the creation.
    for (std::size_t row = 0; row < glyphCount; ++row) {
        glyphPaths_[row] = glyphPathFrom(glyphTable[row].pathText);
    }

    for (const ImageSlot slot : imageLoadOrder) {
        if (!loadImage(module, embeddedImage(slot).resourceId, images_[static_cast<std::size_t>(slot)])) {
            return false;
        }
    }
    for (const ImageSlot slot : imageSizeCheckOrder) {
        const EmbeddedImage& expected = embeddedImage(slot);
        Gdiplus::Bitmap* bitmap = image(slot);
        if (bitmap->GetWidth() != static_cast<UINT>(expected.width) ||
            bitmap->GetHeight() != static_cast<UINT>(expected.height)) {
            return false;
        }
    }
    for (const auto& path : glyphPaths_) {
        if (!path) {
            return false;
        }
    }

    workAlbedo_ = workBitmap();
    workNormals_ = workBitmap();
    workMaterial_ = workBitmap();
    if (!workAlbedo_ || !workNormals_ || !workMaterial_) {
        return false;
    }

    // The lighting texture, from the image read as straight (not premultiplied) ARGB.
    Gdiplus::Bitmap* lighting = image(ImageSlot::knobLighting);
    Gdiplus::Rect whole(0, 0, lightingTextureSize, lightingTextureSize);
    Gdiplus::BitmapData locked{};
    if (lighting->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) != Gdiplus::Ok) {
        return false;
    }
    shader_->lightingTexture().fill({static_cast<const std::uint8_t*>(locked.Scan0), locked.Stride,
                                     static_cast<int>(locked.Width), static_cast<int>(locked.Height)},
                                    shader_->tables());
    lighting->UnlockBits(&locked);
    return true;
}

} // namespace zel::oneknob
