// The engine frame and the SSE control word: the output is the same whatever flush-to-zero and
// denormals-are-zero setting the host calls with, the host's word is given back unchanged, and at
// −100 a subnormal input still comes out as itself, latency-delayed, even when the host has
// denormals-are-zero set.

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <limits>
#include <vector>

#include "dsp/engine_frame.h"
#include "tests/dsp/engine_signals.h"

namespace zel::dsp {
namespace {

constexpr unsigned int hostFlushing = 0x1F80 | 0x8040;

std::vector<float> render(unsigned int hostWord, double amount, const std::vector<float>& input,
                          unsigned int* wordAfter)
{
    EngineFrame frame;
    EXPECT_TRUE(frame.prepare(48000.0, 512, 1));
    std::vector<float> out(input.size());
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(hostWord);
    for (std::size_t p = 0; p < input.size(); p += 512) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, input.size() - p));
        const float* in[1] = {input.data() + p};
        float* o[1] = {out.data() + p};
        frame.process32(in, o, n, amount, false);
    }
    *wordAfter = _mm_getcsr();
    _mm_setcsr(saved);
    return out;
}

TEST(ControlWord, OutputDoesNotDependOnTheHostsSettingAndTheWordComesBack)
{
    // Speech-like sound, then digital silence, where states decay towards the subnormal range.
    std::vector<double> x = signals::whiteNoise(96000, 0.05, 9);
    signals::addVoicedBurst(x, 48000.0, 4800, 38400, 0.5, 150.0);
    std::vector<float> input(x.begin(), x.end());
    input.resize(4 * 48000, 0.0f);
    for (double amount : {0.5, 1.0}) {
        unsigned int plainAfter = 0, flushingAfter = 0;
        const std::vector<float> plain = render(0x1F80, amount, input, &plainAfter);
        const std::vector<float> flushing = render(hostFlushing, amount, input, &flushingAfter);
        EXPECT_EQ(std::memcmp(plain.data(), flushing.data(), plain.size() * sizeof(float)), 0) << amount;
        EXPECT_EQ(plainAfter & 0xFFC0u, 0x1F80u);
        EXPECT_EQ(flushingAfter & 0xFFC0u, hostFlushing);
    }
}

TEST(ControlWord, SubnormalInputPassesAtMinus100UnderTheHostsDenormalsAreZero)
{
    std::vector<float> input(40000, 0.0f);
    const float tiny = std::numeric_limits<float>::denorm_min() * 7.0f;
    for (std::size_t i = 0; i < 2000; ++i)
        input[i] = (i % 2 == 0) ? tiny : -tiny;
    unsigned int after = 0;
    const std::vector<float> out = render(hostFlushing, 0.0, input, &after);
    EngineFrame probe;
    ASSERT_TRUE(probe.prepare(48000.0, 512, 1));
    const auto latency = static_cast<std::size_t>(probe.latencySamples());
    for (std::size_t i = 0; i < 2000; ++i)
        ASSERT_EQ(std::memcmp(&out[latency + i], &input[i], sizeof(float)), 0) << i;
}

} // namespace
} // namespace zel::dsp
