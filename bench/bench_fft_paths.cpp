// The FFT with its SSE2 and AVX2 passes next to the engine's FFT (BM_Fft) and FFTW's plan
// (BM_FftwReference): nanoseconds per forward transform. Before timing, each path's forward and
// inverse transforms of a random frame are compared with the engine's FFT bit for bit; a path that
// differs reports an error instead of a time.
//
//   tools/bench.sh --benchmark_filter=Fft

#include "dsp/frame_analysis.h"
#include "dsp/simd/fft_prototype.h"
#include "dsp/simd/fft_radix4.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

using zel::dsp::simd::FftPrototype;
using zel::dsp::simd::VectorPath;

std::vector<std::complex<double>> randomFrame(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
    for (auto& v : x)
        v = {uniform(random), uniform(random)};
    return x;
}

bool sameBitsAsEngineFft(int n, VectorPath path)
{
    zel::dsp::Fft reference;
    reference.prepare(n);
    FftPrototype candidate;
    candidate.prepare(n, path);
    for (bool inverse : {false, true}) {
        auto a = randomFrame(n, 7);
        auto b = a;
        if (inverse) {
            reference.inverse(a.data());
            candidate.inverse(b.data());
        } else {
            reference.forward(a.data());
            candidate.forward(b.data());
        }
        if (std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) != 0)
            return false;
    }
    return true;
}

void fftPath(benchmark::State& state, VectorPath path)
{
    const int n = static_cast<int>(state.range(0));
    if (!sameBitsAsEngineFft(n, path)) {
        state.SkipWithError("the path's output differs from the engine's FFT");
        return;
    }
    FftPrototype fft;
    fft.prepare(n, path);
    auto x = randomFrame(n, 1);
    for (auto _ : state) {
        fft.forward(x.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        x[0] *= 1.0 / n;
    }
    state.SetLabel(path == VectorPath::avx2 ? "ns per forward transform (AVX2 passes)"
                                            : "ns per forward transform (SSE2 passes)");
}

// The radix-4 transform: within rounding of the engine's FFT (largest difference below 1e-13 of
// the largest value), and its two paths the same bits as each other.
bool radix4Checks(int n)
{
    zel::dsp::Fft reference;
    reference.prepare(n);
    zel::dsp::simd::Radix4Fft sse2, avx2;
    sse2.prepare(n, VectorPath::sse2);
    avx2.prepare(n, VectorPath::avx2);
    for (bool inverse : {false, true}) {
        auto a = randomFrame(n, 11);
        auto b = a, c = a;
        if (inverse) {
            reference.inverse(a.data());
            sse2.inverse(b.data());
            avx2.inverse(c.data());
        } else {
            reference.forward(a.data());
            sse2.forward(b.data());
            avx2.forward(c.data());
        }
        double largest = 0.0, difference = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            largest = std::max(largest, std::abs(a[i]));
            difference = std::max(difference, std::abs(a[i] - b[i]));
        }
        if (!(difference <= 1e-13 * largest) || std::memcmp(b.data(), c.data(), b.size() * sizeof b[0]) != 0)
            return false;
    }
    return true;
}

void radix4Path(benchmark::State& state, VectorPath path)
{
    const int n = static_cast<int>(state.range(0));
    if (!radix4Checks(n)) {
        state.SkipWithError("radix-4 output off the engine's FFT, or its paths differ");
        return;
    }
    zel::dsp::simd::Radix4Fft fft;
    fft.prepare(n, path);
    auto x = randomFrame(n, 1);
    for (auto _ : state) {
        fft.forward(x.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        x[0] *= 1.0 / n;
    }
    state.SetLabel(fft.path() == VectorPath::avx2 ? "ns per forward transform (radix 4, AVX2)"
                                                  : "ns per forward transform (radix 4, SSE2)");
}

void radix4Sse2(benchmark::State& state) { radix4Path(state, VectorPath::sse2); }
void radix4Avx2(benchmark::State& state) { radix4Path(state, VectorPath::avx2); }

void fftSse2(benchmark::State& state) { fftPath(state, VectorPath::sse2); }
void fftAvx2(benchmark::State& state) { fftPath(state, VectorPath::avx2); }

} // namespace

BENCHMARK(fftSse2)->Name("BM_FftPath/sse2")->Arg(2048)->Arg(4096);
BENCHMARK(fftAvx2)->Name("BM_FftPath/avx2")->Arg(2048)->Arg(4096);
BENCHMARK(radix4Sse2)->Name("BM_FftRadix4/sse2")->Arg(2048)->Arg(4096);
BENCHMARK(radix4Avx2)->Name("BM_FftRadix4/avx2")->Arg(2048)->Arg(4096);
