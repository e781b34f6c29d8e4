#include "dsp/engine_frame.h"

#include "dsp/engine_limits.h"
#include "dsp/restoration_engine.h"
#include "dsp/sample_runs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>

#include <emmintrin.h>

namespace zel::dsp {

namespace {

// SSE control words, fixed so that the output does not depend on the host's: all exceptions
// masked and round to nearest; the engine's own work adds flush-to-zero and denormals-are-zero, so
// that decaying states (smoothers, peak holds, high-passes, the gate weight) stop at 0 instead of
// lingering as slow subnormal numbers. The frame's dry path and mix run without them, so that a
// subnormal input stays itself at −100 and in bypass (under DAZ even a float-to-double conversion
// reads it as 0).
constexpr unsigned int ieeeControlWord = 0x1F80;
constexpr unsigned int flushingControlWord = ieeeControlWord | 0x8040; // FTZ | DAZ

/// Sets the IEEE word for the call and gives the caller's word back on the way out.
class ControlWordScope {
public:
    ControlWordScope() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(ieeeControlWord); }
    ~ControlWordScope() { _mm_setcsr(saved_); }
    ControlWordScope(const ControlWordScope&) = delete;
    ControlWordScope& operator=(const ControlWordScope&) = delete;

private:
    unsigned int saved_;
};

/// A finite input sample as the engine gets it: within ±inputLimit, as a float, and a subnormal
/// float as a zero of its sign (what the engine reads it as under denormals-are-zero), so that
/// every engine input is ±0 or a normal float.
float engineSample(double x) noexcept
{
    const auto y = static_cast<float>(std::clamp(x, -inputLimit, inputLimit));
    return std::fabs(y) < FLT_MIN ? std::copysign(0.0f, y) : y;
}

} // namespace

EngineFrame::EngineFrame() : engine_(std::make_unique<RestorationEngine>()) {}

EngineFrame::~EngineFrame() = default;

bool EngineFrame::supportsSampleRate(double sampleRateHz) noexcept { return isEngineRate(sampleRateHz); }

void EngineFrame::clearPreparation() noexcept
{
    latencySamples_ = 0;
    tailSamples_ = 0;
    subBlockSize_ = 0;
}

bool EngineFrame::prepare(double sampleRate, std::int32_t maxBlockSize, std::int32_t newChannelCount) noexcept
{
    clearPreparation();
    const bool supported =
        (newChannelCount == 1 || newChannelCount == 2) && maxBlockSize > 0 && supportsSampleRate(sampleRate);
    if (!supported)
        return false;

    const std::int32_t newSubBlockSize = std::min(maxBlockSize, maxSubBlockSamples);
    kernels_ = &simd::engineKernels(simd::bestVectorPath());
    std::int32_t newLatency = 0;
    std::int32_t newTail = 0;
    try {
        if (!engine_->prepare(sampleRate, newSubBlockSize))
            return false;
        newLatency = engine_->latencySamples();
        newTail = engine_->tailSamples();
        if (newLatency < 0 || newTail < 0)
            return false;
        const auto blockLength = static_cast<std::size_t>(newSubBlockSize);
        inputLeft_.assign(blockLength, 0.0f);
        inputRight_.assign(blockLength, 0.0f);
        outputLeft_.assign(blockLength, 0.0f);
        outputRight_.assign(blockLength, 0.0f);
        dryPairs_.assign(blockLength, DryPair{0.0, 0.0});
        dryRing_.assign(static_cast<std::size_t>(newLatency) + 1, DryPair{0.0, 0.0});
    } catch (...) {
        // A failed allocation or a stage refusing its set-up: the frame stays not prepared.
        return false;
    }

    latencySamples_ = newLatency;
    tailSamples_ = newTail;
    subBlockSize_ = newSubBlockSize;
    channelCount_ = newChannelCount;
    mix_.prepare(sampleRate);
    resetOwnState(); // the engine's prepare has reset it
    return true;
}

void EngineFrame::reset() noexcept
{
    if (subBlockSize_ == 0)
        return;
    engine_->reset();
    resetOwnState();
}

void EngineFrame::resetOwnState() noexcept
{
    std::fill(dryRing_.begin(), dryRing_.end(), DryPair{0.0, 0.0});
    dryWrite_ = 0;
    mix_.reset(0.0);
}

void EngineFrame::process32(const float* const* inputs, float* const* outputs, std::int32_t numSamples, double amount,
                            bool bypass) noexcept
{
    processAny(inputs, outputs, numSamples, amount, bypass);
}

void EngineFrame::process64(const double* const* inputs, double* const* outputs, std::int32_t numSamples, double amount,
                            bool bypass) noexcept
{
    processAny(inputs, outputs, numSamples, amount, bypass);
}

template <typename Sample>
void EngineFrame::takeInput(const Sample* inLeft, const Sample* inRight, std::int32_t from, std::int32_t count,
                            DryPair* dry, std::int32_t engineAt) noexcept
{
    if (count <= 0)
        return;
    float* engineLeft = inputLeft_.data() + engineAt;
    float* engineRight = inputRight_.data() + engineAt;
    std::int32_t i = 0;
    if constexpr (std::is_same_v<Sample, float>)
        if (inLeft != nullptr && inRight != nullptr)
            i = kernels_->takeInput(inLeft + from, inRight + from, count, runs::inputLimitFloat,
                                    reinterpret_cast<double*>(dry), engineLeft, engineRight);
    for (; i < count; ++i) {
        const double left = inLeft != nullptr ? finiteOrZero(static_cast<double>(inLeft[from + i])) : 0.0;
        const double right = inRight != nullptr ? finiteOrZero(static_cast<double>(inRight[from + i])) : 0.0;
        const auto k = static_cast<std::size_t>(i);
        dry[k] = DryPair{left, right};
        engineLeft[k] = engineSample(left);
        engineRight[k] = engineSample(right);
    }
}

template <typename Sample>
void EngineFrame::processAny(const Sample* const* inputs, Sample* const* outputs, std::int32_t numSamples,
                             double amount, bool bypass) noexcept
{
    if (numSamples <= 0 || subBlockSize_ == 0)
        return;
    const ControlWordScope controlWord;

    const double a = std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : 0.5;
    mix_.setTarget(bypass ? 0.0 : std::min(2.0 * a, 1.0));
    const double engineAmount = std::max(a, 0.5);

    const Sample* inLeft = inputs != nullptr ? inputs[0] : nullptr;
    const Sample* inRight = inputs != nullptr ? (channelCount_ == 2 ? inputs[1] : inputs[0]) : nullptr;
    Sample* outChannels[2] = {nullptr, nullptr};
    if (outputs != nullptr)
        for (std::int32_t j = 0; j < channelCount_; ++j)
            outChannels[j] = outputs[j];

    for (std::int32_t p = 0; p < numSamples;) {
        const std::int32_t n = std::min(subBlockSize_, numSamples - p);

        // Sanitise: the dry path keeps full precision, the engine gets finite floats within ±inputLimit.
        // While the output is the engine's alone and blendSettled will take the sub-block, nothing
        // reads the dry line before this sub-block's pairs would go into it: they go there at once.
        const std::size_t ringLength = dryRing_.size();
        const bool dryIntoRing = !mix_.gliding() && mix_.value() == 1.0 && static_cast<std::size_t>(n) < ringLength;
        if (dryIntoRing) {
            const auto first =
                static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), ringLength - dryWrite_));
            takeInput(inLeft, inRight, p, first, dryRing_.data() + dryWrite_, 0);
            takeInput(inLeft, inRight, p + first, n - first, dryRing_.data(), first);
        } else {
            takeInput(inLeft, inRight, p, n, dryPairs_.data(), 0);
        }

        _mm_setcsr(flushingControlWord);
        engine_->process(inputLeft_.data(), inputRight_.data(), outputLeft_.data(), outputRight_.data(), n,
                         engineAmount, true);
        _mm_setcsr(ieeeControlWord);
        blend(outChannels, p, n, dryIntoRing);
        p += n;
    }
}

template <typename Sample>
void EngineFrame::blend(Sample* const* outChannels, std::int32_t offset, std::int32_t count, bool dryInRing) noexcept
{
    // The ring holds latency + 1 pairs, so the cell after the newest is the one written exactly
    // `latency` samples ago. The loop works on local copies of the ring position and the glide.
    const std::size_t ringLength = dryRing_.size();
    if (!mix_.gliding() && static_cast<std::size_t>(count) < ringLength) {
        blendSettled(outChannels, offset, count, dryInRing);
        return;
    }
    std::size_t dryWrite = dryWrite_;
    LinearGlide mix = mix_;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        dryRing_[dryWrite] = dryPairs_[k];
        if (++dryWrite == ringLength)
            dryWrite = 0;
        mix.advance();
        const DryPair delayed = dryRing_[dryWrite];
        const double dry[2] = {delayed.left, delayed.right};
        const float wet[2] = {outputLeft_[k], outputRight_[k]};
        const double m = mix.value();
        for (std::int32_t j = 0; j < 2; ++j) {
            Sample* out = outChannels[j];
            if (out == nullptr)
                continue;
            const double w = static_cast<double>(finiteOrZero(wet[j]));
            const double d = dry[j];
            const double y = m == 0.0 ? d : (m == 1.0 ? w : d + m * (w - d));
            out[offset + i] = static_cast<Sample>(y);
        }
    }
    dryWrite_ = dryWrite;
    mix_ = mix;
}

template <typename Sample>
void EngineFrame::blendSettled(Sample* const* outChannels, std::int32_t offset, std::int32_t count,
                               bool dryInRing) noexcept
{
    // The mix holds still for the whole range, and the range is shorter than the ring: every dry
    // sample it reads (written `latency` samples before its own) is one from before this range.
    // So the outputs come first, channel by channel, and the range's dry pairs go into the ring
    // after them; each output sample is the one the general loop gives.
    const std::size_t ringLength = dryRing_.size();
    const auto n = static_cast<std::size_t>(count);
    const double m = mix_.value();
    const float* wetChannels[2] = {outputLeft_.data(), outputRight_.data()};
    for (std::size_t j = 0; j < 2; ++j) {
        Sample* out = outChannels[j];
        if (out == nullptr)
            continue;
        out += offset;
        const float* wet = wetChannels[j];
        if (m == 1.0) {
            if constexpr (std::is_same_v<Sample, float>) {
                kernels_->copyFinite(wet, out, count);
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = static_cast<Sample>(static_cast<double>(finiteOrZero(wet[i])));
            }
            continue;
        }
        // Sample i reads the cell after the one it would write.
        std::size_t read = dryWrite_ + 1 == ringLength ? 0 : dryWrite_ + 1;
        for (std::size_t i = 0; i < n;) {
            const std::size_t piece = std::min(n - i, ringLength - read);
            const DryPair* delayed = dryRing_.data() + read;
            for (std::size_t q = 0; q < piece; ++q) {
                const double d = j == 0 ? delayed[q].left : delayed[q].right;
                const double w = static_cast<double>(finiteOrZero(wet[i + q]));
                const double y = m == 0.0 ? d : d + m * (w - d);
                out[i + q] = static_cast<Sample>(y);
            }
            i += piece;
            read = 0;
        }
    }
    std::size_t write = dryWrite_;
    if (dryInRing) {
        write += n;
        dryWrite_ = write >= ringLength ? write - ringLength : write;
        return;
    }
    for (std::size_t i = 0; i < n;) {
        const std::size_t piece = std::min(n - i, ringLength - write);
        std::copy_n(dryPairs_.data() + i, piece, dryRing_.data() + write);
        i += piece;
        write += piece;
        if (write == ringLength)
            write = 0;
    }
    dryWrite_ = write;
}

} // namespace zel::dsp
