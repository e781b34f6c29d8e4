// The engine's FFT on each vector path, next to BM_Fft (the path the processor gets) and FFTW's plan
// (BM_FftwReference): nanoseconds per forward transform. Before timing, the two paths' forward and
// inverse transforms of a random frame are compared with each other bit for bit, and with a
// direct DFT within rounding; a path that fails reports an error instead of a time.
//
//   tools/bench.sh --benchmark_filter=Fft

#include "dsp/fft.h"
#include "dsp/simd/fft_radix4.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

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

// The radix-4 transform: within rounding of the engine's FFT (largest difference below 1e-13 of
// the largest value), and its two paths the same bits as each other.
bool radix4Checks(int n)
{
    zel::dsp::simd::Radix4Fft sse2, avx2;
    sse2.prepare(n, VectorPath::sse2);
    avx2.prepare(n, VectorPath::avx2);
    const auto x = randomFrame(n, 11);
    for (bool inverse : {false, true}) {
        // The direct DFT, long double sums, for reference.
        std::vector<std::complex<double>> want(x.size());
        const long double sign = inverse ? 1.0L : -1.0L;
        for (int k = 0; k < n; ++k) {
            std::complex<long double> sum = 0.0L;
            for (int j = 0; j < n; ++j) {
                const long double angle = sign * 2.0L * 3.14159265358979323846264338327950288L *
                                          static_cast<long double>((static_cast<long long>(j) * k) % n) / n;
                sum += std::complex<long double>(x[static_cast<std::size_t>(j)]) *
                       std::complex<long double>(std::cos(angle), std::sin(angle));
            }
            want[static_cast<std::size_t>(k)] = std::complex<double>(inverse ? sum / static_cast<long double>(n) : sum);
        }
        auto b = x, c = x;
        if (inverse) {
            sse2.inverse(b.data());
            avx2.inverse(c.data());
        } else {
            sse2.forward(b.data());
            avx2.forward(c.data());
        }
        double largest = 0.0, difference = 0.0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            largest = std::max(largest, std::abs(want[i]));
            difference = std::max(difference, std::abs(want[i] - b[i]));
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
        state.SkipWithError("radix-4 output off the direct DFT, or its paths differ");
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

} // namespace

BENCHMARK(radix4Sse2)->Name("BM_FftRadix4/sse2")->Arg(2048)->Arg(4096);
BENCHMARK(radix4Avx2)->Name("BM_FftRadix4/avx2")->Arg(2048)->Arg(4096);
