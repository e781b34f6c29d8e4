// The whole engine frame, as the host drives it: seconds of audio processed per second of CPU time
// on one core ("x_realtime"; CPU time, so that other load on the machine does not count) at each
// supported rate, mono and stereo, with the knob at its centre and at +100, and the heap one
// prepared frame holds ("frame_bytes").
//
//   tools/bench.sh --benchmark_filter=EngineFrame

#include "bench/engine_material.h"
#include "dsp/engine_frame.h"
#include "dsp/engine_limits.h"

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
    const double amount = static_cast<double>(state.range(2)) / 100.0;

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
            frame->process32(in, out, n, amount, false);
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
        for (std::int64_t channels : {1, 2})
            for (std::int64_t amount : {50, 100})
                b->Args({rate.sampleRateHz, channels, amount});
    b->ArgNames({"rate", "channels", "amount%"});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(engineFrame)->Name("EngineFrame")->Apply(rates);
