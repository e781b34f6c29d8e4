// The spectral frame shared by the attenuator and the governor: frame-size rule, layout tables,
// windows, the frame features on spectra whose answers are known, and its bin kernels against
// their definitions on every vector path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/simd/spectral_kernels.h"
#include "dsp/simd/vector_path.h"
#include "dsp/spectral_frame.h"

namespace zel::dsp {
namespace {

using Complex = std::complex<double>;

// One expected row of the layout tables. The bins values are nearest-bin positions of their
// frequencies, f · N / rate: at 44.1 kHz and N = 2048 a bin is 21.53 Hz wide, so 100 Hz falls at
// 4.64 and becomes 5, and 8 kHz falls at 371.5 and becomes 372.
struct LayoutCase {
    double rateHz;
    int frameSize;
    SpectralBins bins;
    // Eighteen edges bound seventeen bands. In each row the first edge equals the 300 Hz bin and
    // the last one the 10 kHz bin, so a change to either bin has to be made in both columns.
    std::array<int, 18> edges;
};

// The rows come in pairs with equal tables because doubling both the rate and the frame size keeps
// the bin width: 44100 / 2048 and 88200 / 4096 are both 21.53 Hz.
const LayoutCase layouts[] = {
    {44100.0,
     2048,
     {5, 186, 14, 232, 4, 464, 372},
     {14, 18, 23, 28, 35, 43, 53, 66, 80, 98, 119, 145, 177, 215, 261, 316, 383, 464}},
    {88200.0,
     4096,
     {5, 186, 14, 232, 4, 464, 372},
     {14, 18, 23, 28, 35, 43, 53, 66, 80, 98, 119, 145, 177, 215, 261, 316, 383, 464}},
    {48000.0,
     2048,
     {4, 171, 13, 213, 3, 427, 341},
     {13, 16, 21, 26, 32, 40, 49, 60, 74, 90, 110, 134, 162, 197, 239, 290, 352, 427}},
    {96000.0,
     4096,
     {4, 171, 13, 213, 3, 427, 341},
     {13, 16, 21, 26, 32, 40, 49, 60, 74, 90, 110, 134, 162, 197, 239, 290, 352, 427}},
};

TEST(SpectralFrame, LayoutTablesAtTheFourRates)
{
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(c.rateHz);
        EXPECT_EQ(spectralFrameSize(c.rateHz), c.frameSize);
        SpectralFrame frame;
        frame.prepare(c.rateHz, spectralFrameSize(c.rateHz));
        const SpectralBins& b = frame.bins();
        EXPECT_EQ(b.hz100, c.bins.hz100);
        EXPECT_EQ(b.hz4000, c.bins.hz4000);
        EXPECT_EQ(b.hz300, c.bins.hz300);
        EXPECT_EQ(b.hz5000, c.bins.hz5000);
        EXPECT_EQ(b.hz80, c.bins.hz80);
        EXPECT_EQ(b.hz10000, c.bins.hz10000);
        EXPECT_EQ(b.hz8000, c.bins.hz8000);
        for (std::size_t i = 0; i < c.edges.size(); ++i)
            EXPECT_EQ(frame.bandEdges()[i], c.edges[i]) << "edge " << i;
        // The power spectrum holds the bins from 0 up to and including half the rate, hence N / 2
        // + 1 entries: 1025 for a frame of 2048 and 2049 for 4096.
        EXPECT_EQ(static_cast<int>(frame.power().size()), c.frameSize / 2 + 1);
    }
}

// Both clamped cases fit 35 ms of signal rounded up to a power of two: 0.035 · 8000 = 280 gives
// 512, and 0.035 · 192000 = 6720 gives 8192. The bin lookups must also hold their result within 0
// to N / 2, so a huge frequency ends at 1024 and a negative one at 0.
TEST(SpectralFrame, FrameSizeRuleAtTheEdges)
{
    EXPECT_EQ(spectralFrameSize(std::nan("")), 2048); // read as 48 kHz
    EXPECT_EQ(spectralFrameSize(1000.0), 512);        // clamped to 8 kHz: 280 → 512
    EXPECT_EQ(spectralFrameSize(1e9), 8192);          // clamped to 192 kHz: 6720 → 8192
    EXPECT_EQ(frequencyBin(1e30, 2048, 48000.0), 1024);
    EXPECT_EQ(frequencyBin(-5.0, 2048, 48000.0), 0);
}

// A frame that is windowed before the FFT and again after it comes back unchanged from overlap-add
// at hop N / 4 when the products of the two windows, taken at the four overlapping positions, add
// to 1. Checking the first hop is enough, since the four offsets of each sample there cover the
// whole frame.
TEST(SpectralFrame, WindowsOverlapAddToOneAtQuarterHop)
{
    for (int n : {2048, 4096}) {
        const std::vector<double> wa = analysisWindow(n);
        const std::vector<double> ws = synthesisWindow(n);
        const int hop = n / 4;
        for (int i = 0; i < hop; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                const auto j = static_cast<std::size_t>(i + k * hop);
                sum += wa[j] * ws[j];
            }
            ASSERT_NEAR(sum, 1.0, 1e-12) << "N " << n << " sample " << i;
        }
    }
}

// A plain re² + im² would give NaN for an infinite part beside a NaN, because inf + NaN is NaN, so
// those two rows need the infinite part to win. A finite input may overflow to infinity as well:
// 1e200 squared is past the range of double.
TEST(SpectralFrame, BinPowerIsInfiniteForAnyInfinitePart)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        Complex x;
        double power; // NaN: expected NaN
    } cases[] = {{{3.0, -4.0}, 25.0}, {{inf, 0.0}, inf},     {{0.0, -inf}, inf}, {{inf, nan}, inf},
                 {{nan, -inf}, inf},  {{1e200, 1e200}, inf}, {{nan, 1.0}, nan},  {{0.0, 0.0}, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x);
        // NaN compares unequal to itself, so EXPECT_EQ could not pass for that row even with the
        // right result.
        if (std::isnan(c.power))
            EXPECT_TRUE(std::isnan(binPower(c.x)));
        else
            EXPECT_EQ(binPower(c.x), c.power);
    }
}

// Fixture with a frame of 2048 at 48 kHz, prepared afresh for each test. Its bins are 23.44 Hz
// wide and follow the 48 kHz row of the layout tables: 300 Hz is bin 13, 5 kHz is bin 213 and 10
// kHz is bin 427.
class Features48k : public ::testing::Test {
protected:
    void SetUp() override { frame.prepare(48000.0, 2048); }

    // Windowed frame of x(t) through the FFT, as the stages analyse it.
    std::vector<Complex> spectrumOf(double (*signal)(int)) const
    {
        const std::vector<double> wa = analysisWindow(2048);
        std::vector<Complex> x(2048);
        // The real signal goes into the real part with a zero imaginary part, and the transform
        // then overwrites the buffer in place. All 2048 bins are returned, although the power
        // spectrum takes just the first 1025.
        for (int j = 0; j < 2048; ++j)
            x[static_cast<std::size_t>(j)] = {signal(j) * wa[static_cast<std::size_t>(j)], 0.0};
        Fft fft;
        fft.prepare(2048);
        fft.forward(x.data());
        return x;
    }

    SpectralFrame frame;
};

TEST_F(Features48k, FlatSpectrumHasTheTemplateDistanceOfTheBandWidths)
{
    std::fill(frame.power().begin(), frame.power().end(), 1.0);
    // The score here is one less the template likelihood, 1 − 0.4612 = 0.5388, as the peak score
    // is 0 and adds nothing.
    const FrameShape shape = frame.analysePower();
    EXPECT_NEAR(shape.shape1, -0.6178, 5e-5);
    EXPECT_NEAR(shape.shape2, 0.0003, 5e-5);
    EXPECT_NEAR(shape.templateLikelihood, 0.4612, 5e-5);
    EXPECT_EQ(shape.tonality, 0.0);
    EXPECT_NEAR(shape.score, 0.5388, 5e-5);
    // A constant spectrum has no strict maximum: the middle bin is the only (non-tonal) peak.
    EXPECT_EQ(shape.tonalEnergy, 0.0);
    EXPECT_EQ(shape.peakScore, 0.0);
    // The fallback peak at bin 512 has the height 1 between two valleys of 1, a ratio of 1 / (1 +
    // 1) = 0.5. That is far below the tonal limit of 16, so no bin is replaced and the
    // peak-removed spectrum equals the input.
    for (double q : frame.peakRemoved())
        ASSERT_EQ(q, 1.0);

    // The attenuator variant of a spectrum with |X|² = 1 everywhere scores the same.
    std::vector<Complex> unit(2048, Complex{0.6, 0.8});
    // 0.6² + 0.8² = 1, apart from rounding, and the second spectrum may be null. The band energy
    // then counts the bins from 300 Hz to 5 kHz with both ends included: 213 − 13 + 1 = 201.
    const AttenuatorFeatures a = frame.attenuatorFeatures(unit.data(), nullptr);
    EXPECT_NEAR(a.score, 0.5388, 5e-5);
    EXPECT_NEAR(a.bandEnergy, 213 - 13 + 1, 1e-9);
}

// With no power at all, the ratios and logarithms in the features have nothing to work on. The
// exact comparisons require defined results, since a NaN from 0 / 0 would fail each of them.
TEST_F(Features48k, DigitalSilenceScoresOneInBothVariants)
{
    std::fill(frame.power().begin(), frame.power().end(), 0.0);
    const GovernorFeatures g = frame.governorFeatures();
    EXPECT_EQ(g.score, 1.0);
    EXPECT_EQ(g.level, 0.0);
    EXPECT_EQ(g.tonality, 0.0);

    const std::vector<Complex> zero(2048);
    const AttenuatorFeatures a = frame.attenuatorFeatures(zero.data(), zero.data());
    EXPECT_EQ(a.score, 1.0);
    EXPECT_EQ(a.bandEnergy, 0.0);
}

TEST_F(Features48k, SteadySineIsFullyTonal)
{
    // 1000 Hz lies at 1000 / 23.4375 = 42.67 bins, between two bins, so the window spreads the
    // tone over several of them and the largest is bin 43. The lambda captures nothing, which lets
    // it convert to the plain function pointer that spectrumOf takes.
    const std::vector<Complex> sine =
        spectrumOf([](int j) { return 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * j / 48000.0); });
    const std::vector<Complex> zero(2048);

    // The loop runs over the 1025 power bins, not the 2048 of the spectrum, whose upper half
    // mirrors the lower one for a real signal.
    for (std::size_t k = 0; k < frame.power().size(); ++k)
        frame.power()[k] = binPower(sine[k]);
    const GovernorFeatures g = frame.governorFeatures();
    EXPECT_EQ(g.tonality, 1.0);
    EXPECT_EQ(g.score, 1.5);
    EXPECT_GT(g.level, 1e-6);
    EXPECT_GT(g.fraction, 0.99);
    EXPECT_LT(g.flatness, 0.01);

    // The sine in one channel of the attenuator variant dominates the per-bin maximum.
    const AttenuatorFeatures a = frame.attenuatorFeatures(zero.data(), sine.data());
    // This call analyses the spectrum again, so the peak-removed values read below belong to the
    // attenuator variant and no longer to the governor's.
    EXPECT_EQ(a.score, 1.5);
    // The peak has been replaced by a line between its valleys: nothing near 1 kHz stays high.
    const double peakPower = binPower(sine[43]);
    EXPECT_LT(frame.peakRemoved()[43], 1e-6 * peakPower);
}

// The limits are loose on purpose: the standard fixes the numbers of mt19937 but not how
// normal_distribution turns them into samples, so the same seed may give another noise under
// another standard library.
TEST_F(Features48k, WhiteNoiseIsNonTonalAndFlat)
{
    std::mt19937 random(3);
    std::normal_distribution<double> normal(0.0, 0.1);
    const std::vector<double> wa = analysisWindow(2048);
    std::vector<Complex> x(2048);
    for (std::size_t j = 0; j < x.size(); ++j)
        x[j] = {normal(random) * wa[j], 0.0};
    Fft fft;
    fft.prepare(2048);
    fft.forward(x.data());
    for (std::size_t k = 0; k < frame.power().size(); ++k)
        frame.power()[k] = binPower(x[k]);
    const GovernorFeatures g = frame.governorFeatures();
    EXPECT_LT(g.tonality, 0.05);
    EXPECT_GT(g.flatness, 0.4); // a chi-square spectrum: geometric/arithmetic mean ≈ e^−γ ≈ 0.56
    EXPECT_LT(g.flatness, 0.7);
    // The normalised log band energies are logs of shares of one total.
    double shareSum = 0.0;
    // Undoing the logarithm gives back the shares, which must add to 1 whatever the level of the
    // noise.
    for (double l : g.logBandEnergies)
        shareSum += std::exp(l);
    EXPECT_NEAR(shareSum, 1.0, 1e-9);
}

// The tonal-peak analysis against its definition, written out literally, on spectra of every
// kind the search meets: noise, noise with strong tones, values on a few levels (runs of equal
// neighbours), a falling and a rising spectrum, and stretches of zeros (below, or only above 12.5 kHz).
TEST(SpectralFrame, TonalPeakAnalysisFollowsItsDefinition)
{
    SpectralFrame frame;
    frame.prepare(48000.0, 2048);
    const int m = frame.binCount();
    const SpectralBins& bins = frame.bins();
    std::mt19937 random(7);
    std::exponential_distribution<double> noise(1.0);
    // In order, the kinds are plain noise, noise with tones, plateaus, a falling spectrum, noise
    // between zeros, a rising spectrum, and noise with zeros above bin 600. The falling and rising
    // ones have no inner maximum to find and so exercise the fallback peak.
    for (int kind = 0; kind < 7; ++kind) {
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", trial " << trial);
            std::vector<double> p(static_cast<std::size_t>(m));
            for (int k = 0; k < m; ++k) {
                double v = noise(random);
                // Tones stand at bins 40, 137, 234 and so on, and also at 1 and m − 2, the first
                // and last bins that have a neighbour on both sides and can therefore be a strict
                // maximum.
                const bool tone = k % 97 == 40 || k == 1 || k == m - 2;
                if (kind == 1 && tone)
                    v *= 400.0;
                // Bins 40 and 41 are both raised by 400. When their floored noise is equal too,
                // say 401 and 401, neither exceeds the other, so this strong plateau counts as no
                // peak at all.
                if (kind == 2)
                    v = 1.0 + std::floor(3.0 * v) + (tone || k % 97 == 41 ? 400.0 : 0.0); // plateaus, ties
                if (kind == 3)
                    v = 1.0 / (1.0 + k);
                if (kind == 4)
                    v = (k < 300 || k > 700) ? 0.0 : (tone ? 400.0 * v : v);
                if (kind == 5)
                    v = k + 0.01 * v;
                if (kind == 6)
                    v = k > 600 ? 0.0 : (tone ? 400.0 * v : v); // ties above 12.5 kHz only
                p[static_cast<std::size_t>(k)] = v;
            }
            std::copy(p.begin(), p.end(), frame.power().begin());
            const FrameShape shape = frame.analysePower();

            // The definition.
            std::vector<double> qs = p;
            const auto P = [&](int k) { return p[static_cast<std::size_t>(k)]; };
            const auto Q = [&](int k) -> double& { return qs[static_cast<std::size_t>(k)]; };
            std::vector<int> peaks;
            for (int k = 1; k <= m - 2; ++k)
                if (P(k) > P(k - 1) && P(k) > P(k + 1))
                    peaks.push_back(k);
            if (peaks.empty())
                peaks.push_back(m / 2);
            // The strict comparison keeps the lowest index among equal minima. The kinds with
            // plateaus and zeros depend on this, because another choice would move a valley and
            // with it the ends of the replacing line.
            const auto firstMinimum = [&](int from, int to) {
                int best = from;
                for (int k = from + 1; k <= to; ++k)
                    if (P(k) < P(best))
                        best = k;
                return best;
            };
            double tonal = 0.0, score = 0.0;
            // The first valley is sought from bin 0 up to the first peak. After that the right
            // valley of one peak serves as the left valley of the next, so the loop must take the
            // peaks in rising order.
            int v = firstMinimum(0, peaks[0]);
            for (std::size_t j = 0; j < peaks.size(); ++j) {
                const int stop = j + 1 < peaks.size() ? peaks[j + 1] : m;
                const int w = firstMinimum(peaks[j], stop - 1);
                double h = P(v);
                for (int k = v; k <= w; ++k)
                    h = std::max(h, P(k));
                // The height is measured against the sum of both valleys: a peak of 400 between
                // 0.1 and 0.2 has a ratio of about 1333. Two valleys of zero give 0 instead of a
                // division by zero, so a peak standing between them is not tonal.
                const double ratio = P(v) + P(w) > 0.0 ? h / (P(v) + P(w)) : 0.0;
                if (ratio >= 16.0) {
                    if (peaks[j] >= bins.hz300 && peaks[j] <= bins.hz5000) {
                        // The bins are summed on their own before they join the total. Adding them
                        // to the total one by one could round differently, and the tonal energy is
                        // compared exactly.
                        double sum = 0.0; // T grows by P[v] + … + P[w]
                        for (int k = v; k <= w; ++k)
                            sum += P(k);
                        tonal += sum;
                    }
                    // A tonal peak adds the fifth root of its ratio, so a ratio of 32 adds 2. This
                    // range, 100 Hz to 4 kHz, differs from that of the tonal energy, so one peak
                    // may count in one figure and not in the other.
                    if (peaks[j] >= bins.hz100 && peaks[j] <= bins.hz4000)
                        score += std::pow(ratio, 0.2);
                    // A straight line joins the valleys: with 2 and 4 four bins apart the values
                    // are 2, 2.5, 3, 3.5 and 4. Multiplying before dividing fixes the rounding,
                    // which matters as the result is compared bit for bit.
                    for (int k = v; k <= w && v < w; ++k)
                        Q(k) = P(v) + (P(w) - P(v)) * (k - v) / static_cast<double>(w - v);
                }
                v = w;
            }
            EXPECT_EQ(shape.tonalEnergy, tonal);
            // The tolerance scales with the score, so a spectrum without a scoring peak must give
            // exactly 0.
            EXPECT_NEAR(shape.peakScore, score, 1e-12 * score);
            for (int k = 0; k < m; ++k)
                ASSERT_EQ(frame.peakRemoved()[static_cast<std::size_t>(k)], Q(k)) << "bin " << k;

            // The feature analyses stop at the first valley past the bins they read: the same
            // score, and the same Q up to 10 kHz (a frame silent from 300 Hz to 5 kHz is not
            // analysed).
            const AttenuatorFeatures a = frame.attenuatorFeaturesOfPower();
            if (a.bandEnergy > 1e-9) {
                EXPECT_EQ(a.score, shape.score);
                for (int k = 0; k < frame.bandEdges().back(); ++k)
                    ASSERT_EQ(frame.peakRemoved()[static_cast<std::size_t>(k)], Q(k)) << "bin " << k;
            }
        }
    }
}

// The bin kernels on lengths around the vector widths and the 64-bin words, with ties and without:
// the extrema bits, the copy and the tie flag as defined, the sum in its stated order (and the
// sums of neighbouring ranges as those sums), and the split power maximum equal to the interleaved one.
TEST(SpectralFrame, BinKernelsFollowTheirDefinitionsOnEveryPath)
{
    // The baseline path runs on any processor the tests run on, while the wide one is added only
    // where AVX2 exists, since its instructions would otherwise stop the program. Both are held
    // against scalar definitions and not against each other, as the shared generator gives them
    // different data.
    std::vector<const simd::SpectralKernels*> paths{&simd::spectralKernels(simd::VectorPath::sse2)};
    if (simd::processorHasAvx2())
        paths.push_back(&simd::spectralKernels(simd::VectorPath::avx2));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (const simd::SpectralKernels* kernels : paths) {
        for (int count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 65, 66, 67, 68, 69, 130, 1025}) {
            for (const bool withTies : {false, true}) {
                SCOPED_TRACE(testing::Message() << (kernels == paths[0] ? "baseline" : "wide") << ", " << count
                                                << " values" << (withTies ? ", ties" : ""));
                const auto n = static_cast<std::size_t>(count);
                std::vector<double> p(n);
                for (double& v : p)
                    v = withTies ? std::floor(4.0 * uniform(random)) : uniform(random);
                // One word covers 64 bins, rounded up: 64 values need one word, 65 need two and
                // 1025 need 17. An extra word is added as a guard, and all bits start as ones so
                // that bits the kernel fails to clear show up.
                const std::size_t words = (n + 63) / 64;
                std::vector<std::uint64_t> maxima(words + 1, ~0ull), minima(words + 1, ~0ull);
                std::vector<double> copy(n, -1.0);
                const bool ties = kernels->extrema(p.data(), count, maxima.data(), minima.data(), copy.data());
                bool anyTie = false;
                for (std::size_t k = 1; k < n; ++k)
                    anyTie = anyTie || p[k] == p[k - 1];
                EXPECT_EQ(ties, anyTie);
                EXPECT_EQ(copy, p);
                // The check covers the whole of the last word, so bits beyond the final value must
                // be zero as well. The end bins have a single neighbour and are never extrema;
                // writing k + 1 < n instead of k < n − 1 avoids the wrap-around of an unsigned
                // zero.
                for (std::size_t k = 0; k < 64 * words; ++k) {
                    const bool inside = k >= 1 && k + 1 < n;
                    const bool isMax = inside && p[k] > p[k - 1] && p[k] > p[k + 1];
                    const bool isMin = inside && p[k] < p[k - 1] && p[k] < p[k + 1];
                    ASSERT_EQ((maxima[k / 64] >> (k % 64) & 1u) != 0, isMax) << "maximum bit " << k;
                    ASSERT_EQ((minima[k / 64] >> (k % 64) & 1u) != 0, isMin) << "minimum bit " << k;
                }
                EXPECT_EQ(maxima[words], ~0ull) << "a word past the end was written";

                // Floating-point addition depends on its order, so the sum is defined as eight
                // running sums, by index modulo 8, joined in pairs. With 9 values the last one
                // joins the first in running sum 0. The vector paths must keep this order to give
                // equal bits.
                double partial[8] = {};
                for (std::size_t k = 0; k < n; ++k)
                    partial[k % 8] += p[k];
                const double sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                                   ((partial[4] + partial[5]) + (partial[6] + partial[7]));
                EXPECT_EQ(kernels->sum(p.data(), count), sum);
                // Neighbouring ranges, empty ones among them, each with the bits of its own sum.
                const int third = std::max(std::min(count, 1), count / 3);
                const int edges[] = {0, 0, std::min(count, 1), third, third, std::min(count, count / 2 + 5), count};
                constexpr int ranges = static_cast<int>(std::size(edges)) - 1;
                double rangeSums[ranges + 1];
                rangeSums[ranges] = -1.0;
                kernels->rangeSums(p.data(), edges, ranges, rangeSums);
                // The running sums start anew at the first value of each range, so its lanes are
                // counted from that edge and not from the start of the array.
                for (int b = 0; b < ranges; ++b)
                    EXPECT_EQ(rangeSums[b], kernels->sum(p.data() + edges[b], edges[b + 1] - edges[b]))
                        << "range " << b;
                EXPECT_EQ(rangeSums[ranges], -1.0) << "a sum past the last range was written";
            }
        }
        for (int frameSize : {8, 16, 2048}) {
            SCOPED_TRACE(testing::Message() << "power maximum of " << frameSize << " bins");
            const auto n = static_cast<std::size_t>(frameSize);
            std::vector<Complex> packed(n);
            std::vector<double> re(n), im(n);
            for (std::size_t k = 0; k < n; ++k) {
                packed[k] = {uniform(random) - 0.5, uniform(random) - 0.5};
                re[k] = packed[k].real();
                im[k] = packed[k].imag();
            }
            std::vector<double> fromPacked(n / 2 + 1), fromSplit(n / 2 + 1);
            kernels->pairPowerMax(packed.data(), frameSize, fromPacked.data());
            kernels->pairPowerMaxSplit(re.data(), im.data(), frameSize, fromSplit.data());
            EXPECT_EQ(fromSplit, fromPacked);
        }
        // The windowing overlap-add against windowPair, then overlapAdd with the addend; samples
        // beyond the limit included, a silent side (null removal) left alone.
        for (int count : {0, 1, 3, 4, 5, 7, 9, 130}) {
            SCOPED_TRACE(testing::Message() << "windowed overlap-add of " << count);
            const auto n = static_cast<std::size_t>(count);
            std::vector<float> left(n), right(n);
            std::vector<double> analysis(n), synthesis(n);
            std::vector<Complex> addend(n), windowed(n);
            for (std::size_t j = 0; j < n; ++j) {
                // Every fifth left sample and every seventh right one lies beyond the limit of 2,
                // on opposite sides of zero, so limiting is exercised in both directions; at
                // samples 0 and 35 both channels exceed it together.
                left[j] = static_cast<float>(j % 5 == 0 ? 4.0 : uniform(random) - 0.5);
                right[j] = static_cast<float>(j % 7 == 0 ? -4.0 : uniform(random) - 0.5);
                analysis[j] = uniform(random);
                synthesis[j] = uniform(random);
                addend[j] = {uniform(random) - 0.5, uniform(random) - 0.5};
            }
            for (const bool rightSilent : {false, true}) {
                // The sums start at nonzero values, which would expose a kernel that overwrites
                // its output instead of adding to it. With a null right side both vectors must
                // keep their 0.5.
                std::vector<double> expectLeft(n, 0.25), expectRight(n, 0.5), expectWeights(n, 0.75);
                std::vector<double> gotLeft = expectLeft, gotRight = expectRight, gotWeights = expectWeights;
                kernels->windowPair(left.data(), right.data(), analysis.data(), count, 2.0, windowed.data());
                kernels->overlapAdd(windowed.data(), addend.data(), analysis.data(), synthesis.data(), 0.6, count,
                                    expectLeft.data(), rightSilent ? nullptr : expectRight.data(),
                                    expectWeights.data());
                kernels->overlapAddWindowed(left.data(), right.data(), 2.0, addend.data(), analysis.data(),
                                            synthesis.data(), 0.6, count, gotLeft.data(),
                                            rightSilent ? nullptr : gotRight.data(), gotWeights.data());
                EXPECT_EQ(gotLeft, expectLeft);
                EXPECT_EQ(gotRight, expectRight);
                EXPECT_EQ(gotWeights, expectWeights);
            }
        }
    }
}

} // namespace
} // namespace zel::dsp
