// Spectral stages: our FFT next to FFTW's plan of the same size, and the cost of the background
// attenuator, the strength governor and the expander detector per second of stereo audio, shown
// as a multiple of real time (the "realtime" counter: seconds of audio processed per second).
// Run: tools/bench.sh --benchmark_filter='Fft|Attenuator|Governor|Detector'

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <complex>
#include <random>
#include <vector>

#include "dsp/background_attenuator.h"
#include "dsp/engine_limits.h"
#include "dsp/expander_detector.h"
#include "dsp/fft.h"
#include "dsp/strength_governor.h"

namespace {

using zel::dsp::BackgroundAttenuator;
using zel::dsp::ExpanderDetector;
using zel::dsp::Fft;
using zel::dsp::StrengthGovernor;

std::vector<std::complex<double>> randomFrame(int n)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
    for (auto& v : x)
        v = {uniform(random), 0.0};
    return x;
}

void ourFft(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Fft fft;
    fft.prepare(n);
    auto x = randomFrame(n);
    for (auto _ : state) {
        fft.forward(x.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        // Keep the values bounded: forward then scaled inverse would double the work measured.
        const double scale = 1.0 / n;
        x[0] *= scale;
    }
    state.SetLabel("ns per forward transform (ours)");
}
BENCHMARK(ourFft)->Name("BM_Fft")->Arg(2048)->Arg(4096);

void fftwReference(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto* data = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
    fftw_plan plan = fftw_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_MEASURE);
    const auto x = randomFrame(n);
    for (int i = 0; i < n; ++i) {
        data[i][0] = x[static_cast<std::size_t>(i)].real();
        data[i][1] = 0.0;
    }
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
        data[0][0] *= 1.0 / n;
    }
    fftw_destroy_plan(plan);
    fftw_free(data);
    state.SetLabel("ns per forward transform (FFTW, in place, FFTW_MEASURE)");
}
BENCHMARK(fftwReference)->Name("BM_FftwReference")->Arg(2048)->Arg(4096);

// One second of stereo noise at the given rate; the stages run over it again and again.
struct OneSecond {
    explicit OneSecond(int rate) : left(static_cast<std::size_t>(rate)), right(static_cast<std::size_t>(rate))
    {
        std::mt19937 random(2);
        std::normal_distribution<float> normal(0.0f, 0.1f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = normal(random);
            right[i] = normal(random);
        }
    }
    std::vector<float> left;
    std::vector<float> right;
};

void setRealtime(benchmark::State& state)
{
    // Each iteration is one second of audio: iterations per second is the multiple of real time.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Steady noise keeps every frame in the background state: the attenuator's most expensive case
// (two forward FFTs for the newest frame plus two forward and two inverse FFTs per hop).
void attenuatorBlocks(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const OneSecond audio(rate);
    std::vector<float> outLeft(audio.left.size()), outRight(audio.right.size());
    BackgroundAttenuator stage;
    stage.prepare(rate, 2);
    for (auto _ : state) {
        // Calls as long as the engine's longest sub-block.
        constexpr auto call = static_cast<std::size_t>(zel::dsp::maxSubBlockSamples);
        for (std::size_t start = 0; start < audio.left.size(); start += call) {
            const int n = static_cast<int>(std::min<std::size_t>(call, audio.left.size() - start));
            const float* in[2] = {audio.left.data() + start, audio.right.data() + start};
            float* out[2] = {outLeft.data() + start, outRight.data() + start};
            stage.process(in, out, 2, n, -7.0, 1.0);
        }
        benchmark::DoNotOptimize(outLeft.data());
    }
    setRealtime(state);
    state.SetLabel("2048-sample calls");
}
BENCHMARK(attenuatorBlocks)->Name("BM_AttenuatorBlocks")->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

void attenuatorPerSample(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const OneSecond audio(rate);
    BackgroundAttenuator stage;
    stage.prepare(rate, 2);
    double weights = 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < audio.left.size(); ++i) {
            float l = 0.0f, r = 0.0f;
            const float* in[2] = {&audio.left[i], &audio.right[i]};
            float* out[2] = {&l, &r};
            stage.process(in, out, 2, 1, -7.0, 1.0);
            weights += stage.backgroundWeight();
        }
        benchmark::DoNotOptimize(weights);
    }
    setRealtime(state);
    state.SetLabel("one call per sample, weight read");
}
BENCHMARK(attenuatorPerSample)->Name("BM_AttenuatorPerSample")->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

// The governor and the detector take one stereo sample per call and return one value.
template <class Stage>
void perSampleStage(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const OneSecond audio(rate);
    Stage stage;
    stage.prepare(rate);
    double sum = 0.0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < audio.left.size(); ++i)
            sum += stage.process(audio.left[i], audio.right[i]);
        benchmark::DoNotOptimize(sum);
    }
    setRealtime(state);
}
BENCHMARK(perSampleStage<StrengthGovernor>)->Name("BM_Governor")->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(perSampleStage<ExpanderDetector>)->Name("BM_Detector")->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

} // namespace
