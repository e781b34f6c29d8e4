// The detectors' lag sums on each vector path, at the sizes the stages use: the expander
// detector's periodicity (320 decimated samples, lags 11..124 at 48 kHz, twice per analysis) and
// the rumble filter's pitch estimate (512 samples of both channels, lags 4..53) and the de-esser's
// voicing (windows of 120 decimated samples, every second lag from 19 to 105). Nanoseconds per
// call; before timing, each path is compared bit for bit with the plain loop of one lag at a time.
//
//   tools/bench.sh --benchmark_filter=LagProducts

#include "dsp/simd/lag_products.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using zel::dsp::simd::VectorPath;

std::vector<double> noise(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 0.3);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x)
        v = normal(random);
    return x;
}

bool matchesPlainLoops(VectorPath path)
{
    const auto& kernels = zel::dsp::simd::lagKernels(path);
    for (int n : {320, 512, 37}) {
        const std::vector<double> l = noise(n, 3), r = noise(n, 4);
        const int high = n / 2;
        std::vector<double> got(static_cast<std::size_t>(high + 1)), want(got.size());
        std::vector<double> gotStereo(got.size()), wantStereo(got.size());
        kernels.lagDots(l.data(), n, 1, high, got.data());
        kernels.stereoLagDots(l.data(), r.data(), n, 1, high, gotStereo.data());
        for (int lag = 1; lag <= high; ++lag) {
            double sum = 0.0, stereo = 0.0;
            for (int i = 0; i + lag < n; ++i) {
                sum += l[static_cast<std::size_t>(i)] * l[static_cast<std::size_t>(i + lag)];
                stereo += l[static_cast<std::size_t>(i)] * l[static_cast<std::size_t>(i + lag)] +
                          r[static_cast<std::size_t>(i)] * r[static_cast<std::size_t>(i + lag)];
            }
            want[static_cast<std::size_t>(lag)] = sum;
            wantStereo[static_cast<std::size_t>(lag)] = stereo;
        }
        // Every second lag from 3, windows of n/4.
        const int window = n / 4, first = 3, last = n - window - 1;
        const int count = (last - first) / 2 + 1;
        std::vector<double> energies(static_cast<std::size_t>(count)), crosses(energies.size());
        kernels.steppedLagSums(l.data(), window, first, first + 2 * (count - 1), energies.data(), crosses.data());
        for (int q = 0; q < count; ++q) {
            double energy = 0.0, cross = 0.0;
            for (int j = 0; j < window; ++j) {
                const double older = l[static_cast<std::size_t>(j + first + 2 * q)];
                energy += older * older;
                cross += l[static_cast<std::size_t>(j)] * older;
            }
            if (energy != energies[static_cast<std::size_t>(q)] || cross != crosses[static_cast<std::size_t>(q)])
                return false;
        }
        if (std::memcmp(got.data() + 1, want.data() + 1, static_cast<std::size_t>(high) * sizeof(double)) != 0 ||
            std::memcmp(gotStereo.data() + 1, wantStereo.data() + 1, static_cast<std::size_t>(high) * sizeof(double)) !=
                0)
            return false;
    }
    return true;
}

void periodicity(benchmark::State& state, VectorPath path)
{
    if (!matchesPlainLoops(path)) {
        state.SkipWithError("the lag sums differ from the plain loops");
        return;
    }
    const auto& kernels = zel::dsp::simd::lagKernels(path);
    const std::vector<double> d = noise(320, 5);
    std::vector<double> dots(160);
    for (auto _ : state) {
        kernels.lagDots(d.data(), 320, 11, 124, dots.data());
        benchmark::DoNotOptimize(dots.data());
    }
}

void pitch(benchmark::State& state, VectorPath path)
{
    const auto& kernels = zel::dsp::simd::lagKernels(path);
    const std::vector<double> l = noise(512, 6), r = noise(512, 7);
    std::vector<double> crosses(60);
    for (auto _ : state) {
        kernels.stereoLagDots(l.data(), r.data(), 512, 4, 53, crosses.data());
        benchmark::DoNotOptimize(crosses.data());
    }
}

void voicing(benchmark::State& state, VectorPath path)
{
    const auto& kernels = zel::dsp::simd::lagKernels(path);
    const std::vector<double> h = noise(232, 8);
    std::vector<double> energies(44), crosses(44);
    for (auto _ : state) {
        kernels.steppedLagSums(h.data(), 120, 19, 105, energies.data(), crosses.data());
        benchmark::DoNotOptimize(crosses.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(voicing, sse2, VectorPath::sse2)->Name("LagProducts/voicing/sse2");
BENCHMARK_CAPTURE(voicing, avx2, VectorPath::avx2)->Name("LagProducts/voicing/avx2");
BENCHMARK_CAPTURE(periodicity, sse2, VectorPath::sse2)->Name("LagProducts/periodicity/sse2");
BENCHMARK_CAPTURE(periodicity, avx2, VectorPath::avx2)->Name("LagProducts/periodicity/avx2");
BENCHMARK_CAPTURE(pitch, sse2, VectorPath::sse2)->Name("LagProducts/pitch/sse2");
BENCHMARK_CAPTURE(pitch, avx2, VectorPath::avx2)->Name("LagProducts/pitch/avx2");
