// The de-esser's voicing measure kernel against a plain evaluation of its definition, on every
// vector path: the lags past the last four-lag vector count, the lags past the lag count (which the
// block sums fill up to a multiple of four) do not, a silent window measures 0 and the measure stops
// at 1.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/simd/section_bank.h"
#include "dsp/simd/vector_path.h"

namespace zel::dsp::simd {
namespace {

constexpr int windowEntries = 120;
constexpr double tiny = 1e-24;

struct Window {
    double squares[2][windowEntries / 2];
    double sums[2][maxVoicingLags];
};

/// The definition: the window's energy in four running sums of neighbouring pairs, then the largest
/// normalised correlation over the lags, from 0, at most 1.
double reference(const Window& w, int lagCount)
{
    double lanes[4] = {};
    for (int m = 0; m < windowEntries / 2; m += 4)
        for (int k = 0; k < 4; ++k)
            lanes[k] += w.squares[0][m + k] + w.squares[1][m + k];
    const double energy0 = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    if (energy0 < tiny)
        return 0.0;
    double best = 0.0;
    for (int q = 0; q < lagCount; ++q)
        best = std::max(best, w.sums[0][q] / std::sqrt(w.sums[1][q] * energy0 + tiny * tiny));
    return std::min(best, 1.0);
}

double measured(const Window& w, int lagCount, bool avx2)
{
    const double* const squares[2] = {w.squares[0], w.squares[1]};
    return (avx2 ? voicingMeasureAvx2 : voicingMeasureSse2)(squares, windowEntries, w.sums, lagCount);
}

TEST(VoicingMeasure, MatchesItsDefinitionOnEveryPath)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Window w{};
    for (auto& half : w.squares)
        for (double& s : half)
            s = 0.01 * unit(rng);
    double energy0 = 0.0;
    for (const auto& half : w.squares)
        for (double s : half)
            energy0 += s;

    struct Case {
        int lagCount;
        double peak; // the normalised correlation planted at the last lag
        bool silent;
    };
    const Case cases[] = {
        {1, 0.9, false},  {2, 0.9, false},  {3, 0.9, false},  {4, 0.9, false},  {5, 0.9, false},
        {41, 0.9, false}, {44, 0.9, false}, {53, 0.9, false}, {56, 0.9, false}, // the rates' lag counts and ends
        {41, 1.5, false},                                                       // capped at 1
        {44, 0.9, true},                                                        // no energy: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lagCount << " lags, peak " << c.peak << (c.silent ? ", silent" : ""));
        Window v = w;
        if (c.silent)
            for (auto& half : v.squares)
                for (double& s : half)
                    s = 0.0;
        for (int q = 0; q < maxVoicingLags; ++q) {
            v.sums[1][q] = 0.01 * (0.5 + unit(rng)) * windowEntries;
            // Correlations of at most 0.5 in magnitude, except at the last lag and above the lag count.
            v.sums[0][q] = (unit(rng) - 0.5) * std::sqrt(v.sums[1][q] * energy0);
        }
        const int last = c.lagCount - 1;
        v.sums[0][last] = c.peak * std::sqrt(v.sums[1][last] * energy0);
        for (int q = c.lagCount; q < maxVoicingLags; ++q)
            v.sums[0][q] = 0.99 * std::sqrt(v.sums[1][q] * energy0); // outside the search: never taken

        const double expected = reference(v, c.lagCount);
        if (c.silent)
            EXPECT_EQ(expected, 0.0);
        else
            EXPECT_NEAR(expected, std::min(c.peak, 1.0), 1e-9);
        EXPECT_EQ(measured(v, c.lagCount, false), expected);
        if (processorHasAvx2()) {
            EXPECT_EQ(measured(v, c.lagCount, true), expected);
        }
    }
}

} // namespace
} // namespace zel::dsp::simd
