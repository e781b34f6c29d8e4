#pragma once
// The one door between the plug-in shell and the signal processing.
//
// EngineFrame turns host process calls (32- or 64-bit samples, mono or stereo, any length) into
// calls of the RestorationEngine, which always works on a stereo pair of 32-bit sub-blocks of at
// most maxSubBlockSamples. On the way it sanitises the input, keeps a latency-aligned copy of the
// dry signal and blends engine output and dry signal by a mix that follows the negative half of the
// knob and the bypass switch with a linear glide of glideSeconds (the rates, the sub-block size,
// the input limit and the glide time are in engine_limits.h).
//
//   knob (normalised a)   mix target        engine amount
//   0.0  (−100)           0   (dry only)    0.5
//   0.5  ("Auto")         1   (engine only) 0.5
//   1.0  (+100)           1                 1.0
//   bypass                0                 max(a, 0.5)
//
// Threads: prepare and reset run on the host's controller thread, process32/process64 on the audio
// thread; the host's sequencing keeps them from overlapping (the frame has no locks). process32 and
// process64 never allocate, wait, make a system call or throw. The getters are plain reads of
// values that change only in prepare.

#include "dsp/dsp_helpers.h"
#include "dsp/nonblocking.h"
#include "dsp/simd/engine_kernels.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel::dsp {

class RestorationEngine;

class EngineFrame {
public:
    /// Creates the engine in its default, not prepared state; process calls do nothing until a
    /// successful prepare.
    EngineFrame();
    ~EngineFrame();
    EngineFrame(const EngineFrame&) = delete;
    EngineFrame& operator=(const EngineFrame&) = delete;
    EngineFrame(EngineFrame&&) = delete;
    EngineFrame& operator=(EngineFrame&&) = delete;

    /// The rates the engine runs at: exactly those of engineRates (44100, 48000, 88200, 96000 Hz).
    static bool supportsSampleRate(double sampleRateHz) noexcept;

    /// Sizes everything for one set-up and resets. Refuses (false, latency and tail 0) a channel
    /// count other than 1 or 2, a non-positive block size, or a rate not in engineRates.
    /// Allocation failures and stage set-up errors also give false; no exception leaves this call.
    bool prepare(double sampleRate, std::int32_t maxBlockSize, std::int32_t channelCount) noexcept;

    /// Back to the state right after prepare: silent dry line, engine warm-up restarted (the first
    /// latencySamples() outputs are 0), mix taken from the next call without a glide.
    /// Does nothing when not prepared.
    void reset() noexcept;

    /// Processes numSamples samples of channelCount channels. The pointer arrays, and any entry in
    /// them, may be null: a missing input reads as silence, a missing output is not written (the
    /// engine and the dry line still advance). amount is the normalised knob 0..1 (NaN reads as the
    /// centre). Nothing happens, outputs untouched, when numSamples ≤ 0 or not prepared.
    void process32(const float* const* inputs, float* const* outputs, std::int32_t numSamples, double amount,
                   bool bypass) noexcept VEXLO_NONBLOCKING;
    void process64(const double* const* inputs, double* const* outputs, std::int32_t numSamples, double amount,
                   bool bypass) noexcept VEXLO_NONBLOCKING;

    /// Delay of the processed and the dry signal in samples; 0 when not prepared.
    std::int32_t latencySamples() const noexcept { return latencySamples_; }
    /// How long the output can ring on after the input fell silent; 0 when not prepared.
    std::int32_t tailSamples() const noexcept { return tailSamples_; }

    /// The engine, for inspection by tests and tools (never null).
    const RestorationEngine& restorationEngine() const noexcept { return *engine_; }
    /// Wet share (0..1) reached by the last processed sample.
    double currentMix() const noexcept { return mix_.value(); }

private:
    struct DryPair {
        double left;
        double right;
    };
    static_assert(sizeof(DryPair) == 2 * sizeof(double), "dry pairs are written as interleaved doubles");

    template <typename Sample>
    void processAny(const Sample* const* inputs, Sample* const* outputs, std::int32_t numSamples, double amount,
                    bool bypass) noexcept;
    /// The sanitising copy of input samples [from, from + count): their dry pairs to `dry`, their
    /// engine samples to the engine's input from `engineAt` on. A null channel reads as silence.
    template <typename Sample>
    void takeInput(const Sample* inLeft, const Sample* inRight, std::int32_t from, std::int32_t count, DryPair* dry,
                   std::int32_t engineAt) noexcept;
    /// Writes `count` blended samples from `offset` on: the engine output of this sub-block with
    /// the dry signal one latency behind. `dryInRing`: the sub-block's dry pairs are in the ring
    /// already (only when the mix holds still at 1 and `count` is below the ring's length).
    template <typename Sample>
    void blend(Sample* const* outChannels, std::int32_t offset, std::int32_t count, bool dryInRing) noexcept;
    /// blend while the mix holds still and `count` is below the ring's length.
    template <typename Sample>
    void blendSettled(Sample* const* outChannels, std::int32_t offset, std::int32_t count, bool dryInRing) noexcept;
    void clearPreparation() noexcept;
    /// reset() of the frame's own dry line and mix, leaving the engine as it is.
    void resetOwnState() noexcept;

    // The input copy and the wet-only output, on the vector path chosen in prepare.
    const simd::EngineKernels* kernels_ = &simd::engineKernels(simd::VectorPath::sse2);
    std::unique_ptr<RestorationEngine> engine_;
    std::vector<float> inputLeft_;
    std::vector<float> inputRight_;
    std::vector<float> outputLeft_;
    std::vector<float> outputRight_;
    std::vector<DryPair> dryPairs_;
    std::vector<DryPair> dryRing_;
    std::size_t dryWrite_ = 0;
    std::int32_t subBlockSize_ = 0; // 0 means not prepared
    std::int32_t channelCount_ = 0;
    std::int32_t latencySamples_ = 0;
    std::int32_t tailSamples_ = 0;
    LinearGlide mix_; // wet share: min(2a, 1), 0 under bypass
};

} // namespace zel::dsp
