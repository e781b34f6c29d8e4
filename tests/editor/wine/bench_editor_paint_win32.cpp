// vexlo-editor-bench: what the editor costs on the UI thread, in figures (not a test).
//   full repaint    one WM_PRINT of the whole view (back buffer, scene, bar, copy), at scale 1 and
//                   2: with the knob still (its shading cached) and with the knob moving (one
//                   shading pass per paint, as while a knob is dragged or automated)
//   idle tick       one 40 ms tick when nothing changed, and whether it asked for a repaint
// Run under Wine: tools/bench-editor.sh
#include "view_fixture_win32.h"

#include <chrono>
#include <cstdio>

using zel::oneknob::KnobViewProbe;
using zel::oneknob::testing::AttachedView;
using zel::oneknob::testing::pumpMessages;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// Median-free but warm: the mean of `runs` calls after one untimed call.
template <typename Step>
double meanMilliseconds(int runs, Step step)
{
    step(0);
    const auto start = Clock::now();
    for (int i = 1; i <= runs; ++i)
        step(i);
    return millisecondsSince(start) / runs;
}

} // namespace

int main()
{
    AttachedView editor;
    if (!editor.attached()) {
        std::fprintf(stderr, "the editor did not attach\n");
        return 1;
    }
    std::printf("%-34s %12s\n", "editor paint under this system", "ms per call");
    for (const float scale : {1.0f, 2.0f}) {
        editor.setScale(scale);
        pumpMessages(50);
        const double still = meanMilliseconds(40, [&](int) { editor.picture(); });
        const double moving = meanMilliseconds(40, [&](int i) {
            editor.effect().setParamNormalized(1, 0.2 + 0.6 * (i % 40) / 40.0); // a new knob angle each time
            editor.picture();
        });
        std::printf("full repaint, scale %.0f, knob still  %12.3f\n", static_cast<double>(scale), still);
        std::printf("full repaint, scale %.0f, knob moving %12.3f\n", static_cast<double>(scale), moving);
    }

    editor.setScale(1.0f);
    pumpMessages(400); // past the repaint period of the last change
    HWND window = editor.window();
    ValidateRect(window, nullptr);
    int repaintRequests = 0;
    const int ticks = 2000;
    const double tick = meanMilliseconds(ticks, [&](int) {
        KnobViewProbe::tick(editor.view());
        if (GetUpdateRect(window, nullptr, FALSE)) {
            ++repaintRequests;
            ValidateRect(window, nullptr);
        }
    });
    std::printf("idle tick                         %12.5f\n", tick);
    std::printf("idle ticks that asked to repaint  %12d of %d\n", repaintRequests, ticks + 1);
    return repaintRequests == 0 ? 0 : 1;
}
