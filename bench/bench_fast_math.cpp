// The engine's own exp and log10 against the maths library: nanoseconds per value over 4096
// values, one at a time and two or four lanes at a time (the four-lane form runs as two SSE2
// halves here; its AVX2 build is what the engine's wide path uses).
//
//   tools/bench.sh --benchmark_filter=FastMath

#include "dsp/fast_math.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

namespace fm = zel::dsp::fastmath;
constexpr std::size_t count = 4096;

std::vector<double> inputs(bool forLog)
{
    std::vector<double> x(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double u = static_cast<double>(i) / count;
        // exp: the gains' range, −8..0 (up to 70 dB down); log: powers from 1e-12 to 10.
        x[i] = forLog ? std::pow(10.0, -12.0 + 13.0 * u) : -8.0 * u;
    }
    return x;
}

template <class V, class F>
void run(benchmark::State& state, bool forLog, F f)
{
    const std::vector<double> x = inputs(forLog);
    std::vector<double> y(count);
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; i += lanes) {
            V v;
            std::memcpy(&v, x.data() + i, sizeof v);
            const V r = f(v);
            std::memcpy(y.data() + i, &r, sizeof r);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_value"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void expLibrary(benchmark::State& s)
{
    run<double>(s, false, [](double v) { return std::exp(v); });
}
void expScalar(benchmark::State& s)
{
    run<double>(s, false, [](double v) { return fm::exp(v); });
}
void expTwo(benchmark::State& s)
{
    run<fm::Double2>(s, false, [](fm::Double2 v) { return fm::exp(v); });
}
void expFour(benchmark::State& s)
{
    run<fm::Double4>(s, false, [](fm::Double4 v) { return fm::exp(v); });
}
void log10Library(benchmark::State& s)
{
    run<double>(s, true, [](double v) { return std::log10(v); });
}
void log10Scalar(benchmark::State& s)
{
    run<double>(s, true, [](double v) { return fm::log10(v); });
}
void log10Two(benchmark::State& s)
{
    run<fm::Double2>(s, true, [](fm::Double2 v) { return fm::log10(v); });
}
void log10Four(benchmark::State& s)
{
    run<fm::Double4>(s, true, [](fm::Double4 v) { return fm::log10(v); });
}

} // namespace

BENCHMARK(expLibrary)->Name("FastMath/exp/library");
BENCHMARK(expScalar)->Name("FastMath/exp/scalar");
BENCHMARK(expTwo)->Name("FastMath/exp/two_lanes");
BENCHMARK(expFour)->Name("FastMath/exp/four_lanes");
BENCHMARK(log10Library)->Name("FastMath/log10/library");
BENCHMARK(log10Scalar)->Name("FastMath/log10/scalar");
BENCHMARK(log10Two)->Name("FastMath/log10/two_lanes");
BENCHMARK(log10Four)->Name("FastMath/log10/four_lanes");
