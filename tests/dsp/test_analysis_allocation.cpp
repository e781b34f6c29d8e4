// The spectral stages allocate nothing once prepared: the counting allocator watches
// process() of the attenuator, the governor and the detector over noise that exercises every
// path (frame steps, background removal, periodicity updates, holds).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "counting_allocator.h"
#include "dsp/background_attenuator.h"
#include "dsp/expander_detector.h"
#include "dsp/strength_governor.h"

namespace zel::dsp {
namespace {

TEST(SpectralStages, ProcessAllocatesNothing)
{
    constexpr int rate = 48000;
    BackgroundAttenuator attenuator;
    attenuator.prepare(rate, 2);
    StrengthGovernor governor;
    governor.prepare(rate);
    ExpanderDetector detector;
    detector.prepare(rate);

    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> left(4 * rate), right(4 * rate), outLeft(left.size()), outRight(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = i < left.size() / 2 ? normal(random) : 0.0f;
        right[i] = left[i];
    }

    // The counter sees allocations at all (the check below is not vacuous).
    {
        zel::testing::CountAllocations counter;
        // Through a volatile pointer: clang may drop a new/delete pair whose pointer goes nowhere.
        std::vector<int>* volatile probe = new std::vector<int>(3);
        delete probe;
        EXPECT_GT(counter.count(), 0);
    }

    zel::testing::CountAllocations counter;
    double sink = 0.0;
    for (std::size_t start = 0; start < left.size(); start += 1000) {
        const float* in[2] = {left.data() + start, right.data() + start};
        float* out[2] = {outLeft.data() + start, outRight.data() + start};
        attenuator.process(in, out, 2, 1000, -7.0, 1.0);
        for (std::size_t i = start; i < start + 1000; ++i)
            sink += governor.process(left[i], right[i]) + detector.process(left[i], right[i]);
    }
    attenuator.reset();
    governor.reset();
    detector.reset();
    EXPECT_EQ(counter.count(), 0);
    EXPECT_GT(sink, 0.0);
}

} // namespace
} // namespace zel::dsp
