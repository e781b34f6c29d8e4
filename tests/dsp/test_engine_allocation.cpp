// The audio thread never allocates: with the counting allocator (counting_allocator.h) this program
// drives prepared engine frames through seconds of varied audio, knob movement,
// bypass changes and host block sizes while counting.

#include "counting_allocator.h"
#include "dsp/engine_frame.h"
#include "dsp/engine_limits.h"
#include "engine_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace zel::dsp {
namespace {

using signals::Noise;
using zel::testing::CountAllocations;

TEST(EngineAllocation, TheCounterSeesAllocations)
{
    long seen = 0;
    {
        CountAllocations counter;
        // Direct calls of the allocation functions: a new-expression may be optimised away.
        ::operator delete(::operator new(sizeof(int)));
        if (zel::testing::countsMalloc()) {
            // Through a volatile pointer, so that the compiler cannot drop the malloc/free pair.
            void* (*volatile allocate)(std::size_t) = std::malloc;
            std::free(allocate(16));
        }
        seen = counter.count();
    }
    EXPECT_EQ(seen, zel::testing::countsMalloc() ? 2 : 1);
}

template <typename Sample>
void driveWithoutAllocating(double rate, std::int32_t channels, std::int32_t maxBlock, double seconds)
{
    SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " ch, " << 8 * sizeof(Sample) << "-bit");
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(rate, maxBlock, channels));

    // Everything the host side needs is made before counting starts.
    const auto length = static_cast<std::size_t>(seconds * rate);
    std::vector<double> left = signals::whiteNoise(length, 0.01, 21), right = signals::whiteNoise(length, 0.01, 22);
    for (std::size_t start = 0; start + static_cast<std::size_t>(0.5 * rate) < length;
         start += static_cast<std::size_t>(0.9 * rate)) {
        signals::addVoicedBurst(left, rate, start, static_cast<std::size_t>(0.4 * rate), 0.5, 130.0);
        signals::addVoicedBurst(right, rate, start, static_cast<std::size_t>(0.4 * rate), 0.4, 130.0);
    }
    left[length / 3] = std::numeric_limits<double>::quiet_NaN();
    right[length / 2] = 1e30;
    const auto input = signals::toChannels<Sample>(left, right);
    std::vector<std::vector<Sample>> output(2, std::vector<Sample>(static_cast<std::size_t>(maxBlock)));
    Noise plan(23);

    long seen = 0;
    {
        CountAllocations counter;
        double amount = 0.5;
        bool bypass = false;
        for (std::size_t p = 0; p < length;) {
            const auto n = static_cast<std::int32_t>(
                std::min<std::size_t>(length - p, 1 + plan.nextBelow(static_cast<std::uint64_t>(maxBlock))));
            if (plan.nextBelow(8) == 0)
                amount = (plan.next() + 1.0) * 0.5;
            if (plan.nextBelow(40) == 0)
                bypass = !bypass;
            const Sample* ins[2] = {input[0].data() + p, input[1].data() + p};
            Sample* outs[2] = {output[0].data(), output[1].data()};
            if constexpr (sizeof(Sample) == sizeof(float))
                frame.process32(ins, outs, n, amount, bypass);
            else
                frame.process64(ins, outs, n, amount, bypass);
            p += static_cast<std::size_t>(n);
        }
        seen = counter.count();
    }
    EXPECT_EQ(seen, 0);
}

TEST(EngineAllocation, ProcessingNeverAllocates)
{
    driveWithoutAllocating<float>(48000.0, 2, 4096, 3.0);
    driveWithoutAllocating<double>(48000.0, 2, 512, 3.0);
    driveWithoutAllocating<float>(44100.0, 1, 1024, 1.5);
    driveWithoutAllocating<double>(96000.0, 2, 2048, 1.5);
}

// Every allocation of prepare may fail: each failure is a refusal (false, latency 0), never an
// escaping exception, and the frame prepares normally afterwards.
TEST(EngineAllocation, AFailedAllocationInPrepareIsARefusal)
{
    long needed = 0;
    {
        EngineFrame frame;
        CountAllocations counter;
        ASSERT_TRUE(frame.prepare(48000.0, 512, 2));
        needed = counter.count();
    }
    ASSERT_GT(needed, 0);
    for (long failAt = 0; failAt < needed; ++failAt) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failAt << " of " << needed << " fails");
        EngineFrame frame;
        bool prepared = true;
        {
            CountAllocations counter(failAt);
            prepared = frame.prepare(48000.0, 512, 2);
        }
        EXPECT_FALSE(prepared);
        EXPECT_EQ(frame.latencySamples(), 0);
        EXPECT_EQ(frame.tailSamples(), 0);
        ASSERT_TRUE(frame.prepare(48000.0, 512, 2));
        EXPECT_EQ(frame.latencySamples(), findEngineRate(48000.0)->latencySamples);
    }
}

} // namespace
} // namespace zel::dsp
