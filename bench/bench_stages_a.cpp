// Cost of the rumble filter and the adaptive plosive reducer per second of stereo audio (the
// reducer on each of its kernel paths).
// The counter "xRealtime" is seconds of audio processed per second of CPU time: the multiple of
// real time at which one instance runs (higher is cheaper).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/engine_limits.h"
#include "dsp/plosive_reducer.h"
#include "dsp/rumble_filter.h"
#include "dsp/simd/vector_path.h"

namespace {

constexpr auto blockSamples = static_cast<std::size_t>(zel::dsp::maxSubBlockSamples);
constexpr double twoPi = 2.0 * std::numbers::pi;

/// One second of stereo test audio: a 150 Hz voiced buzz, optionally over 20 Hz rumble (a slowly
/// wandering sub-audio tone plus noise) and with a low plosive thump every 250 ms.
struct Program {
    std::vector<float> left, right;
    Program(double fs, bool rumble, bool plosives)
    {
        const auto n = static_cast<std::size_t>(fs);
        left.resize(n);
        right.resize(n);
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / fs;
            double v = 0.0;
            for (int k = 1; k * 150 <= 4000; ++k)
                v += 0.1 * std::sin(twoPi * 150.0 * k * t) / k;
            if (rumble) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
                v += 0.05 * std::sin(twoPi * (18.0 + 3.0 * std::sin(twoPi * 0.3 * t)) * t) + noise;
            }
            if (plosives) {
                const double u = std::fmod(t, 0.25);
                v += 0.5 * std::exp(-u / 0.025) * std::sin(twoPi * 70.0 * u);
            }
            left[i] = static_cast<float>(v);
            right[i] = static_cast<float>(0.9 * v);
        }
    }
};

void reportRealtime(benchmark::State& state)
{
    state.counters["xRealtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void rumbleFilter(benchmark::State& state)
{
    const auto fs = static_cast<double>(state.range(0));
    const bool rumble = state.range(1) != 0;
    const Program program(fs, rumble, false);
    std::vector<float> outL(program.left.size()), outR(program.right.size());
    zel::dsp::RumbleFilter filter;
    filter.prepare(fs);
    const auto second = [&] {
        for (std::size_t p = 0; p < program.left.size(); p += blockSamples) {
            const auto n = std::min(blockSamples, program.left.size() - p);
            filter.process(program.left.data() + p, program.right.data() + p, outL.data() + p, outR.data() + p,
                           static_cast<int>(n), 0.5);
        }
    };
    for (int i = 0; i < 4; ++i)
        second(); // warm up: with rumble the high-pass is engaged by now
    if (rumble && !filter.isEngaged())
        state.SkipWithError("rumble did not engage the filter");
    for (auto _ : state) {
        second();
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    state.SetLabel(rumble ? "engaged" : "watching");
    reportRealtime(state);
}

/// baseline: 1 runs the SSE2 kernels, 0 the processor's best (AVX2 where it has it).
void plosiveReducer(benchmark::State& state)
{
    const auto fs = static_cast<double>(state.range(0));
    const bool baseline = state.range(1) != 0 || !zel::dsp::simd::processorHasAvx2();
    const Program program(fs, false, true);
    std::vector<float> outL(program.left.size()), outR(program.right.size());
    zel::dsp::PlosiveReducer reducer;
    zel::dsp::simd::useBaselineOnlyForTests(baseline);
    reducer.prepare(fs);
    zel::dsp::simd::useBaselineOnlyForTests(false);
    const zel::dsp::PlosiveReducer::Settings settings{0.5, -24.0, 120.0};
    for (auto _ : state) {
        for (std::size_t p = 0; p < program.left.size(); p += blockSamples) {
            const auto n = std::min(blockSamples, program.left.size() - p);
            reducer.process(program.left.data() + p, program.right.data() + p, outL.data() + p, outR.data() + p,
                            static_cast<std::int32_t>(n), settings);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    state.SetLabel(baseline ? "SSE2 kernels" : "AVX2 kernels");
    reportRealtime(state);
}

} // namespace

BENCHMARK(rumbleFilter)
    ->ArgNames({"rate", "rumble"})
    ->ArgsProduct({{48000, 96000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(plosiveReducer)
    ->ArgNames({"rate", "baseline"})
    ->ArgsProduct({{48000, 96000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
