// The engine's own exp, log, log10, 10^x and x^y against the maths library: relative error within
// 1e-12 over sweeps of the whole range each is used on (and far beyond), the library's exact
// values for zero, negative, subnormal, infinite and NaN inputs and outside the fast range, and
// the same bits from the two- and four-lane forms as from the scalar one.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/fast_math.h"

// The four-lane forms are inline; their values never cross a call boundary built without AVX.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zel::dsp {
namespace {

namespace fm = fastmath;
constexpr double bound = 1e-12;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double relativeError(double ours, double reference)
{
    if (ours == reference)
        return 0.0;
    return std::fabs(ours - reference) / std::fabs(reference);
}

/// x from `from` to `to`, `count` points evenly spaced, plus their neighbours one step of the
/// floating-point grid away (where rounding of the range reduction changes).
std::vector<double> sweep(double from, double to, int count)
{
    std::vector<double> xs;
    for (int i = 0; i <= count; ++i) {
        const double x = from + (to - from) * static_cast<double>(i) / count;
        xs.push_back(x);
        xs.push_back(std::nextafter(x, inf));
        xs.push_back(std::nextafter(x, -inf));
    }
    return xs;
}

/// Positive x spread evenly in log scale between 2^lowExponent and 2^highExponent.
std::vector<double> logSweep(int lowExponent, int highExponent, int perOctave)
{
    std::vector<double> xs;
    for (int e = lowExponent; e < highExponent; ++e)
        for (int i = 0; i < perOctave; ++i)
            xs.push_back(std::ldexp(1.0 + static_cast<double>(i) / perOctave, e));
    return xs;
}

/// Values near 1 from both sides, 1 ± 2^−k, where the logarithms approach 0.
std::vector<double> nearOne()
{
    std::vector<double> xs;
    for (int k = 1; k <= 52; ++k)
        for (double m : {1.0, 1.37, 1.9}) {
            xs.push_back(1.0 + m * std::ldexp(1.0, -k));
            xs.push_back(1.0 - m * std::ldexp(1.0, -k - 1));
        }
    return xs;
}

struct Case {
    const char* name;
    double typical; // a few units in the last place: the error of the argument, for the powers
    std::function<double(double)> ours;
    std::function<double(double)> library;
    std::vector<double> inputs;
};

TEST(FastMath, RelativeErrorWithinBoundOverTheSweeps)
{
    std::vector<double> logInputs = logSweep(-1022, 1024, 2000);
    for (double x : nearOne())
        logInputs.push_back(x);
    // Exact powers of ten (where the library is exact) and the ends of the reduction's interval,
    // √½·2^e and its neighbours.
    for (int k = -307; k <= 308; ++k)
        logInputs.push_back(std::pow(10.0, k));
    for (int e = -1021; e <= 1023; ++e) {
        const double edge = std::ldexp(0x1.6a09e667f3bcdp-1, e);
        for (double x : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, inf)})
            logInputs.push_back(x);
    }
    std::vector<double> expInputs = sweep(-708.0, 708.0, 400000);
    for (double x : sweep(-1.0, 1.0, 200000))
        expInputs.push_back(x);
    for (int k = 1; k <= 60; ++k) {
        expInputs.push_back(std::ldexp(1.0, -k));
        expInputs.push_back(-std::ldexp(1.0, -k));
    }
    // Halfway between multiples of ln 2, where the reduction's k changes and |r| is largest.
    for (int j = -1021; j <= 1020; ++j)
        for (double x : sweep((j + 0.5) * std::numbers::ln2, (j + 0.5) * std::numbers::ln2, 1))
            expInputs.push_back(x);

    const std::vector<Case> cases = {
        {"exp", 2e-15, [](double x) { return fm::exp(x); }, [](double x) { return std::exp(x); }, expInputs},
        {"log", 2e-15, [](double x) { return fm::log(x); }, [](double x) { return std::log(x); }, logInputs},
        {"log10", 2e-15, [](double x) { return fm::log10(x); }, [](double x) { return std::log10(x); }, logInputs},
        // 10^x over every level the stages convert: ±300 dB as 10^(dB/20) and 10^(dB/10).
        {"pow10", 2e-14, [](double x) { return fm::pow10(x); }, [](double x) { return std::pow(10.0, x); },
         sweep(-30.0, 30.0, 200000)},
        // The tonal-peak score ρ^0.2 for ratios from the tonal limit 16 upwards.
        {"pow 0.2", 2e-14, [](double x) { return fm::pow(x, 0.2); }, [](double x) { return std::pow(x, 0.2); },
         logSweep(-20, 200, 500)},
    };
    for (const Case& c : cases) {
        double worst = 0.0;
        double worstAt = 0.0;
        for (double x : c.inputs) {
            const double error = relativeError(c.ours(x), c.library(x));
            if (!(error <= worst)) {
                worst = error;
                worstAt = x;
            }
        }
        RecordProperty(std::string(c.name) + " worst relative error", (testing::Message() << worst).GetString());
        EXPECT_LE(worst, bound) << c.name << " at x = " << worstAt;
        // Far inside the bound.
        EXPECT_LE(worst, c.typical) << c.name << " at x = " << worstAt;
    }
}

TEST(FastMath, ExactWhereTheLibraryIsExact)
{
    EXPECT_EQ(fm::exp(0.0), 1.0);
    EXPECT_EQ(fm::exp(-0.0), 1.0);
    EXPECT_EQ(fm::log(1.0), 0.0);
    EXPECT_EQ(fm::log10(1.0), 0.0);
    EXPECT_EQ(fm::pow10(0.0), 1.0);
    EXPECT_EQ(fm::pow(1.0, 0.2), 1.0);
    EXPECT_EQ(fm::log(2.0), std::log(2.0));
}

TEST(FastMath, InputsOutsideTheFastRangeGiveTheLibraryBits)
{
    const double subnormal = std::numeric_limits<double>::denorm_min();
    for (double x : {inf, -inf, nan, 708.5, 709.7, 709.8, 710.0, 1e300, -708.5, -745.0, -745.2, -1e300}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fm::exp(x)), std::bit_cast<std::uint64_t>(std::exp(x)));
    }
    for (double x : {0.0, -0.0, -1.0, -inf, inf, nan, subnormal, 1e-310, 0x1p-1023}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fm::log(x)), std::bit_cast<std::uint64_t>(std::log(x)));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fm::log10(x)), std::bit_cast<std::uint64_t>(std::log10(x)));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fm::pow(x, 0.2)), std::bit_cast<std::uint64_t>(std::pow(x, 0.2)));
    }
}

TEST(FastMath, VectorLanesGiveTheScalarBits)
{
    // Mixed batches, fast-range and library lanes side by side.
    std::vector<double> xs = sweep(-720.0, 720.0, 20001);
    for (double x : {0.0, -0.0, inf, -inf, nan, 1e-310, -3.0})
        xs.push_back(x);
    while (xs.size() % 4 != 0)
        xs.push_back(1.5);
    const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    int mismatches = 0;
    for (std::size_t i = 0; i < xs.size(); i += 4) {
        const fm::Double2 a{xs[i], xs[i + 1]};
        const fm::Double4 b{xs[i], xs[i + 1], xs[i + 2], xs[i + 3]};
        const fm::Double2 e2 = fm::exp(a), l2 = fm::log(a), t2 = fm::log10(a);
        const fm::Double4 e4 = fm::exp(b), l4 = fm::log(b), t4 = fm::log10(b);
        for (int j = 0; j < 4; ++j) {
            const double x = xs[i + static_cast<std::size_t>(j)];
            if (j < 2)
                mismatches += !same(e2[j], fm::exp(x)) + !same(l2[j], fm::log(x)) + !same(t2[j], fm::log10(x));
            mismatches += !same(e4[j], fm::exp(x)) + !same(l4[j], fm::log(x)) + !same(t4[j], fm::log10(x));
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace zel::dsp
