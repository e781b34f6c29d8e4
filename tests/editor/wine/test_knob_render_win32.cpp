// The knob render under Wine: the lit knob at -135, 0, 44.7673 and +135 degrees, written to PNG
// files (knob_<angle>.png alone, knob_panel_<angle>.png over the panel, in the working directory).
// The pointer's centroid must follow the knob angle while the brightest part of the body, the
// light's reflection, stays where it is.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "editor/scene_assets.h"
#include "editor_test_modules.h"
#include "gdiplus_fixture.h"
#include "knob_render.h"

namespace zel::oneknob {
namespace {

const auto* const gdiplus = ::testing::AddGlobalTestEnvironment(new testing::GdiplusEnvironment);

constexpr double axisX = knobAxisX - workAreaLeft; // 176.5
constexpr double axisY = knobAxisY - workAreaTop;  // 176

double luminance(const std::uint8_t* p) { return 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]; }

// The pointer line: warm light pixels (its inlay is cream; the body and its reflections are not).
bool isPointer(const std::uint8_t* p) { return p[3] > 128 && p[2] > 110 && p[2] - p[0] > 22; }

struct Measure {
    double pointerAngle = 0.0; // degrees clockwise from straight up
    int pointerPixels = 0;
    double brightX = 0.0; // centroid of the brightest region of the body
    double brightY = 0.0;
    double brightLuminance = 0.0;
};

Measure measure(const testing::Pixels& knob)
{
    Measure m;
    double sumX = 0.0, sumY = 0.0;
    std::vector<bool> nearPointer(knob.bytes.size() / 4, false);
    for (int y = 0; y < knob.height; ++y) {
        for (int x = 0; x < knob.width; ++x) {
            if (!isPointer(knob.at(x, y))) {
                continue;
            }
            const double dx = x + 0.5 - axisX;
            const double dy = y + 0.5 - axisY;
            const double r = std::hypot(dx, dy);
            if (r < 15.0 || r > 95.0) {
                continue;
            }
            sumX += dx;
            sumY += dy;
            ++m.pointerPixels;
            for (int j = -4; j <= 4; ++j) {
                for (int i = -4; i <= 4; ++i) {
                    const int px = x + i, py = y + j;
                    if (px >= 0 && py >= 0 && px < knob.width && py < knob.height) {
                        nearPointer[static_cast<std::size_t>(py * knob.width + px)] = true;
                    }
                }
            }
        }
    }
    m.pointerAngle = std::atan2(sumX, -sumY) * 180.0 / std::numbers::pi;

    // The brightest region of the body: luminance of opaque pixels away from the pointer, averaged
    // over 7 x 7 patches; the centroid of the patches within 8 % of the brightest.
    const int w = knob.width, h = knob.height;
    std::vector<double> patch(static_cast<std::size_t>(w * h), -1.0);
    double best = 0.0;
    for (int y = 3; y < h - 3; ++y) {
        for (int x = 3; x < w - 3; ++x) {
            double sum = 0.0;
            bool body = true;
            for (int j = -3; j <= 3 && body; ++j) {
                for (int i = -3; i <= 3; ++i) {
                    const std::uint8_t* p = knob.at(x + i, y + j);
                    if (p[3] < 250 || nearPointer[static_cast<std::size_t>((y + j) * w + x + i)]) {
                        body = false;
                        break;
                    }
                    sum += luminance(p);
                }
            }
            if (body) {
                patch[static_cast<std::size_t>(y * w + x)] = sum / 49.0;
                best = std::max(best, sum / 49.0);
            }
        }
    }
    double weight = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (patch[static_cast<std::size_t>(y * w + x)] >= 0.92 * best) {
                m.brightX += x + 0.5;
                m.brightY += y + 0.5;
                weight += 1.0;
            }
        }
    }
    m.brightX /= weight;
    m.brightY /= weight;
    m.brightLuminance = best;
    return m;
}

std::wstring angleName(double angle)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.4f", angle);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

TEST(KnobRender, PointerTurnsWhileTheLightStaysPut)
{
    const testing::ModuleHolder module = testing::loadModule(VEXLO_TEST_PLUGIN_MODULE);
    ASSERT_TRUE(module);
    const std::unique_ptr<SceneAssets> assets = SceneAssets::create(module.get());
    ASSERT_TRUE(assets);

    const double angles[] = {0.0, -135.0, 44.7673, 135.0};
    Measure rest;
    for (const double angle : angles) {
        SCOPED_TRACE(angle);
        Gdiplus::Bitmap knob(workAreaSize, workAreaSize, PixelFormat32bppPARGB);
        ASSERT_EQ(testing::renderKnob(*assets, angle, knob), Gdiplus::Ok);
        EXPECT_EQ(assets->shader().cachedAngle(), angle);
        EXPECT_TRUE(testing::savePng(knob, L"knob_" + angleName(angle) + L".png"));

        // For looking at: the knob on its panel.
        Gdiplus::Bitmap panel(workAreaSize, workAreaSize, PixelFormat32bppPARGB);
        {
            Gdiplus::Graphics graphics(&panel);
            graphics.TranslateTransform(static_cast<Gdiplus::REAL>(-workAreaLeft),
                                        static_cast<Gdiplus::REAL>(-workAreaTop));
            graphics.DrawImage(assets->image(ImageSlot::panel),
                               Gdiplus::RectF(0, 0, sceneImageWidth, sceneImageHeight));
            DrawStatus status;
            assets->drawKnob(graphics, angle, status); // the cached picture
            EXPECT_EQ(status.first, Gdiplus::Ok);
        }
        EXPECT_TRUE(testing::savePng(panel, L"knob_panel_" + angleName(angle) + L".png"));

        const Measure m = measure(testing::readPixels(knob));
        std::printf("angle %+9.4f: pointer at %+9.4f (%d px), brightest body region at (%.1f, %.1f), luminance %.0f\n",
                    angle, m.pointerAngle, m.pointerPixels, m.brightX, m.brightY, m.brightLuminance);
        EXPECT_GT(m.pointerPixels, 150);
        EXPECT_NEAR(m.pointerAngle, angle, 1.5);
        if (angle == 0.0) {
            rest = m;
            // The key light is high on the left: so is its reflection.
            EXPECT_LT(rest.brightX, axisX);
            EXPECT_LT(rest.brightY, axisY);
        } else {
            EXPECT_NEAR(m.brightX, rest.brightX, 3.0);
            EXPECT_NEAR(m.brightY, rest.brightY, 3.0);
        }
    }
}

} // namespace
} // namespace zel::oneknob
