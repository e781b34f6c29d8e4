// The engine frame on digital silence: fresh (silence from the start) and after noise (two seconds
// of the voice-like material, then silence: every decaying state is on its way to, or in, the
// subnormal range). Seconds of silence processed per second of CPU time ("x_realtime"), each run
// of 20 seconds. Instruction counts do not show the difference; only the clock does.
//
//   tools/bench.sh --benchmark_filter=EngineFrameSilence

#include "bench/engine_material.h"
#include "dsp/engine_frame.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t hostBlock = 512;
constexpr int silentSeconds = 20;

void silence(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const bool afterNoise = state.range(1) != 0;
    const std::vector<float> left = zel::bench::voiceLikeSecond(rate, 1), right = zel::bench::voiceLikeSecond(rate, 2);
    const std::vector<float> quiet(left.size(), 0.0f);
    std::vector<float> outLeft(left.size()), outRight(left.size());
    const auto length = static_cast<std::int32_t>(left.size());
    const auto second = [&](zel::dsp::EngineFrame& frame, const std::vector<float>& l, const std::vector<float>& r) {
        for (std::int32_t p = 0; p < length; p += hostBlock) {
            const std::int32_t n = std::min(hostBlock, length - p);
            const float* in[2] = {l.data() + p, r.data() + p};
            float* out[2] = {outLeft.data() + p, outRight.data() + p};
            frame.process32(in, out, n, 0.5, false);
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto frame = std::make_unique<zel::dsp::EngineFrame>();
        if (!frame->prepare(rate, hostBlock, 2)) {
            state.SkipWithError("prepare refused");
            return;
        }
        for (int i = 0; i < 2; ++i)
            second(*frame, afterNoise ? left : quiet, afterNoise ? right : quiet);
        state.ResumeTiming();
        for (int i = 0; i < silentSeconds; ++i)
            second(*frame, quiet, quiet);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(silentSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(silence)
    ->Name("EngineFrameSilence")
    ->ArgNames({"rate", "after_noise"})
    ->ArgsProduct({{48000, 96000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
