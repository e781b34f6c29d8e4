#include "dsp/restoration_engine.h"

#include <algorithm>
#include <cmath>

namespace zel::dsp {

namespace {

constexpr std::int32_t maxSubBlockSamples = 2048;

bool isSupportedRate(double rate) noexcept
{
    return rate == 88200.0 || rate == 96000.0 || rate == 48000.0 || rate == 44100.0;
}

} // namespace

RestorationEngine::RestorationEngine() = default;
RestorationEngine::~RestorationEngine() = default;

bool RestorationEngine::prepare(double rate, std::int32_t blockSize)
{
    prepared = false;
    if (blockSize <= 0 || !isSupportedRate(rate))
        return false;
    subBlockSize = std::min(blockSize, maxSubBlockSamples);
    sampleRate = rate;
    // Until the stages are wired in: the delays they will have (10 ms plosive look-ahead and the
    // background attenuator's 13N − 1 samples).
    const std::int32_t frameSize = rate > 48000.0 ? 4096 : 2048;
    plosiveDelay = static_cast<std::int32_t>(std::lround(0.01 * rate));
    backgroundLatency = 13 * frameSize - 1;
    tail = plosiveDelay + backgroundLatency + static_cast<std::int32_t>(std::ceil(rate));
    prepared = true;
    reset();
    return true;
}

void RestorationEngine::reset() noexcept
{
    if (!prepared)
        return;
    plosiveWarmup = plosiveDelay;
    backgroundWarmup = backgroundLatency;
    amountNow = 0.5;
    amountTarget = 0.5;
    amountStep = 0.0;
    amountRampRemaining = 0;
    amountInitialised = false;
}

void RestorationEngine::process(const float* inputLeft, const float* inputRight, float* outputLeft,
                                float* outputRight, std::int32_t count, double engineAmount) noexcept
{
    (void)inputLeft;
    (void)inputRight;
    (void)engineAmount;
    if (count <= 0 || !prepared)
        return;
    std::fill(outputLeft, outputLeft + count, 0.0f);
    std::fill(outputRight, outputRight + count, 0.0f);
}

std::int32_t RestorationEngine::latencySamples() const noexcept
{
    return prepared ? plosiveDelay + backgroundLatency : 0;
}

std::int32_t RestorationEngine::tailSamples() const noexcept
{
    return prepared ? tail : 0;
}

} // namespace zel::dsp
