// The FFT with its SSE2 and AVX2 passes next to the engine's FFT (BM_Fft) and FFTW's plan
// (BM_FftwReference): nanoseconds per forward transform. Before timing, each path's forward and
// inverse transforms of a random frame are compared with the engine's FFT bit for bit; a path that
// differs reports an error instead of a time.
//
//   tools/bench.sh --benchmark_filter=Fft

#include "dsp/frame_analysis.h"
#include "dsp/simd/fft_prototype.h"

#include <benchmark/benchmark.h>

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

void fftSse2(benchmark::State& state) { fftPath(state, VectorPath::sse2); }
void fftAvx2(benchmark::State& state) { fftPath(state, VectorPath::avx2); }

} // namespace

BENCHMARK(fftSse2)->Name("BM_FftPath/sse2")->Arg(2048)->Arg(4096);
BENCHMARK(fftAvx2)->Name("BM_FftPath/avx2")->Arg(2048)->Arg(4096);
