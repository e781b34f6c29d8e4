// The rumble detector's pitch strengths are normalised correlations and never exceed 1, also while
// a short low tone decays into digital silence and the ring holds samples many orders of magnitude
// apart (loud ones at its old end, vanishing ones at its new end).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/rumble_filter.h"
#include "tests/dsp/low_band_signals.h"

namespace {

using zel::dsp::RumbleFilter;
using namespace lowband;

struct Burst {
    double rateHz;
    double toneHz;
    double burstSeconds;
    double peak;
};

Stereo burstThenSilence(const Burst& b, double silenceSeconds)
{
    const std::size_t burst = samplesFor(b.burstSeconds, b.rateHz);
    Stereo s(burst + samplesFor(silenceSeconds, b.rateHz));
    for (std::size_t i = 0; i < burst; ++i) {
        const double x = b.peak * std::sin(twoPi * b.toneHz * static_cast<double>(i) / b.rateHz);
        s.left[i] = static_cast<float>(x);
        s.right[i] = static_cast<float>(0.5 * x);
    }
    return s;
}

} // namespace

TEST(RumblePitchStrength, StaysAtMostOneAfterABurstDecaysIntoSilence)
{
    const Burst bursts[] = {{48000.0, 60.0, 0.05, 0.5},  {48000.0, 150.0, 0.05, 0.5}, {48000.0, 60.0, 0.3, 0.9},
                            {44100.0, 150.0, 0.1, 0.25}, {96000.0, 60.0, 0.02, 1.0},  {88200.0, 30.0, 0.2, 0.5},
                            {48000.0, 100.0, 0.6, 0.01}};
    for (const Burst& b : bursts) {
        SCOPED_TRACE(std::to_string(b.toneHz) + " Hz for " + std::to_string(b.burstSeconds) + " s at " +
                     std::to_string(b.rateHz) + " Hz, peak " + std::to_string(b.peak));
        RumbleFilter filter;
        filter.prepare(b.rateHz);
        const Stereo in = burstThenSilence(b, 3.0);
        Stereo out(in.size());
        double highest = 0.0;
        std::size_t highestAt = 0;
        int verdicts = 0;
        // Blocks of a tenth of a detector interval, so that every verdict is observed.
        const auto block = static_cast<std::size_t>(filter.decimationFactor() * 5);
        for (std::size_t p = 0; p < in.size(); p += block) {
            const auto n = static_cast<int>(std::min(block, in.size() - p));
            filter.process(in.left.data() + p, in.right.data() + p, out.left.data() + p, out.right.data() + p, n, 0.5);
            const RumbleFilter::PitchEstimates e = filter.lastPitchEstimates();
            for (const RumbleFilter::Pitch& pitch : {e.lowBand, e.humBand, e.rumbleBand}) {
                if (pitch.strength > highest) {
                    highest = pitch.strength;
                    highestAt = p + static_cast<std::size_t>(n);
                }
                verdicts += pitch.strength > 0.0 ? 1 : 0;
            }
        }
        EXPECT_GT(verdicts, 0) << "the burst is seen as periodic at all";
        // Rounding may carry a correlation a few units in the last place above 1, never further.
        EXPECT_LE(highest, 1.0 + 1e-12) << "at input sample " << highestAt;
    }
}
