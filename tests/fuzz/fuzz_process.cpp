// libFuzzer target: `process` with any ProcessData a host could hand over: sample counts, sample
// sizes, bus counts and channel counts, null arrays and null channels, silence flags, in-place and
// shared buffers, parameter-change lists and queues with any points (offsets, values, counts that
// lie, reads that fail). Buffers are exactly as long as the block, so AddressSanitizer sees any
// access outside it. After every call:
//   - the result is kResultOk, kInvalidArgument or kNotInitialized;
//   - a refused call wrote no output and changed no shared value;
//   - an accepted audio block wrote every output sample, finite, left out-of-place inputs alone,
//     and set exactly the silence bits of the channels whose output is all 0.0;
//   - amount and bypass stay a normalised amount and a bit.
//
// Input, read from the front (an exhausted input reads as zeros):
//   byte      effect: 0 mono, 1 stereo, 2 stereo never set up (prepared effects are kept between
//             inputs; each input finds the values at their defaults and the engine freshly reset)
//   per block (at most 4 blocks, at most 4096 samples in all):
//   byte      bits 0-1 sample size (0 32-bit, 1 64-bit, 2 any 32-bit value that follows, 3 32-bit);
//             bit 2 null input array; bit 3 null output array; bit 4 parameter changes;
//             bit 5 in place (outputs are the inputs); bit 6 both output channels share a buffer
//   int16     sample count (a count above what is left of the budget is taken modulo 257)
//   byte, byte  input and output bus counts: value % 4 − 1
//   byte, byte  input and output channel counts: below 192 the effect's count, else value % 5 − 1
//   byte      null channel pointers: bits 0-1 inputs, bits 2-3 outputs; bit 4 null input channel
//             array, bit 5 null output channel array
//   byte      input silence flags (bit 7 set: eight more bytes, the whole 64-bit word)
//   byte      input content: 0 zeros, 1 noise, 2 specials (NaN, ±inf, subnormal, huge, −0), 3 nine
//             raw doubles that follow, repeated
//   if parameter changes:
//     byte    queue count % 4; bit 7: the list reports (next byte % 8) − 2 queues instead
//     per queue: byte: bit 0 null; bits 1-2 id (0 bypass, 1 amount, 2 any 32-bit value that
//             follows, 3 amount); bit 3 reads fail; bit 4 the queue reports (next byte % 12) − 2
//             points; bits 5-7 point count; per point: int32 offset (bit 31 of the raw value
//             clear: taken modulo count + 2), value (byte: below 200 byte/199, else 8 bytes raw)

#include "fuzz_support.h"

#include "plugin/effect.h"
#include "tests/plugin/host_doubles.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using zel::fuzz::require;
using zel::oneknob::testing::Changes;
using zel::oneknob::testing::Queue;

struct Instance {
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    zel::oneknob::Effect* effect = nullptr;
    int channels = 2;
    bool prepared = false;
    bool engineRan = false; ///< an accepted audio block went through the engine since its last reset
};

Instance makeInstance(int channels, bool prepare)
{
    Instance s;
    FUnknown* created = zel::oneknob::Effect::create(nullptr);
    require(created != nullptr);
    s.component = static_cast<IComponent*>(created);
    s.effect = static_cast<zel::oneknob::Effect*>(s.component);
    s.processor = static_cast<IAudioProcessor*>(s.effect);
    s.controller = static_cast<IEditController*>(s.effect);
    s.channels = channels;
    s.prepared = prepare;
    require(s.component->initialize(nullptr) == kResultOk);
    if (channels == 1) {
        SpeakerArrangement mono = SpeakerArr::kMono;
        require(s.processor->setBusArrangements(&mono, 1, &mono, 1) == kResultOk);
    }
    if (prepare) {
        ProcessSetup setup{kRealtime, kSample32, 4096, 48000.0};
        require(s.processor->setupProcessing(setup) == kResultOk);
        require(s.component->setActive(true) == kResultOk);
    }
    return s;
}

/// Sample buffers of one width: exactly `samples` long, one per channel.
template <typename Sample>
struct Buffers {
    std::vector<std::unique_ptr<Sample[]>> storage;
    std::array<Sample*, 4> pointers{};

    Buffers(int channels, int samples)
    {
        for (int c = 0; c < channels; ++c) {
            storage.emplace_back(new Sample[static_cast<std::size_t>(std::max(samples, 0))]);
            pointers[static_cast<std::size_t>(c)] = storage.back().get();
        }
    }
};

std::uint64_t noiseState = 1;
double noise()
{
    noiseState ^= noiseState >> 12;
    noiseState ^= noiseState << 25;
    noiseState ^= noiseState >> 27;
    return static_cast<double>((noiseState * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-52 - 1.0;
}

template <typename Sample>
void fill(Buffers<Sample>& b, int channels, int samples, std::uint8_t content, zel::fuzz::FuzzInput& input)
{
    std::array<double, 9> pattern = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     1e-310,
                                     1e-40,
                                     3e38,
                                     -1e300,
                                     -0.0,
                                     1.0};
    if (content % 4 == 3) // raw: a repeated pattern of doubles from the input
        for (double& x : pattern)
            x = input.anyDouble();
    noiseState = 0x9E3779B97F4A7C15ull ^ content;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i) {
            double x = 0.0;
            if (content % 4 == 1)
                x = 0.5 * noise();
            else if (content % 4 >= 2)
                x = pattern[static_cast<std::size_t>(i + 3 * c) % pattern.size()];
            b.pointers[static_cast<std::size_t>(c)][i] = static_cast<Sample>(x);
        }
}

/// One process call of sample type `Sample`, built from the input, and the checks after it.
template <typename Sample>
void runBlock(Instance& s, zel::fuzz::FuzzInput& input, std::uint8_t shape, int32 sampleSize, int& budget)
{
    // Most blocks short (an engine sample costs far more than a validation step), a few long.
    int32 numSamples = static_cast<std::int16_t>(input.u16());
    if (numSamples > budget)
        numSamples = std::min(numSamples % 257, budget);
    if (numSamples > 0)
        budget -= numSamples;
    const int32 numInputs = input.byte() % 4 - 1;
    const int32 numOutputs = input.byte() % 4 - 1;
    auto channelCount = [&](std::uint8_t b) { return b < 192 ? s.channels : b % 5 - 1; };
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = channelCount(input.byte());
    outBus.numChannels = channelCount(input.byte());
    const std::uint8_t nulls = input.byte();
    const std::uint8_t silence = input.byte();
    inBus.silenceFlags = (silence & 0x80u) != 0 ? input.u64() : silence;
    outBus.silenceFlags = 0xA5A5A5A5u;
    const std::uint8_t content = input.byte();

    // Buffers for up to 4 channels, whatever the buses claim; a bus never points at more than it has.
    const int allocated = 4;
    Buffers<Sample> in(allocated, numSamples), out(allocated, numSamples);
    fill(in, allocated, numSamples, content, input);
    const Sample sentinel = std::numeric_limits<Sample>::quiet_NaN();
    for (int c = 0; c < allocated; ++c)
        std::fill_n(out.pointers[static_cast<std::size_t>(c)], std::max(numSamples, 0), sentinel);
    const bool inPlace = (shape & 0x20u) != 0;
    const bool shared = (shape & 0x40u) != 0;
    std::array<Sample*, 4> inChannels = in.pointers, outChannels = inPlace ? in.pointers : out.pointers;
    if (shared)
        outChannels[1] = outChannels[0];
    for (int c = 0; c < 2; ++c) {
        if ((nulls >> c) & 1u)
            inChannels[static_cast<std::size_t>(c)] = nullptr;
        if ((nulls >> (2 + c)) & 1u)
            outChannels[static_cast<std::size_t>(c)] = nullptr;
    }
    Sample** inArray = (nulls & 0x10u) != 0 ? nullptr : inChannels.data();
    Sample** outArray = (nulls & 0x20u) != 0 ? nullptr : outChannels.data();
    if constexpr (sizeof(Sample) == sizeof(float)) {
        inBus.channelBuffers32 = inArray;
        outBus.channelBuffers32 = outArray;
    } else {
        inBus.channelBuffers64 = inArray;
        outBus.channelBuffers64 = outArray;
    }

    Changes changes;
    std::array<Queue, 3> queues{Queue(1, {}), Queue(1, {}), Queue(1, {})};
    if ((shape & 0x10u) != 0) {
        const std::uint8_t listShape = input.byte();
        const int queueCount = listShape % 4;
        for (int q = 0; q < queueCount; ++q) {
            Queue& queue = queues[static_cast<std::size_t>(std::min(q, 2))];
            const std::uint8_t queueShape = input.byte();
            const int idChoice = (queueShape >> 1) & 3;
            queue.id = idChoice == 0 ? 0 : idChoice == 2 ? input.u32() : 1;
            queue.failReads = (queueShape & 0x08u) != 0;
            const int pointCount = queueShape >> 5;
            queue.points.clear();
            for (int p = 0; p < pointCount; ++p) {
                const std::uint32_t rawOffset = input.u32();
                const auto offset =
                    (rawOffset & 0x80000000u) != 0
                        ? static_cast<int32>(rawOffset)
                        : static_cast<int32>(rawOffset % static_cast<std::uint32_t>(std::max(numSamples, 0) + 2));
                const std::uint8_t v = input.byte();
                const double value = v < 200 ? v / 199.0 : input.anyDouble();
                queue.points.push_back({offset, value});
            }
            queue.count = (queueShape & 0x10u) != 0 ? input.byte() % 12 - 2 : pointCount;
            changes.queues.push_back((queueShape & 1u) != 0 || q > 2 ? nullptr : &queue);
        }
        changes.count = (listShape & 0x80u) != 0 ? input.byte() % 8 - 2 : static_cast<int32>(changes.queues.size());
    }

    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = sampleSize;
    data.numSamples = numSamples;
    data.numInputs = numInputs;
    data.numOutputs = numOutputs;
    data.inputs = (shape & 0x04u) != 0 ? nullptr : &inBus;
    data.outputs = (shape & 0x08u) != 0 ? nullptr : &outBus;
    data.inputParameterChanges = (shape & 0x10u) != 0 ? &changes : nullptr;

    // What the call may not touch when it refuses, or (out of place) ever.
    std::vector<std::vector<Sample>> inputBefore, outputBefore;
    for (int c = 0; c < allocated; ++c) {
        const Sample* i = in.pointers[static_cast<std::size_t>(c)];
        const Sample* o = out.pointers[static_cast<std::size_t>(c)];
        inputBefore.emplace_back(i, i + std::max(numSamples, 0));
        outputBefore.emplace_back(o, o + std::max(numSamples, 0));
    }
    const auto sharedBefore = s.effect->parameterSnapshot();

    const tresult result = s.processor->process(data);
    require(result == kResultOk || result == kInvalidArgument || result == kNotInitialized);

    auto sameAsBefore = [&](const Buffers<Sample>& b, const std::vector<std::vector<Sample>>& before) {
        for (int c = 0; c < allocated; ++c)
            if (numSamples > 0 &&
                std::memcmp(b.pointers[static_cast<std::size_t>(c)], before[static_cast<std::size_t>(c)].data(),
                            static_cast<std::size_t>(numSamples) * sizeof(Sample)) != 0)
                return false;
        return true;
    };
    const double amount = s.controller->getParamNormalized(1);
    const double bypass = s.controller->getParamNormalized(0);
    require(amount >= 0.0 && amount <= 1.0);
    require(bypass == 0.0 || bypass == 1.0);

    if (result != kResultOk) {
        require(sameAsBefore(in, inputBefore) && sameAsBefore(out, outputBefore));
        const auto sharedAfter = s.effect->parameterSnapshot();
        require(sharedAfter.bypassWord == sharedBefore.bypassWord && sharedAfter.amount == sharedBefore.amount);
        require(outBus.silenceFlags == 0xA5A5A5A5u);
        return;
    }
    const bool audio = data.outputs != nullptr && numOutputs == 1 && numSamples > 0 && outBus.numChannels == s.channels;
    if (!audio) {
        require(outBus.silenceFlags == 0xA5A5A5A5u);
        require(sameAsBefore(in, inputBefore) && sameAsBefore(out, outputBefore));
        return;
    }
    require(s.prepared);
    s.engineRan = true;
    std::uint64_t silent = 0;
    for (int c = 0; c < s.channels; ++c) {
        const Sample* o = outChannels[static_cast<std::size_t>(c)];
        require(o != nullptr);
        bool allZero = true;
        for (int i = 0; i < numSamples; ++i) {
            require(std::isfinite(o[i]));
            allZero = allZero && o[i] == Sample(0);
        }
        if (allZero)
            silent |= std::uint64_t{1} << c;
    }
    require(outBus.silenceFlags == silent);
    if (!inPlace)
        require(sameAsBefore(in, inputBefore));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Instance instances[3] = {makeInstance(1, true), makeInstance(2, true), makeInstance(2, false)};
    zel::fuzz::FuzzInput input(data, size);
    Instance& s = instances[input.byte() % 3];
    // Each input starts from the same state: default values, engine reset (only when an earlier
    // input ran it: a reset costs far more than most inputs).
    s.controller->setParamNormalized(1, 0.5);
    s.controller->setParamNormalized(0, 0.0);
    if (s.engineRan) {
        s.processor->setProcessing(false);
        s.processor->setProcessing(true);
        s.engineRan = false;
    }
    int budget = 4096;
    for (int block = 0; block < 4 && !input.empty(); ++block) {
        const std::uint8_t shape = input.byte();
        int32 sampleSize = shape & 3;
        if (sampleSize == 2)
            sampleSize = static_cast<int32>(input.u32());
        else if (sampleSize == 3)
            sampleSize = kSample32;
        // The buffers match the width the block claims (a host's word on its own buffers is trusted).
        if (sampleSize == kSample64)
            runBlock<double>(s, input, shape, sampleSize, budget);
        else
            runBlock<float>(s, input, shape, sampleSize, budget);
    }
    return 0;
}
