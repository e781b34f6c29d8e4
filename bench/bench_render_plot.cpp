// The renderer's before/after picture for a one-hour file: both spectrograms and the level change
// fed as fast as the analysis thread takes them, then drawn and encoded as PNG. Figures: the time
// for the whole hour (the analysis alone; in a render it runs beside the engine, which is many
// times slower), its multiple of real time, and draw_s, what a render waits for the picture after
// its last sample (the queue's last chunks, drawing and encoding).
//
//   tools/bench.sh --benchmark_filter=Plot

#include "tools/vexlo-render/plot_image.h"
#include "tools/vexlo-render/render_plot.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace {

void BM_PlotOneHour48k(benchmark::State& state)
{
    constexpr int rate = 48000;
    constexpr std::int64_t hourFrames = 3600LL * rate;
    const int channels = static_cast<int>(state.range(0));
    // One second of noise with a gliding tone, repeated; the output is it 12 dB down.
    std::vector<float> input(static_cast<std::size_t>(rate * channels));
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < input.size(); ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        const double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / rate;
        input[i] = static_cast<float>(0.02 * (static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5) +
                                      0.2 * std::sin(2.0 * std::numbers::pi * (200.0 + 400.0 * t) * t));
    }
    std::vector<float> output(input);
    for (float& x : output)
        x *= 0.25f;
    std::size_t bytes = 0;
    double drawSeconds = 0.0;
    for (auto _ : state) {
        zel::render::RenderPlot plot(rate, channels, hourFrames);
        // As a render hands them over: the input ahead, the output in engine blocks of 512.
        for (std::int64_t done = 0; done < hourFrames; done += rate) {
            plot.addInput(input.data(), rate);
            for (int k = 0; k < rate; k += 512)
                plot.addOutput(output.data() + k * channels, std::min(512, rate - k));
        }
        const auto lastSample = std::chrono::steady_clock::now();
        std::string error;
        bytes = zel::render::encodePng(plot.draw({"hour.wav", "Vexlo Auto", "Output"}), error).size();
        drawSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastSample).count();
        if (bytes == 0)
            state.SkipWithError(error.c_str());
    }
    state.counters["png_kB"] = static_cast<double>(bytes) / 1000.0;
    state.counters["draw_s"] = drawSeconds;
    state.counters["x_realtime"] =
        benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_PlotOneHour48k)
    ->ArgName("channels")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
