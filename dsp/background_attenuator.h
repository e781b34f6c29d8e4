#pragma once
// Background attenuator: the engine's short-time spectral stage. Every hop it classifies the newest
// frame as background (non-tonal, background-template shape) or foreground, smooths the decisions
// with a Viterbi search over a window of 48 frames, and in frames decided as background subtracts
// part of the signal above about 300 Hz by overlap-add, so that such stretches come out at the
// floor level (−7 dB in the engine) there while the low end passes. Deciding a frame needs the 47
// frames after it, so the stage delays the audio by L = N + 48·H − 1 = 13·N − 1 samples.
//
// Keeps the stage contract (dsp/stage_contract.h) over stageRates. Before the first prepare,
// process does nothing.

#include <array>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/fft.h"
#include "dsp/low_band_inverse.h"
#include "dsp/nonblocking.h"
#include "dsp/shared_frame_features.h"
#include "dsp/simd/attenuator_kernels.h"
#include "dsp/simd/spectral_kernels.h"
#include "dsp/spectral_frame.h"

namespace zel::dsp {

class BackgroundAttenuator {
public:
    /// Frames decided after each classified one before it is processed.
    static constexpr int lookAheadFrames = 48;

    /// `channels` < 2 sets up one channel, else two. Refuses a rate outside stageRates.
    void prepare(double sampleRateHz, int channels);
    /// Where the features of the newest frames may already wait (null: always analyse here).
    void shareFeatures(const SharedFrameFeatures* shared) noexcept { shared_ = shared; }
    /// Back to the freshly prepared state: rings, level, counter, weight and decision window cleared.
    void reset() noexcept;

    /// Processes `count` samples of `channels` channels (null arrays and channels as the contract
    /// says). Does nothing when channels or count is not positive or channels exceeds the capacity.
    /// `floorDb` is the level background stretches come out at above 300 Hz (≤ −100 dB: removed
    /// entirely); `strength` 0..1 scales how readily frames are called background. When
    /// `weights` is not null it receives each sample's background weight (see backgroundWeight()),
    /// so that one call over a run gives the same figures as `count` calls of one sample each.
    void process(const float* const* inputs, float* const* outputs, int channels, int count, double floorDb,
                 double strength, double* weights = nullptr) noexcept VEXLO_NONBLOCKING;

    /// Delay of the stage in samples, 13·N − 1 (26623 at 44.1/48 kHz, 53247 at 88.2/96 kHz).
    int latencySamples() const noexcept { return latencySamples_; }
    int frameSize() const noexcept { return frameSize_; }
    int hopSamples() const noexcept { return hopSamples_; }
    int channelCapacity() const noexcept { return channelCapacity_; }
    /// Bins below which the removal ramp is less than 1 (bins 0..this − 1 and their mirrors).
    int removalRampBins() const noexcept { return rampBins_; }
    bool isPrepared() const noexcept { return prepared_; }

    /// Background weight (0..1) of the sample processed last: how much of it lies under frames
    /// that were processed as background.
    double backgroundWeight() const noexcept { return backgroundWeight_; }

    /// The input sample of `channel` at stream position `position` (counted from the reset), as
    /// stored: valid for the last 16·N − 1 positions processed, 0 before position 0.
    float storedInput(int channel, std::int64_t position) const noexcept
    {
        return inputRing_[static_cast<std::size_t>(channel)][cell(position)];
    }
    /// storedInput of both channels (the second as the first when set up for one) at `count`
    /// positions from `position` on, as interleaved pairs: pairs[2j] left, pairs[2j + 1] right.
    void storedInputPairs(std::int64_t position, int count, float* pairs) const noexcept;

private:
    struct DecisionEntry {
        double score = 1.0;           // a
        double switchingWeight = 0.5; // ω
        double costFactor = 0.6;      // κ
    };
    /// An entry's costs as the search adds them: κ·a for background, 1 − a for foreground, 2·ω
    /// for a switch.
    struct StepCosts {
        double background = 0.6;
        double foreground = 0.0;
        double switching = 1.0;
    };

    /// Which channels of a frame hold only zeros (left, right).
    using SilentChannels = std::array<bool, 2>;

    void frameStep(std::int64_t frameStart, double floorGain, double strength) noexcept;
    /// Fills work_ with the frame's packed transform; says which channels' input frames are all zeros.
    SilentChannels fillFrame(std::int64_t frameStart) noexcept;
    /// fillFrame without the transform: work_ holds the windowed frames.
    SilentChannels windowFrame(std::int64_t frameStart) noexcept;
    bool solveDecisions(const DecisionEntry& entry) noexcept;

    std::size_t cell(std::int64_t position) const noexcept;
    /// Cell of a position in the removal and weight rings, which are 2·N long: a frame's removal
    /// lives from its processing until it has been read, at most N samples, and a run of reads
    /// (less than a hop) may follow the processing of the frame after it.
    std::size_t frameCell(std::int64_t position) const noexcept;

    // Constants
    bool prepared_ = false;
    int channelCapacity_ = 0;
    int frameSize_ = 0;
    int hopSamples_ = 0;
    int latencySamples_ = 0;
    int ringLength_ = 0;
    double levelFactor_ = 0.0; // 1 − exp(−H/(2·fs)): the long-term band level, 2 s, once per hop
    std::vector<double> analysis_;
    std::vector<double> synthesis_;
    std::vector<double> products_; // analysis·synthesis
    std::vector<double> ramp_;
    int rampBins_ = 0; // r[k] = 1 from here on
    Fft fft_;
    SpectralFrame layout_;
    const simd::SpectralKernels* kernels_ = &simd::spectralKernels(simd::VectorPath::sse2);
    const simd::AttenuatorKernels* attenuatorKernels_ = &simd::attenuatorKernels(simd::VectorPath::sse2);
    // The inverse transform of the ramp's bins alone (not prepared: not available for this frame
    // size, then the frame's own transform is used).
    LowBandInverseTables lowBand_;

    // State
    std::array<std::vector<float>, 2> inputRing_; // inputs are floats: stored as they came
    std::array<std::vector<double>, 2> removalRing_;
    std::vector<double> weightRing_;
    // Σ share·analysis·synthesis over the handed-on frames processed at a position: the part of
    // the removal that is the windowed frame itself, share·ws·wa·x summed over the frames, is
    // x times this (one ring for both channels, since it does not depend on the signal).
    std::vector<double> gainRing_;
    std::vector<std::complex<double>> work_; // both channels' frames packed as left + i·right
    // (r − 1)·X in the ramp's bins (as the governor hands them on), and its inverse transform,
    // left and right: the part of a frame that the removal leaves in place.
    std::vector<std::complex<double>> lowBins_;
    std::vector<double> lowLeft_;
    std::vector<double> lowRight_;
    // share·synthesis for the share of the last handed-on frame removed (it seldom changes).
    std::vector<double> scaledSynthesis_;
    double scaledSynthesisShare_ = std::numeric_limits<double>::quiet_NaN();
    // The hop segment (position / H) whose removal cells a processed frame last added to, for
    // each of the removal ring's 8 hops: a segment not named here got no removal, so its read-back
    // is a copy of the stored samples.
    std::array<std::int64_t, 8> hopTouched_{};
    double longTermLevel_ = 0.0; // E2
    // The window's entries from entryHead_ on, each also kept a window further on (or back), so
    // that the window is always one run of cells: sliding it moves the head, not the entries.
    std::array<StepCosts, 2 * lookAheadFrames> steps_{};
    int entryHead_ = 0;
    std::array<std::uint8_t, lookAheadFrames> decisions_{};       // 0 background, 1 foreground
    std::array<std::uint8_t, lookAheadFrames> fromForeground0_{}; // predecessor of background
    std::array<std::uint8_t, lookAheadFrames> fromForeground1_{}; // predecessor of foreground
    int entryCount_ = 0;
    bool firstStateFixed_ = false;
    std::uint8_t fixedState_ = 0;
    std::uint64_t sampleCount_ = 0; // e
    bool primed_ = false;
    double backgroundWeight_ = 0.0;
    // 10^(floor/20) for the floor of the last call (the floor seldom changes between calls).
    double floorGainDb_ = std::numeric_limits<double>::quiet_NaN();
    double floorGain_ = 0.0;
    // κ = 0.6·10^(0.5 − strength) for the strength of the last frame step (it seldom changes).
    double costFactorStrength_ = std::numeric_limits<double>::quiet_NaN();
    double costFactor_ = 0.0;
    const SharedFrameFeatures* shared_ = nullptr;
};

} // namespace zel::dsp
