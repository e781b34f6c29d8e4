// libFuzzer target: the renderer's automation file (`--automation FILE`). A refused file gives a
// one-line message that names the line and no points; an accepted one gives points with finite
// times in range and values the plug-in can take, and its schedule keeps every point, in sample
// order, bypass before amount at one sample, the file's order within one kind.
//
// Input: the file's bytes.

#include "fuzz_support.h"

#include "tools/vexlo-render/automation.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zel::fuzz::require;
    using zel::render::AutomationPoint;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<AutomationPoint> points(3); // stale content must not survive
    std::string error;
    if (!zel::render::parseAutomation(text, points, error)) {
        require(points.empty());
        require(error.rfind("line ", 0) == 0);
        require(error.find('\n') == std::string::npos);
        return 0;
    }
    for (const AutomationPoint& p : points) {
        require(std::isfinite(p.seconds) && p.seconds >= 0.0 && p.seconds < 1e7);
        if (p.kind == AutomationPoint::Kind::amount)
            require(p.value >= 0.0 && p.value <= 1.0);
        else
            require(p.value == 0.0 || p.value == 1.0);
    }
    for (double rate : {44100.0, 96000.0}) {
        const auto schedule = zel::render::scheduleAutomation(points, rate);
        require(schedule.size() == points.size());
        for (std::size_t i = 1; i < schedule.size(); ++i) {
            const auto& a = schedule[i - 1];
            const auto& b = schedule[i];
            require(a.sample <= b.sample);
            if (a.sample == b.sample)
                require(!(a.kind == AutomationPoint::Kind::amount && b.kind == AutomationPoint::Kind::bypass));
        }
        for (const auto& change : schedule)
            require(change.sample >= 0);
    }
    return 0;
}
