// The effect's real-time entry point: validation, the block-start snapshot, slicing at the sample
// positions of parameter changes, the engine calls, the block-end publication and the output
// silence flags. Runs on the host's audio thread: no allocation, lock, system call or exception;
// the per-call state (two cursors, two pointer arrays of two entries) lives on the stack.

#include "plugin/effect.h"
#include "plugin/parameter_ids.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zel::oneknob {
namespace {

/// Walks one parameter's queue in this block. A point is valid when it reads with kResultOk, its
/// offset lies in 0..numSamples and its value is finite; invalid points are skipped.
struct ChangePointCursor {
    IParamValueQueue* queue = nullptr;
    int32 nextIndex = 0;
    int32 pointCount = 0;
    int32 nextOffset = 0;
    double nextValue = 0.0;
    bool pending = false;

    void findNext(int32 numSamples) noexcept
    {
        pending = false;
        while (queue != nullptr && nextIndex < pointCount) {
            int32 offset = -1;
            ParamValue value = 0.0;
            const tresult read = queue->getPoint(nextIndex++, offset, value);
            if (read == kResultOk && offset >= 0 && offset <= numSamples && std::isfinite(value)) {
                nextOffset = offset;
                nextValue = value;
                pending = true;
                return;
            }
        }
    }
};

template <typename Sample>
Sample** channelArray(AudioBusBuffers& bus) noexcept;
template <>
float** channelArray<float>(AudioBusBuffers& bus) noexcept { return bus.channelBuffers32; }
template <>
double** channelArray<double>(AudioBusBuffers& bus) noexcept { return bus.channelBuffers64; }

/// Bit c set when every sample of output channel c equals 0.0 (a NaN is not silent).
template <typename Sample>
uint64 silenceBits(Sample* const* outputs, int32 channels, int32 numSamples) noexcept
{
    uint64 bits = 0;
    for (int32 c = 0; c < channels; ++c) {
        const Sample* samples = outputs[c];
        bool silent = true;
        for (int32 i = 0; i < numSamples && silent; ++i)
            silent = samples[i] == Sample(0);
        if (silent)
            bits |= uint64{1} << c;
    }
    return bits;
}

} // namespace

tresult PLUGIN_API Effect::process(ProcessData& data)
{
    // Validation, in order; nothing changes before every check has passed.
    if (data.numSamples < 0 || data.numInputs < 0 || data.numOutputs < 0)
        return kInvalidArgument;
    if (data.symbolicSampleSize != kSample32 && data.symbolicSampleSize != kSample64)
        return kInvalidArgument;
    if (data.numInputs > 1 || data.numOutputs > 1)
        return kInvalidArgument;
    if ((data.numInputs > 0 && data.inputs == nullptr) || (data.numOutputs > 0 && data.outputs == nullptr))
        return kInvalidArgument;
    AudioBusBuffers* inputBus = data.numInputs > 0 ? &data.inputs[0] : nullptr;
    AudioBusBuffers* outputBus = data.numOutputs > 0 ? &data.outputs[0] : nullptr;
    if (inputBus != nullptr && inputBus->numChannels != 0 && inputBus->numChannels != channelCount)
        return kInvalidArgument;
    if (outputBus != nullptr && outputBus->numChannels != 0 && outputBus->numChannels != channelCount)
        return kInvalidArgument;

    const bool wide = data.symbolicSampleSize == kSample64;
    const bool carriesAudio = outputBus != nullptr && data.numSamples > 0 && outputBus->numChannels == channelCount;
    AudioBusBuffers* inputs = nullptr;
    if (carriesAudio) {
        if (!prepared)
            return kNotInitialized;
        if (inputBus != nullptr && inputBus->numChannels != 0)
            inputs = inputBus;
        void* const* outputChannels = wide ? reinterpret_cast<void* const*>(outputBus->channelBuffers64)
                                           : reinterpret_cast<void* const*>(outputBus->channelBuffers32);
        if (outputChannels == nullptr)
            return kInvalidArgument;
        for (int32 c = 0; c < channelCount; ++c)
            if (outputChannels[c] == nullptr)
                return kInvalidArgument;
    }

    ChangePointCursor bypassCursor, amountCursor;
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 queueCount = changes->getParameterCount();
        if (queueCount < 0)
            return kInvalidArgument;
        for (int32 q = 0; q < queueCount; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr)
                continue;
            const ParamID id = queue->getParameterId();
            if (id != bypassParamId && id != amountParamId)
                continue;
            ChangePointCursor& cursor = id == bypassParamId ? bypassCursor : amountCursor;
            const int32 pointCount = queue->getPointCount();
            if (cursor.queue != nullptr || pointCount < 0)
                return kInvalidArgument;
            cursor.queue = queue;
            cursor.pointCount = pointCount;
        }
        bypassCursor.findNext(data.numSamples);
        amountCursor.findNext(data.numSamples);
    }

    // Block start: the values in force, from a consistent snapshot or, failing that, from the
    // values this thread used last.
    const ParameterSnapshot start = shared.snapshot();
    bool bypass = start.valid ? start.bypassed() : processedBypass;
    double amountNow = start.valid ? start.amount : processedAmount;
    const double startAmount = amountNow;
    bool amountChanged = false;
    bool bypassChanged = false;

    const int32 numSamples = data.numSamples;
    int32 position = 0;
    for (;;) {
        // At one position bypass points are taken before amount points; a point behind the
        // position (unordered points) takes effect here.
        while (bypassCursor.pending && bypassCursor.nextOffset <= position) {
            const bool on = bypassCursor.nextValue >= 0.5;
            bypassChanged = bypassChanged || on != bypass;
            bypass = on;
            bypassCursor.findNext(numSamples);
        }
        while (amountCursor.pending && amountCursor.nextOffset <= position) {
            const double value = std::clamp(amountCursor.nextValue, 0.0, 1.0);
            amountChanged = amountChanged || !(value == amountNow);
            amountNow = value;
            amountCursor.findNext(numSamples);
        }
        if (position == numSamples)
            break;
        int32 end = numSamples;
        if (bypassCursor.pending)
            end = std::min(end, bypassCursor.nextOffset);
        if (amountCursor.pending)
            end = std::min(end, amountCursor.nextOffset);
        if (carriesAudio) {
            const int32 length = end - position;
            auto runSlice = [&](auto* sampleTag) noexcept {
                using Sample = std::remove_pointer_t<decltype(sampleTag)>;
                const Sample* in[2] = {nullptr, nullptr};
                Sample* out[2] = {nullptr, nullptr};
                Sample** inputChannels = inputs != nullptr ? channelArray<Sample>(*inputs) : nullptr;
                Sample** outputChannels = channelArray<Sample>(*outputBus);
                for (int32 c = 0; c < channelCount; ++c) {
                    out[c] = outputChannels[c] + position;
                    const bool flaggedSilent = inputs != nullptr && ((inputs->silenceFlags >> c) & 1u) != 0;
                    if (inputChannels != nullptr && inputChannels[c] != nullptr && !flaggedSilent)
                        in[c] = inputChannels[c] + position;
                }
                if constexpr (sizeof(Sample) == sizeof(float))
                    engineFrame.process32(in, out, length, amountNow, bypass);
                else
                    engineFrame.process64(in, out, length, amountNow, bypass);
            };
            if (wide)
                runSlice(static_cast<double*>(nullptr));
            else
                runSlice(static_cast<float*>(nullptr));
        }
        position = end;
    }

    // Block end: keep the values for the next block and publish what automation reached.
    processedBypass = bypass;
    processedAmount = amountNow;
    shared.publish(start, startAmount, amountNow, bypass, amountChanged, bypassChanged, amountChangeCount,
                   bypassChangeCount);

    if (carriesAudio)
        outputBus->silenceFlags = wide ? silenceBits(outputBus->channelBuffers64, channelCount, numSamples)
                                       : silenceBits(outputBus->channelBuffers32, channelCount, numSamples);
    return kResultOk;
}

} // namespace zel::oneknob
