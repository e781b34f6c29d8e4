// Cost of the background gate and the de-esser, as a multiple of real time for stereo audio.
// The counter "x_realtime" is seconds of audio processed per second of CPU: 1000 means the stage
// takes 0.1 % of one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/background_gate.h"
#include "dsp/de_esser.h"
#include "dsp/engine_limits.h"

namespace {

constexpr std::int32_t blockSamples = zel::dsp::maxSubBlockSamples;

/// One second of stereo programme: noise, a voiced tone and bursts of hiss, so that every branch of
/// the detectors is taken.
struct Programme {
    std::vector<float> left, right;
    std::vector<double> weight; // background weight for the gate
};

Programme makeProgramme(double fs)
{
    const auto n = static_cast<std::size_t>(fs);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    Programme p{std::vector<float>(n), std::vector<float>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const bool voiced = std::fmod(t, 0.25) < 0.15;
        const double tone = voiced ? 0.2 * std::sin(2.0 * std::numbers::pi * 160.0 * t) : 0.0;
        p.left[i] = static_cast<float>(tone + noise(rng));
        p.right[i] = static_cast<float>(tone + noise(rng));
        p.weight[i] = voiced ? 0.0 : 1.0;
    }
    return p;
}

void reportRealtime(benchmark::State& state, double fs, std::size_t samplesPerIteration)
{
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(samplesPerIteration) / fs,
                           benchmark::Counter::kIsRate);
}

void deEsser(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    const Programme p = makeProgramme(fs);
    std::vector<float> outL(p.left.size()), outR(p.left.size());
    zel::dsp::DeEsser d;
    d.prepare(fs);
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.left.size(); i += blockSamples) {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(blockSamples, p.left.size() - i));
            d.process(&p.left[i], &p.right[i], &outL[i], &outR[i], n, 0.5);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    reportRealtime(state, fs, p.left.size());
}

// The gate at full depth: the engine calls apply for every sample while the knob is above the centre.
void gateApply(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    const Programme p = makeProgramme(fs);
    std::vector<float> outL(p.left), outR(p.right);
    zel::dsp::BackgroundGate gate;
    gate.prepare(fs);
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.left.size(); ++i)
            gate.apply(p.left[i], p.right[i], p.weight[i], 53.0, outL[i], outR[i]);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    reportRealtime(state, fs, p.left.size());
}

// The knob at the centre: only the detector keeps its trackers current.
void gatePermission(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    const Programme p = makeProgramme(fs);
    zel::dsp::BackgroundGate gate;
    gate.prepare(fs);
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t i = 0; i < p.left.size(); ++i) {
            sum += gate.permission(p.left[i], p.right[i]);
            gate.gateWeight = 0.0;
        }
        benchmark::DoNotOptimize(sum);
    }
    reportRealtime(state, fs, p.left.size());
}

// The engine's gate step over blocks (what the engine calls): at full depth and at the centre.
void gateRun(benchmark::State& state)
{
    struct Pair {
        float left, right;
    };
    const double fs = static_cast<double>(state.range(0));
    const double depthDb = static_cast<double>(state.range(1));
    const Programme p = makeProgramme(fs);
    std::vector<Pair> aligned(p.left.size());
    for (std::size_t i = 0; i < aligned.size(); ++i)
        aligned[i] = {p.left[i], p.right[i]};
    std::vector<float> outL(p.left), outR(p.right);
    zel::dsp::BackgroundGate gate;
    gate.prepare(fs);
    zel::dsp::BackgroundGate::GainMemo memo;
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.left.size(); i += blockSamples) {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(blockSamples, p.left.size() - i));
            gate.run(aligned.data() + i, p.weight.data() + i, n, depthDb, outL.data() + i, outR.data() + i, memo);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    reportRealtime(state, fs, p.left.size());
}

BENCHMARK(deEsser)->Name("DeEsser/stereo")->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(gateApply)->Name("BackgroundGate/apply")->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(gatePermission)->Name("BackgroundGate/permission")->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(gateRun)
    ->Name("BackgroundGate/run")
    ->ArgNames({"rate", "depthDb"})
    ->ArgsProduct({{48000, 96000}, {0, 53}})
    ->Unit(benchmark::kMillisecond);

} // namespace
