#include "dsp/de_esser.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/dsp_helpers.h"
#include "dsp/simd/vector_path.h"

namespace zel::dsp {

namespace {

// The voicing analysis correlates windows of 120 decimated samples over lags of up to 112.
constexpr int correlationWindow = 120;
constexpr int maxLag = 112;
constexpr int voicingMinimumFill = correlationWindow + maxLag; // 232 entries
constexpr int voicingPeriod = 32;                              // decimated samples between analyses
// The window as whole blocks of the entries between analyses and the newest part of one more.
constexpr int windowBlocks = correlationWindow / voicingPeriod;
constexpr int windowRemainder = correlationWindow % voicingPeriod;
static_assert(windowBlocks == 3 && windowRemainder > 0, "the window sums add three blocks and a part of a fourth");

} // namespace

void DeEsser::prepare(double sampleRateHz)
{
    requireSampleRate(sampleRateHz, deEsserRates, "de-esser: sample rate outside 22.05..192 kHz");
    const double fs = sampleRateHz;
    sampleRateHz_ = fs;

    // The air band starts at 11 kHz, lowered in proportion below 26 kHz so that it stays under Nyquist.
    const double airHz = 11000.0 * std::min(fs / 26000.0, 1.0);
    {
        // Each Butterworth pair runs its lighter damped section (a) first.
        const double inverseQa = butterworth4InverseQ[1];
        const double inverseQb = butterworth4InverseQ[0];
        using C = BiquadCoefficients;
        // The detector filters and the 5 kHz cut band as a four-lane bank: lanes first section
        // left and right, second section left and right. The first section of each pair runs at
        // unit gain and hands its gain b0 on to the second (see simd::QuadSection).
        const auto setLanes = [](simd::QuadSection& q, const C& first, const C& second, const C* firstOfPair,
                                 const C* secondOfPair) {
            for (int lane = 0; lane < 4; ++lane) {
                const C& c = lane < 2 ? first : second;
                const C* handedOn = lane < 2 ? firstOfPair : secondOfPair;
                q.b0[lane] = handedOn ? handedOn->b0 * c.b0 : c.b0;
                q.b1PerB0[lane] = c.b1 / c.b0; // ±2 for the low- and high-passes, 0 for the band-passes
                q.a1[lane] = c.a1;
                q.a2[lane] = c.a2;
                q.flushLimit[lane] = 1e-30;
            }
        };
        const auto setUnitGainLanes = [](simd::QuadSection& q, const C& first, const C& second) {
            for (int lane = 0; lane < 4; ++lane) {
                const C& c = lane < 2 ? first : second;
                q.b0[lane] = 1.0;
                q.b1PerB0[lane] = c.b1 / c.b0;
                q.a1[lane] = c.a1;
                q.a2[lane] = c.a2;
                q.flushLimit[lane] = 1e-30 / c.b0; // the states are the designed ones over b0
            }
        };
        const C low1200a = C::lowPass(1200.0, fs, inverseQa), high3500a = C::highPass(3500.0, fs, inverseQa);
        const C low9500a = C::lowPass(9500.0, fs, inverseQa), highAirA = C::highPass(airHz, fs, inverseQa);
        setUnitGainLanes(bank_.first, low1200a, high3500a);
        setLanes(bank_.second, C::lowPass(1200.0, fs, inverseQb), C::highPass(3500.0, fs, inverseQb), &low1200a,
                 &high3500a);
        setUnitGainLanes(bank_.third, low9500a, highAirA);
        setLanes(bank_.fourth, C::lowPass(9500.0, fs, inverseQb), C::highPass(airHz, fs, inverseQb), &low9500a,
                 &highAirA);
        setLanes(bank_.fifth, C::bandPass(2200.0, fs, 0.8), C::bandPass(5000.0, fs, 1.7), nullptr, nullptr);
        const C cut7500 = C::bandPass(7500.0, fs, 1.7);
        cut_.b0 = cut7500.b0;
        cut_.a1 = cut7500.a1;
        cut_.a2 = cut7500.a2;
    }

    bank_.powerFactor = onePoleFactor(0.004, fs);
    bank_.slowPowerFactor = onePoleFactor(0.030, fs);
    const double peakDecay = onePoleCoefficient(0.002, fs); // of the peak amplitudes
    bank_.peakPowerDecay = peakDecay * peakDecay;
    cut_.attackKeep = onePoleCoefficient(0.001, fs);
    cut_.releaseKeep = onePoleCoefficient(0.045, fs);

    // The voicing histories run at about 8 kHz; the transient hold lasts 3 ms.
    bank_.decimation = static_cast<std::int32_t>(std::max(1L, std::lround(fs / 8000.0)));
    bank_.transientHoldLength = static_cast<std::int32_t>(std::max(1L, std::lround(0.003 * fs)));
    // Normalised autocorrelation over lags covering 420 Hz down to 75 Hz at the decimated rate.
    const double decimatedRateHz = fs / bank_.decimation;
    firstLag_ = static_cast<int>(std::trunc(decimatedRateHz / 420.0));
    if (firstLag_ < 2)
        firstLag_ = 1;
    const int lastLag = std::min(maxLag, static_cast<int>(std::trunc(decimatedRateHz / 75.0)));
    lagCount_ = lastLag >= firstLag_ ? (lastLag - firstLag_) / 2 + 1 : 0;
    const bool avx2 = simd::processorHasAvx2();
    detect_ = avx2 ? simd::detectSibilanceAvx2 : simd::detectSibilanceSse2;
    decide_ = avx2 ? simd::sibilanceTargetsAvx2 : simd::sibilanceTargetsSse2;
    blockSums_ = avx2 ? simd::voicingBlockSumsAvx2 : simd::voicingBlockSumsSse2;
    windowSums_ = avx2 ? simd::voicingWindowSumsAvx2 : simd::voicingWindowSumsSse2;
    measure_ = avx2 ? simd::voicingMeasureAvx2 : simd::voicingMeasureSse2;
    runCut_ = avx2 ? simd::cutSibilanceAvx2 : simd::cutSibilanceSse2;
    writeOutput_ = avx2 ? simd::writeDeEsserOutputAvx2 : simd::writeDeEsserOutputSse2;
    enabled_ = true;
    reset();
}

void DeEsser::reset() noexcept
{
    for (simd::QuadSection* q : {&bank_.first, &bank_.second, &bank_.third, &bank_.fourth, &bank_.fifth}) {
        std::fill(std::begin(q->s1), std::end(q->s1), 0.0);
        std::fill(std::begin(q->s2), std::end(q->s2), 0.0);
    }
    std::fill(std::begin(bank_.bandPowers), std::end(bank_.bandPowers), 0.0);
    std::fill(std::begin(bank_.fullPowers), std::end(bank_.fullPowers), 0.0);
    std::fill(std::begin(bank_.peakPowers), std::end(bank_.peakPowers), 0.0);
    bank_.transientHold = bank_.decimationPhase = bank_.flushPhase = 0;
    bank_.sibilantDominant = bank_.transientSeen = false;
    std::fill(std::begin(cut_.s1), std::end(cut_.s1), 0.0);
    std::fill(std::begin(cut_.s2), std::end(cut_.s2), 0.0);
    cut_.cutDepth = 0.0;
    cut_.flushPhase = 0;
    history_.fill(0.0);
    entryCount_ = 0;
    pendingVoicing_ = pendingFilled_ = false;
    pendingEntry_ = 0;
    analysesDue_ = pendingAnalysis_ = 0;
    for (SumBlock& block : sumBlocks_)
        block.known = false;
    voicing_ = 0.0;
    historyFill_ = voicingCountdown_ = 0;
}

int DeEsser::enterHistory(int count) noexcept
{
    // Up to the entry an analysis is due on (every voicingPeriod-th), if it is among them.
    const int run = std::min(count, voicingPeriod - voicingCountdown_);
    entryCount_ += static_cast<std::uint32_t>(run);
    historyFill_ = std::min(historyFill_ + run, historyLength);
    voicingCountdown_ += run;
    return run;
}

void DeEsser::process(const float* inputLeft, const float* inputRight, float* outputLeft, float* outputRight,
                      std::int32_t count, double depth) noexcept
{
    if (count <= 0)
        return;
    depth = std::isfinite(depth) ? std::clamp(depth, 0.0, 1.0) : 0.0;
    const float* inputs[2] = {inputLeft, inputRight};
    if (!enabled_) {
        float* outputs[2] = {outputLeft, outputRight};
        // Not prepared yet: the audio passes untouched (the first prepare clears the detector).
        for (int c = 0; c < 2; ++c)
            if (outputs[c])
                for (std::int32_t i = 0; i < count; ++i)
                    outputs[c][i] =
                        inputs[c] ? static_cast<float>(finiteOrZero(static_cast<double>(inputs[c][i]))) : 0.0f;
        return;
    }

    for (std::int32_t start = 0; start < count; start += chunkSamples) {
        const std::int32_t chunk = std::min(chunkSamples, count - start);
        // The chunk's entries into the histories lie every decimation-th sample from the first.
        const std::int32_t firstEntry = bank_.decimationPhase == 0 ? 0 : bank_.decimation - bank_.decimationPhase;
        std::int32_t entries = 0;
        detect_(bank_,
                simd::DeEsserRun{inputLeft ? inputLeft + start : nullptr, inputRight ? inputRight + start : nullptr,
                                 chunk, input_.data(), bandPowers_.data(), fullPower_.data(), mayCut_.data(),
                                 cutBand_.data(), history_.data(), entryCount_, &entries});

        // The voicing measure of each sample: renewed where an analysis runs, from that sample on,
        // and written as the share of the reduction it takes away. An analysis is only carried
        // out where a cut may act before the next one (its value decides nothing elsewhere), or
        // when voicing() asks for it. Only those samples' shares are written: the decisions take
        // no other (the rest keep finite values from before, which a decision over four samples
        // drops).
        std::int32_t from = 0;
        const auto voicingUpTo = [&](std::int32_t to) noexcept {
            if (depth > 0.0 && anyMayCut(from, to)) {
                completeVoicing();
                const double share = 0.95 * smoothstep((voicing_ - 0.45) / 0.45);
                std::fill(voicedShare_.begin() + from, voicedShare_.begin() + to, share);
            }
            from = to;
        };
        for (std::int32_t e = 0; e < entries;) {
            e += enterHistory(entries - e);
            if (voicingCountdown_ == voicingPeriod) {
                voicingCountdown_ = 0;
                voicingUpTo(firstEntry + (e - 1) * bank_.decimation);
                // From this sample on the new analysis counts (the one before, if not carried out, never does).
                pendingVoicing_ = true;
                pendingEntry_ = entryCount_ - 1;
                pendingAnalysis_ = analysesDue_++;
                pendingFilled_ = historyFill_ >= voicingMinimumFill;
            }
        }
        voicingUpTo(chunk);

        decide_(simd::DeEsserTargets{chunk, depth, bandPowers_.data(), fullPower_.data(), mayCut_.data(),
                                     voicedShare_.data(), targetDepths_.data()});

        runCut_(cut_, simd::DeEsserCutRun{chunk, depth > 0.0, input_.data(), cutBand_.data(), targetDepths_.data(),
                                          mayCut_.data(), output_.data()});
        writeOutput_(depth > 0.0 ? output_.data() : input_.data(), chunk, outputLeft ? outputLeft + start : nullptr,
                     outputRight ? outputRight + start : nullptr);
    }
}

bool DeEsser::anyMayCut(std::int32_t from, std::int32_t to) const noexcept
{
    for (std::int32_t word = from / 64; word * 64 < to; ++word) {
        const std::int32_t low = std::max(from - word * 64, 0), high = std::min(to - word * 64, 64);
        if (low >= high)
            continue;
        const std::uint64_t below = high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1;
        if (mayCut_[static_cast<std::size_t>(word)] & below & ~((std::uint64_t{1} << low) - 1))
            return true;
    }
    return false;
}

void DeEsser::completeVoicing() const noexcept
{
    if (!pendingVoicing_)
        return;
    pendingVoicing_ = false;
    // The entries newer than the analysed one have not reached its window yet (an analysis waits
    // for at most 32 entries and those of one chunk, at most 86; the ring keeps ringEntries − 246
    // of them clear of the blocks it reads).
    const int newest = ringEntries - 1 - static_cast<int>(pendingEntry_ % ringEntries);
    double measure = 0.0;
    if (pendingFilled_) {
        double sums[2][2][simd::maxVoicingLags];
        windowSums(newest, sums);
        for (int c = 0; c < 2; ++c)
            measure = std::max(measure, channelVoicing(c, newest, sums[c]));
    }
    voicing_ = measure;
}

void DeEsser::windowSums(int newest, double (&sums)[2][2][simd::maxVoicingLags]) const noexcept
{
    // Block d back from the analysis's own starts voicingPeriod·d entries further back (a filled
    // history has had at least windowBlocks analyses before this one).
    const SumBlock* blocks[windowBlocks + 1];
    for (int d = 0; d <= windowBlocks; ++d) {
        const std::uint64_t analysis = pendingAnalysis_ - static_cast<std::uint64_t>(d);
        SumBlock& block = sumBlocks_[static_cast<std::size_t>(analysis % sumBlocks_.size())];
        if (!block.known || block.analysis != analysis) {
            for (int c = 0; c < 2; ++c) {
                const double* const parity[4] = {historyPlane(c, 0), historyPlane(c, 1), historyPlane(c, 2),
                                                 historyPlane(c, 3)};
                blockSums_(parity, newest + voicingPeriod * d, windowRemainder, voicingPeriod, firstLag_, lagCount_,
                           block.channels[c]);
            }
            block.analysis = analysis;
            block.known = true;
        }
        blocks[d] = &block;
    }
    for (int c = 0; c < 2; ++c) {
        const simd::VoicingBlock* const b[4] = {&blocks[0]->channels[c], &blocks[1]->channels[c],
                                                &blocks[2]->channels[c], &blocks[3]->channels[c]};
        windowSums_(b, lagCount_, sums[c]);
    }
}

double DeEsser::channelVoicing(int channel, int newest, const double (&sums)[2][simd::maxVoicingLags]) const noexcept
{
    // Entry j back from the newest is at position newest + j.
    const double* const squares[2] = {historyPlane(channel, 2 + (newest & 1)) + (newest >> 1),
                                      historyPlane(channel, 2 + ((newest + 1) & 1)) + ((newest + 1) >> 1)};
    static_assert(correlationWindow % 8 == 0);
    return measure_(squares, correlationWindow, sums, lagCount_);
}

} // namespace zel::dsp
