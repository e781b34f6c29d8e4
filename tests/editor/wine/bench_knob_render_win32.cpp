// Times the whole knob render under Wine (rotation of three layers by GDI+, the shading pass, the
// draw), a cached repaint, and the creation of the scene assets. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "editor/scene_assets.h"
#include "editor_test_modules.h"
#include "gdiplus_fixture.h"
#include "knob_render.h"

namespace {

using namespace zel::oneknob;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-34s median %8.2f ms   min %8.2f ms   max %8.2f ms   (%zu runs)\n", what, times[times.size() / 2],
                times.front(), times.back(), times.size());
}

} // namespace

int main()
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        std::fprintf(stderr, "GDI+ did not start\n");
        return 1;
    }
    int result = 0;
    {
        const zel::oneknob::testing::ModuleHolder module = zel::oneknob::testing::loadModule(VEXLO_TEST_PLUGIN_MODULE);
        std::vector<double> create;
        std::unique_ptr<SceneAssets> assets;
        for (int i = 0; i < 5 && module; ++i) {
            const Clock::time_point start = Clock::now();
            assets = SceneAssets::create(module.get());
            create.push_back(millisecondsSince(start));
        }
        if (!assets) {
            std::fprintf(stderr, "the scene assets did not load\n");
            result = 1;
        } else {
            Gdiplus::Bitmap target(workAreaSize, workAreaSize, PixelFormat32bppPARGB);
            std::vector<double> shaded, cached;
            for (int i = 0; i < 40; ++i) {
                const double angle = -135.0 + 270.0 * i / 39.0;
                Clock::time_point start = Clock::now();
                zel::oneknob::testing::renderKnob(*assets, angle, target);
                shaded.push_back(millisecondsSince(start));
                start = Clock::now();
                zel::oneknob::testing::renderKnob(*assets, angle, target);
                cached.push_back(millisecondsSince(start));
            }
            report("SceneAssets::create", create);
            report("knob render, new angle", shaded);
            report("knob render, same angle (cached)", cached);
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return result;
}
