#pragma once
// The contract every stage of the restoration engine keeps: the plosive reducer (and its residual
// analyser), the rumble filter, the expander detector, the strength governor, the background
// attenuator, the de-esser and the background gate, and the spectral pieces they share (Fft,
// SpectralFrame). RestorationEngine owns them all and EngineFrame owns the engine; those two have
// the set-up of their own headers (prepare answers true or false).
//
// prepare(sampleRateHz, ...)
//   Computes every constant and sizes every buffer for the rate, then resets. A rate the stage
//   cannot serve (outside the range its header names; stageRates unless it says otherwise; NaN and
//   infinities included) is refused with std::invalid_argument before anything changes, so a stage
//   keeps its earlier set-up. A failed allocation throws std::bad_alloc. The engine lets both
//   propagate and the engine frame turns them into a failed prepare. Every engine rate lies in
//   every stage's range, so the engine never meets a refusal.
// reset()
//   Returns to the state right after prepare, in place: no allocation, nothing thrown.
// process(...)
//   Never allocates, locks, waits, makes a system call or throws. Reads a non-finite sample as 0.
//   Buffers: a null input channel reads as silence and a null output channel is not written (the
//   stage's state still advances); an output may be the same buffer as its input, because sample
//   i is read before sample i is written. What a call does before the first prepare is said in
//   the stage's header.
// Threads
//   Single-threaded; the owner serialises calls. No stage has a lock or an atomic.
//
// Every parameter a stage takes is used; settings arrive clamped or sanitised by the stage itself.

#include <stdexcept>

namespace zel::dsp {

/// The sample rates a stage serves, both ends included.
struct SampleRateRange {
    double lowestHz;
    double highestHz;

    /// False for NaN.
    constexpr bool contains(double sampleRateHz) const noexcept
    {
        return sampleRateHz >= lowestHz && sampleRateHz <= highestHz;
    }
};

/// The range every stage serves unless its header names a narrower one: from telephone voice at
/// 8 kHz to 192 kHz, the highest rate hosts offer.
inline constexpr SampleRateRange stageRates{8000.0, 192000.0};

/// The contract's refusal: throws std::invalid_argument(`refusal`) unless `range` contains the rate.
inline void requireSampleRate(double sampleRateHz, SampleRateRange range, const char* refusal)
{
    if (!range.contains(sampleRateHz))
        throw std::invalid_argument(refusal);
}

} // namespace zel::dsp
