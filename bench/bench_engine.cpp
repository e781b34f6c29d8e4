// The whole engine frame, as the host drives it: seconds of audio processed per second of CPU time
// on one core ("x_realtime"; CPU time, so that other load on the machine does not count) at each
// supported rate, mono and stereo, with the knob at −100, Auto (0), +60 and +100 and in bypass, and
// the heap one prepared frame holds ("frame_bytes"). EngineMemory prints where a prepared stereo
// instance's heap goes, stage by stage, at each rate.
//
//   tools/bench.sh --benchmark_filter='EngineFrame|EngineMemory'

#include "bench/engine_material.h"
#include "dsp/background_attenuator.h"
#include "dsp/engine_frame.h"
#include "dsp/engine_limits.h"
#include "dsp/plosive_reducer.h"
#include "dsp/restoration_engine.h"
#include "dsp/strength_governor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr std::int32_t hostBlock = 512;

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void engineFrame(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const auto channels = static_cast<std::int32_t>(state.range(1));
    const double amount = (static_cast<double>(state.range(2)) + 100.0) / 200.0; // the knob, −100..+100
    const bool bypass = state.range(3) != 0;

    const std::size_t heapBefore = heapInUse();
    auto frame = std::make_unique<zel::dsp::EngineFrame>();
    if (!frame->prepare(rate, hostBlock, channels)) {
        state.SkipWithError("prepare refused");
        return;
    }
    const std::size_t frameBytes = heapInUse() - heapBefore + sizeof(zel::dsp::EngineFrame);

    const std::vector<float> left = zel::bench::voiceLikeSecond(rate, 1), right = zel::bench::voiceLikeSecond(rate, 2);
    std::vector<float> outLeft(left.size()), outRight(left.size());
    const auto length = static_cast<std::int32_t>(left.size());
    auto second = [&] {
        for (std::int32_t p = 0; p < length; p += hostBlock) {
            const std::int32_t n = std::min(hostBlock, length - p);
            const float* in[2] = {left.data() + p, right.data() + p};
            float* out[2] = {outLeft.data() + p, outRight.data() + p};
            frame->process32(in, out, n, amount, bypass);
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    };
    // Past the warm-up, so that every stage carries signal while timed.
    for (int i = 0; i < 2; ++i)
        second();
    for (auto _ : state)
        second();

    state.counters["x_realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
}

void rates(benchmark::internal::Benchmark* b)
{
    for (const zel::dsp::EngineRate& rate : zel::dsp::engineRates)
        for (std::int64_t channels : {1, 2}) {
            for (std::int64_t knob : {-100, 0, 60, 100})
                b->Args({rate.sampleRateHz, channels, knob, 0});
            b->Args({rate.sampleRateHz, channels, 0, 1});
        }
    b->ArgNames({"rate", "channels", "knob", "bypass"});
    b->Unit(benchmark::kMillisecond);
}

template <class Make>
double heapOf(Make make)
{
    const std::size_t before = heapInUse();
    auto object = make();
    const std::size_t after = heapInUse();
    return static_cast<double>(after - before);
}

/// Heap of a prepared stereo instance at one rate, by part: the plosive reducer (delay records and
/// the analyser's rings), the strength governor (frame ring, transform, work spectra), the background
/// attenuator (input ring, removal and weight rings, transform and work spectra), the rest of the
/// engine (expander verdict ring, transform hand-over slots, sub-block buffers between stages) and
/// the frame (dry ring, sub-block buffers).
void engineMemory(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    double plosive = 0, governor = 0, attenuator = 0, engine = 0, whole = 0;
    for (auto _ : state) {
        plosive = heapOf([&] {
            auto s = std::make_unique<zel::dsp::PlosiveReducer>();
            s->prepare(rate);
            return s;
        });
        governor = heapOf([&] {
            auto s = std::make_unique<zel::dsp::StrengthGovernor>();
            s->prepare(rate);
            return s;
        });
        attenuator = heapOf([&] {
            auto s = std::make_unique<zel::dsp::BackgroundAttenuator>();
            s->prepare(rate, 2);
            return s;
        });
        engine = heapOf([&] {
            auto s = std::make_unique<zel::dsp::RestorationEngine>();
            s->prepare(rate, hostBlock);
            return s;
        });
        whole = heapOf([&] {
                    auto s = std::make_unique<zel::dsp::EngineFrame>();
                    s->prepare(rate, hostBlock, 2);
                    return s;
                }) +
                sizeof(zel::dsp::EngineFrame);
    }
    state.counters["plosive_MB"] = plosive / 1e6;
    state.counters["governor_MB"] = governor / 1e6;
    state.counters["attenuator_MB"] = attenuator / 1e6;
    state.counters["engine_rest_MB"] = (engine - plosive - governor - attenuator) / 1e6;
    state.counters["frame_rest_MB"] = (whole - engine) / 1e6;
    state.counters["instance_MB"] = whole / 1e6;
}

} // namespace

BENCHMARK(engineFrame)->Name("EngineFrame")->Apply(rates);
BENCHMARK(engineMemory)
    ->Name("EngineMemory")
    ->ArgName("rate")
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(88200)
    ->Arg(96000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
