#pragma once
// The restoration engine: owns every processing stage, the work buffers between them and the
// delay bookkeeping that keeps them aligned.
//
// Per slice (stereo, 32-bit buffers between stages, double-precision state):
//   input → plosive reducer (10 ms delay) → analysis driver (rumble filter, expander detector,
//   strength governor, background attenuator over runs of constant strength, latency 13N − 1)
//   → de-esser → background gate (knob above centre) → look-ahead expander gain → output.
//
// prepare sizes everything and may refuse; reset returns to the warm-up state; process never
// allocates, waits or throws. Single-threaded: all calls come from the engine frame's caller.

#include <cstdint>
#include <vector>

namespace zel::dsp {

class RestorationEngine {
public:
    RestorationEngine();
    ~RestorationEngine();
    RestorationEngine(const RestorationEngine&) = delete;
    RestorationEngine& operator=(const RestorationEngine&) = delete;

    /// Prepares for one of 44100, 48000, 88200, 96000 Hz and blocks of up to blockSize samples
    /// (worked in sub-blocks of at most 2048). False for any other rate or a non-positive block size.
    /// A stage's set-up error or a failed allocation propagates as an exception and leaves the
    /// engine not prepared.
    bool prepare(double sampleRate, std::int32_t blockSize);

    /// Back to the warm-up state after prepare; does nothing when not prepared.
    void reset() noexcept;

    /// count ≤ subBlockSize samples, finite inputs within ±1e12, inputs distinct from outputs.
    /// engineAmount is 0.5..1 (the positive half of the knob); others are clamped, NaN reads 0.5.
    void process(const float* inputLeft, const float* inputRight, float* outputLeft,
                 float* outputRight, std::int32_t count, double engineAmount) noexcept;

    /// plosive delay + background latency while prepared, else 0.
    std::int32_t latencySamples() const noexcept;
    /// latency + one second while prepared, else 0.
    std::int32_t tailSamples() const noexcept;

    bool isPrepared() const noexcept { return prepared; }
    /// The smoothed engine amount (0.5..1) reached by the last processed sample.
    double smoothedAmount() const noexcept { return amountNow; }

private:
    std::int32_t subBlockSize = 0;
    std::int32_t plosiveDelay = 0;
    std::int32_t backgroundLatency = 0;
    std::int32_t plosiveWarmup = 0;
    std::int32_t backgroundWarmup = 0;
    std::int32_t tail = 0;
    double sampleRate = 48000.0;
    double amountNow = 0.5;
    double amountTarget = 0.5;
    double amountStep = 0.0;
    std::int32_t amountRampRemaining = 0;
    bool amountInitialised = false;
    bool prepared = false;
};

} // namespace zel::dsp
