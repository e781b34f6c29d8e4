// The whole engine frame, as the host drives it: seconds of audio processed per second of CPU time
// on one core ("x_realtime"; CPU time, so that other load on the machine does not count) at each
// supported rate, mono and stereo, with the knob at its centre and at +100, and the heap one
// prepared frame holds ("frame_bytes").
//
//   tools/bench.sh --benchmark_filter=EngineFrame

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

// One second of voice-like material: a harmonic series in bursts over low broadband noise.
std::vector<float> material(double rate, std::uint64_t seed)
{
    const auto length = static_cast<std::size_t>(rate);
    std::vector<float> x(length);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const double noise = static_cast<double>((state * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0 - 0.5;
        const double t = static_cast<double>(i) / rate;
        const bool voiced = std::fmod(t, 0.5) < 0.3;
        phase += 2.0 * std::numbers::pi * 130.0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 20; ++h)
            v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(0.01 * noise + (voiced ? 0.1 * v : 0.0));
    }
    return x;
}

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

    const std::vector<float> left = material(rate, 1), right = material(rate, 2);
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
