// SceneAssets under Wine: everything loads from the plug-in module's own resources; a module with
// a wrong-sized image, a module without images and no module at all give nothing, and a failed
// creation keeps nothing; the glyph text drawer puts its ink where the layout says (glyphs_<n>.png in
// the working directory).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>

#include "editor/glyph_drawer.h"
#include "editor/path_parser.h"
#include "editor/scene_assets.h"
#include "editor_test_modules.h"
#include "gdiplus_fixture.h"

namespace zel::oneknob {
namespace {

using testing::loadModule;

const auto* const gdiplus = ::testing::AddGlobalTestEnvironment(new testing::GdiplusEnvironment);

TEST(SceneAssets, LoadsEverythingFromThePluginModule)
{
    const testing::ModuleHolder module = loadModule(VEXLO_TEST_PLUGIN_MODULE);
    ASSERT_TRUE(module) << "cannot load the plug-in module";
    const std::unique_ptr<SceneAssets> assets = SceneAssets::create(module.get());
    ASSERT_TRUE(assets);

    for (const EmbeddedImage& expected : embeddedImages) {
        Gdiplus::Bitmap* image = assets->image(expected.slot);
        ASSERT_NE(image, nullptr) << expected.resourceId;
        const int width = expected.width ? expected.width : 64; // the lamps: 64 x 64 as drawn
        const int height = expected.height ? expected.height : 64;
        EXPECT_EQ(image->GetWidth(), static_cast<UINT>(width)) << expected.resourceId;
        EXPECT_EQ(image->GetHeight(), static_cast<UINT>(height)) << expected.resourceId;
    }
    for (std::size_t row = 0; row < glyphCount; ++row) {
        const Gdiplus::GraphicsPath* path = assets->glyphPath(row);
        ASSERT_NE(path, nullptr) << row;
        EXPECT_GT(path->GetPointCount(), 1) << row;
    }
    EXPECT_EQ(assets->glyphPath(glyphCount), nullptr);

    // The lighting texture came from image 49317: the sphere's middle is lit, diffusely too.
    const float* centre = assets->shader().lightingTexture().texel(64, 64);
    EXPECT_GT(centre[3], 0.2f);
    EXPECT_GT(centre[0] + centre[1] + centre[2], 0.0f);
    EXPECT_TRUE(std::isnan(assets->shader().cachedAngle()));
}

TEST(SceneAssets, RefusesModulesWithoutTheRightImages)
{
    const testing::ModuleHolder wrongSize = loadModule(VEXLO_TEST_WRONG_SIZE_MODULE);
    ASSERT_TRUE(wrongSize) << "cannot load the wrong-size test module";
    EXPECT_FALSE(SceneAssets::create(wrongSize.get()));
    EXPECT_FALSE(SceneAssets::create(GetModuleHandleW(nullptr))); // this program carries no images
    EXPECT_FALSE(SceneAssets::create(nullptr));
}

// Committed private memory of the process, summed over its address space.
double committedMegabytes()
{
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (auto* address = static_cast<const char*>(nullptr);
         VirtualQuery(address, &region, sizeof(region)) == sizeof(region);
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
    }
    return static_cast<double>(total) / 1048576.0;
}

TEST(SceneAssets, FailedCreationKeepsNothing)
{
    // Every attempt decodes all eight images (about 16 MB of pixels) before the size check fails;
    // if anything of an attempt stayed behind, twelve attempts would keep well over the tolerance
    // (one 966 x 814 image alone is 3 MB).
    const testing::ModuleHolder wrongSize = loadModule(VEXLO_TEST_WRONG_SIZE_MODULE);
    ASSERT_TRUE(wrongSize);
    EXPECT_FALSE(SceneAssets::create(wrongSize.get())); // warm up the decoder and the heap
    const double before = committedMegabytes();
    ASSERT_GT(before, 0.0);
    for (int i = 0; i < 12; ++i) {
        ASSERT_FALSE(SceneAssets::create(wrongSize.get()));
    }
    const double after = committedMegabytes();
    EXPECT_LT(after - before, 24.0);

    // The measure sees what assets hold: one live set of them is well above the tolerance per attempt.
    const testing::ModuleHolder plugin = loadModule(VEXLO_TEST_PLUGIN_MODULE);
    ASSERT_TRUE(plugin);
    const std::unique_ptr<SceneAssets> live = SceneAssets::create(plugin.get());
    ASSERT_TRUE(live);
    const double holding = committedMegabytes();
    std::printf(
        "committed private memory: %.1f MB before, %.1f MB after 12 failed creations, %.1f MB holding one set\n",
        before, after, holding);
    EXPECT_GT(holding - after, 8.0);
}

// The drawn ink of a text against the extent of its glyph outlines under the layout's transform.
TEST(GlyphDrawer, InkLandsWhereTheLayoutPutsIt)
{
    const testing::ModuleHolder module = loadModule(VEXLO_TEST_PLUGIN_MODULE);
    ASSERT_TRUE(module);
    const std::unique_ptr<SceneAssets> assets = SceneAssets::create(module.get());
    ASSERT_TRUE(assets);

    struct Case {
        const wchar_t* text;
        GlyphStyle style;
    };
    const Case cases[] = {
        {L"Auto", valueGlyphStyle}, {L"-12.5", valueGlyphStyle}, {L"OFF", labelGlyphStyle}, {L"O?N", labelGlyphStyle}};
    constexpr double zoom = 4.0; // world pixels per unit, so that the check is fine-grained
    constexpr double centreX = 60.0;
    constexpr double centreY = 25.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        Gdiplus::Bitmap bitmap(480, 200, PixelFormat32bppPARGB);
        {
            Gdiplus::Graphics graphics(&bitmap);
            graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
            graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            graphics.ScaleTransform(static_cast<Gdiplus::REAL>(zoom), static_cast<Gdiplus::REAL>(zoom));
            DrawStatus status;
            drawGlyphText(graphics, *assets, c.text, centreX, centreY, c.style, Gdiplus::Color(255, 32, 57, 52),
                          status);
            EXPECT_EQ(status.first, Gdiplus::Ok);
        }
        EXPECT_TRUE(testing::savePng(bitmap, L"glyphs_" + std::to_wstring(&c - cases) + L".png"));

        // The outlines' extent: every point of every glyph through the layout.
        std::u16string text;
        for (const wchar_t* p = c.text; *p; ++p) {
            text += static_cast<char16_t>(*p);
        }
        const AffineMap map = glyphTextTransform(text, centreX, centreY, c.style);
        double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
        double offset = 0.0;
        for (const char16_t ch : text) {
            const int row = glyphRow(ch);
            if (row < 0) {
                continue;
            }
            const GlyphEntry& glyph = glyphTable[static_cast<std::size_t>(row)];
            for (const PathFigure& figure : parsePathText(glyph.pathText).figures) {
                std::vector<PathPoint> points{figure.start};
                for (const PathSegment& s : figure.segments) {
                    points.push_back(s.end);
                }
                for (const PathPoint& p : points) {
                    const double x = map.m11 * (p.x + offset) + map.m21 * p.y + map.dx;
                    const double y = map.m22 * p.y + map.dy;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
            offset += glyph.advance + c.style.spacing;
        }
        const double halfPen = c.style.penWidth * c.style.scale / 2.0;

        const testing::Pixels pixels = testing::readPixels(bitmap);
        int inkLeft = pixels.width, inkRight = -1, inkTop = pixels.height, inkBottom = -1;
        for (int y = 0; y < pixels.height; ++y) {
            for (int x = 0; x < pixels.width; ++x) {
                if (pixels.at(x, y)[3] >= 128) {
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                    inkTop = std::min(inkTop, y);
                    inkBottom = std::max(inkBottom, y);
                }
            }
        }
        ASSERT_GE(inkRight, 0) << "nothing drawn";
        constexpr double tolerance = 2.5; // world pixels: round caps, anti-aliasing
        EXPECT_NEAR(inkLeft, (left - halfPen) * zoom, tolerance);
        EXPECT_NEAR(inkRight + 1, (right + halfPen) * zoom, tolerance);
        EXPECT_NEAR(inkTop, (top - halfPen) * zoom, tolerance);
        EXPECT_NEAR(inkBottom + 1, (bottom + halfPen) * zoom, tolerance);
    }
}

} // namespace
} // namespace zel::oneknob
