#include "dsp/engine_frame.h"

#include "dsp/dsp_helpers.h"
#include "dsp/restoration_engine.h"

#include <algorithm>
#include <cmath>

namespace zel::dsp {

namespace {

constexpr std::int32_t maxSubBlockSamples = 2048;
constexpr double mixGlideSeconds = 0.005;
constexpr double inputLimit = 1e12;

} // namespace

EngineFrame::EngineFrame() : engine(std::make_unique<RestorationEngine>()) {}

EngineFrame::~EngineFrame() = default;

bool EngineFrame::supportsSampleRate(double sampleRate) noexcept
{
    return RestorationEngine::supportsSampleRate(sampleRate);
}

void EngineFrame::clearPreparation() noexcept
{
    latency = 0;
    tail = 0;
    subBlockSize = 0;
}

bool EngineFrame::prepare(double sampleRate, std::int32_t maxBlockSize, std::int32_t newChannelCount) noexcept
{
    clearPreparation();
    const bool supported = (newChannelCount == 1 || newChannelCount == 2) && maxBlockSize > 0 &&
                           supportsSampleRate(sampleRate);
    if (!supported)
        return false;

    const std::int32_t newSubBlockSize = std::min(maxBlockSize, maxSubBlockSamples);
    std::int32_t newLatency = 0;
    std::int32_t newTail = 0;
    try {
        if (!engine->prepare(sampleRate, newSubBlockSize))
            return false;
        newLatency = engine->latencySamples();
        newTail = engine->tailSamples();
        if (newLatency < 0 || newTail < 0)
            return false;
        const auto blockLength = static_cast<std::size_t>(newSubBlockSize);
        inputLeft.assign(blockLength, 0.0f);
        inputRight.assign(blockLength, 0.0f);
        outputLeft.assign(blockLength, 0.0f);
        outputRight.assign(blockLength, 0.0f);
        dryPairs.assign(blockLength, DryPair{0.0, 0.0});
        dryRing.assign(static_cast<std::size_t>(newLatency) + 1, DryPair{0.0, 0.0});
    } catch (...) {
        // A failed allocation or a stage refusing its set-up: the frame stays not prepared.
        return false;
    }

    latency = newLatency;
    tail = newTail;
    subBlockSize = newSubBlockSize;
    channelCount = newChannelCount;
    mixRampLength = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(mixGlideSeconds * sampleRate)));
    reset();
    return true;
}

void EngineFrame::reset() noexcept
{
    if (subBlockSize == 0)
        return;
    engine->reset();
    std::fill(dryRing.begin(), dryRing.end(), DryPair{0.0, 0.0});
    dryWrite = 0;
    mixRampRemaining = 0;
    mix = 0.0;
    mixStep = 0.0;
    mixTarget = 0.0;
    mixInitialised = false;
}

void EngineFrame::process32(const float* const* inputs, float* const* outputs, std::int32_t numSamples,
                            double amount, bool bypass) noexcept
{
    processAny(inputs, outputs, numSamples, amount, bypass);
}

void EngineFrame::process64(const double* const* inputs, double* const* outputs, std::int32_t numSamples,
                            double amount, bool bypass) noexcept
{
    processAny(inputs, outputs, numSamples, amount, bypass);
}

template <typename Sample>
void EngineFrame::processAny(const Sample* const* inputs, Sample* const* outputs, std::int32_t numSamples,
                             double amount, bool bypass) noexcept
{
    if (numSamples <= 0 || subBlockSize == 0)
        return;

    const double a = std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : 0.5;
    const double target = bypass ? 0.0 : std::min(2.0 * a, 1.0);
    if (!mixInitialised) {
        mixInitialised = true;
        mix = target;
        mixTarget = target;
    } else if (target != mixTarget) {
        // A new target restarts the glide from wherever the mix is now.
        mixTarget = target;
        mixRampRemaining = mixRampLength;
        mixStep = (target - mix) / static_cast<double>(mixRampLength);
    }
    const double engineAmount = std::max(a, 0.5);

    const Sample* inLeft = inputs != nullptr ? inputs[0] : nullptr;
    const Sample* inRight = inputs != nullptr ? (channelCount == 2 ? inputs[1] : inputs[0]) : nullptr;
    Sample* outChannels[2] = {nullptr, nullptr};
    if (outputs != nullptr)
        for (std::int32_t j = 0; j < channelCount; ++j)
            outChannels[j] = outputs[j];

    const std::size_t ringLength = dryRing.size();
    for (std::int32_t p = 0; p < numSamples;) {
        const std::int32_t n = std::min(subBlockSize, numSamples - p);

        // Sanitise: the dry path keeps full precision, the engine gets finite floats within ±1e12.
        for (std::int32_t i = 0; i < n; ++i) {
            const double left = inLeft != nullptr ? finiteOrZero(static_cast<double>(inLeft[p + i])) : 0.0;
            const double right = inRight != nullptr ? finiteOrZero(static_cast<double>(inRight[p + i])) : 0.0;
            const auto k = static_cast<std::size_t>(i);
            dryPairs[k] = DryPair{left, right};
            inputLeft[k] = static_cast<float>(std::clamp(left, -inputLimit, inputLimit));
            inputRight[k] = static_cast<float>(std::clamp(right, -inputLimit, inputLimit));
        }

        engine->process(inputLeft.data(), inputRight.data(), outputLeft.data(), outputRight.data(), n, engineAmount);

        for (std::int32_t i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            dryRing[dryWrite] = dryPairs[k];
            if (++dryWrite == ringLength)
                dryWrite = 0;
            if (mixRampRemaining > 0) {
                mix += mixStep;
                if (--mixRampRemaining == 0)
                    mix = mixTarget;
            }
            // The ring holds latency + 1 pairs, so the cell after the newest is the one written
            // exactly `latency` samples ago.
            const DryPair delayed = dryRing[dryWrite];
            const double dry[2] = {delayed.left, delayed.right};
            const float wet[2] = {outputLeft[k], outputRight[k]};
            for (std::int32_t j = 0; j < 2; ++j) {
                Sample* out = outChannels[j];
                if (out == nullptr)
                    continue;
                const double w = static_cast<double>(finiteOrZero(wet[j]));
                const double d = dry[j];
                const double y = mix == 0.0 ? d : (mix == 1.0 ? w : d + mix * (w - d));
                out[p + i] = static_cast<Sample>(y);
            }
        }
        p += n;
    }
}

} // namespace zel::dsp
