// The effect's real-time entry point: validation, the block-start snapshot, slicing at the sample
// positions of parameter changes (plugin/block_slicer.h), the engine calls, the block-end
// publication and the output silence flags. Runs on the host's audio thread: no allocation, lock,
// system call or exception; the per-call state (two queue readers, the slicer, two pointer arrays
// of two entries) lives on the stack.

#include "plugin/block_slicer.h"
#include "plugin/effect.h"
#include "plugin/parameter_ids.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zel::oneknob {
namespace {

/// The engine takes at most a stereo pair.
constexpr int32 maxChannels = 2;

/// The host's queue of one parameter in this block, as the block slicer reads it.
class HostQueueReader final : public ChangePointReader {
public:
    bool attached() const noexcept { return queue_ != nullptr; }
    void attach(IParamValueQueue* queue, int32 pointCount) noexcept
    {
        queue_ = queue;
        pointCount_ = pointCount;
    }
    ChangePointQueue points() noexcept
    {
        return queue_ != nullptr ? ChangePointQueue{this, pointCount_} : ChangePointQueue{};
    }
    bool readPoint(int32 index, int32& offset, double& value) noexcept override
    {
        return queue_->getPoint(index, offset, value) == kResultOk;
    }

private:
    IParamValueQueue* queue_ = nullptr;
    int32 pointCount_ = 0;
};

/// The audio of one block once its buses have passed the checks.
struct BlockAudio {
    AudioBusBuffers* inputs = nullptr;  ///< the input bus when it has channels, else none (silence in)
    AudioBusBuffers* outputs = nullptr; ///< the output bus when the block carries audio, else none
    bool wide = false;                  ///< 64-bit samples
};

/// Bus counts, sample size, bus arrays and channel counts (validation steps 1 to 5).
tresult checkBlockLayout(const ProcessData& data, int32 channelCount) noexcept
{
    if (data.numSamples < 0 || data.numInputs < 0 || data.numOutputs < 0)
        return kInvalidArgument;
    if (data.symbolicSampleSize != kSample32 && data.symbolicSampleSize != kSample64)
        return kInvalidArgument;
    if (data.numInputs > 1 || data.numOutputs > 1)
        return kInvalidArgument;
    if ((data.numInputs > 0 && data.inputs == nullptr) || (data.numOutputs > 0 && data.outputs == nullptr))
        return kInvalidArgument;
    const auto wrongChannels = [channelCount](const AudioBusBuffers& bus) {
        return bus.numChannels != 0 && bus.numChannels != channelCount;
    };
    if ((data.numInputs > 0 && wrongChannels(data.inputs[0])) ||
        (data.numOutputs > 0 && wrongChannels(data.outputs[0])))
        return kInvalidArgument;
    return kResultOk;
}

/// Whether the block carries audio, and its buffers when it does (validation step 6).
tresult findBlockAudio(ProcessData& data, int32 channelCount, bool prepared, BlockAudio& audio) noexcept
{
    audio.wide = data.symbolicSampleSize == kSample64;
    AudioBusBuffers* outputBus = data.numOutputs > 0 ? &data.outputs[0] : nullptr;
    if (outputBus == nullptr || data.numSamples == 0 || outputBus->numChannels != channelCount)
        return kResultOk; // parameters only
    if (!prepared)
        return kNotInitialized;
    void* const* outputChannels = audio.wide ? reinterpret_cast<void* const*>(outputBus->channelBuffers64)
                                             : reinterpret_cast<void* const*>(outputBus->channelBuffers32);
    if (outputChannels == nullptr)
        return kInvalidArgument;
    for (int32 c = 0; c < channelCount; ++c)
        if (outputChannels[c] == nullptr)
            return kInvalidArgument;
    if (data.numInputs > 0 && data.inputs[0].numChannels != 0)
        audio.inputs = &data.inputs[0];
    audio.outputs = outputBus;
    return kResultOk;
}

/// The queues of the two parameters (validation step 7): null queues and other ids are skipped;
/// a second queue for one id or a negative count refuses the block.
tresult findParameterQueues(IParameterChanges* changes, HostQueueReader& bypass, HostQueueReader& amount) noexcept
{
    if (changes == nullptr)
        return kResultOk;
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
        HostQueueReader& reader = id == bypassParamId ? bypass : amount;
        const int32 pointCount = queue->getPointCount();
        if (reader.attached() || pointCount < 0)
            return kInvalidArgument;
        reader.attach(queue, pointCount);
    }
    return kResultOk;
}

template <typename Sample>
Sample** channelArray(AudioBusBuffers& bus) noexcept;
template <>
float** channelArray<float>(AudioBusBuffers& bus) noexcept
{
    return bus.channelBuffers32;
}
template <>
double** channelArray<double>(AudioBusBuffers& bus) noexcept
{
    return bus.channelBuffers64;
}

/// One slice through the engine. An input channel that is missing or flagged silent reads as
/// silence (a null pointer to the engine).
template <typename Sample>
void processSlice(dsp::EngineFrame& engineFrame, const BlockAudio& audio, int32 channelCount,
                  const BlockSlice& slice) noexcept
{
    const Sample* in[maxChannels] = {nullptr, nullptr};
    Sample* out[maxChannels] = {nullptr, nullptr};
    Sample** inputChannels = audio.inputs != nullptr ? channelArray<Sample>(*audio.inputs) : nullptr;
    Sample** outputChannels = channelArray<Sample>(*audio.outputs);
    for (int32 c = 0; c < channelCount; ++c) {
        out[c] = outputChannels[c] + slice.startSample;
        const bool flaggedSilent = audio.inputs != nullptr && ((audio.inputs->silenceFlags >> c) & 1u) != 0;
        if (inputChannels != nullptr && inputChannels[c] != nullptr && !flaggedSilent)
            in[c] = inputChannels[c] + slice.startSample;
    }
    if constexpr (sizeof(Sample) == sizeof(float))
        engineFrame.process32(in, out, slice.lengthSamples, slice.amount, slice.bypass);
    else
        engineFrame.process64(in, out, slice.lengthSamples, slice.amount, slice.bypass);
}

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
    if (const tresult layout = checkBlockLayout(data, channelCount_); layout != kResultOk)
        return layout;
    BlockAudio audio;
    if (const tresult buffers = findBlockAudio(data, channelCount_, prepared_, audio); buffers != kResultOk)
        return buffers;
    HostQueueReader bypassQueue, amountQueue;
    if (const tresult queues = findParameterQueues(data.inputParameterChanges, bypassQueue, amountQueue);
        queues != kResultOk)
        return queues;
    BlockSlicer slicer(data.numSamples, bypassQueue.points(), amountQueue.points());

    // Block start: the values in force, from a consistent snapshot or, failing that, from the
    // values this thread used last.
    const ParameterSnapshot start = shared_.snapshot();
    const double startAmount = start.valid ? start.amount : processedAmount_;
    slicer.start(startAmount, start.valid ? start.bypassed() : processedBypass_);
    for (BlockSlice slice; slicer.nextSlice(slice);) {
        if (audio.outputs == nullptr)
            continue;
        if (audio.wide)
            processSlice<double>(engineFrame_, audio, channelCount_, slice);
        else
            processSlice<float>(engineFrame_, audio, channelCount_, slice);
    }

    // Block end: keep the values for the next block and publish what automation reached.
    processedBypass_ = slicer.bypass();
    processedAmount_ = slicer.amount();
    shared_.publish(start, startAmount, slicer.amount(), slicer.bypass(), slicer.amountChanged(),
                    slicer.bypassChanged(), amountChangeCount_, bypassChangeCount_);

    if (audio.outputs != nullptr)
        audio.outputs->silenceFlags =
            audio.wide ? silenceBits(audio.outputs->channelBuffers64, channelCount_, data.numSamples)
                       : silenceBits(audio.outputs->channelBuffers32, channelCount_, data.numSamples);
    return kResultOk;
}

} // namespace zel::oneknob
