/*
 * Plays the host's side of audio processing and checks the plug-in's behaviour on each block.
 * Driver::start() brings the plug-in to the processing state; run() cuts a signal into blocks for
 * block(), which turns parameter lanes into change queues and calls processBlock() for the sample
 * size in use. That lays out guarded buffers, goes through rawProcess() for the call itself, then
 * inspects memory, samples and silence flags. Accepted blocks append to the driver's output and
 * advance its clock `now`, so later blocks depend on earlier ones. The functions at the end make
 * test signals and compare outputs.
 */
#include "processing.h"

#include "module.h"
#include "tripwire.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <xmmintrin.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zel::conformance {

// The count given here may differ from the points held, while getPoint() goes by the real ones.
// With 3 points and a reported count of 10, reading index 3 returns kResultFalse.
int32 PLUGIN_API ParamQueue::getPointCount()
{
    return misreportCount ? reportedCount : static_cast<int32>(points.size());
}

tresult PLUGIN_API ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    // A failed read leaves sampleOffset and value untouched, so the caller must look at the result
    // before using them.
    if (failReads || index < 0 || static_cast<std::size_t>(index) >= points.size())
        return kResultFalse;
    sampleOffset = points[static_cast<std::size_t>(index)].offset;
    value = points[static_cast<std::size_t>(index)].value;
    return kResultOk;
}

// Appends in call order, without sorting by offset or merging points at the same offset; `index`
// is the new point's place in the list.
tresult PLUGIN_API ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    points.push_back({sampleOffset, value});
    index = static_cast<int32>(points.size() - 1);
    return kResultOk;
}

tresult PLUGIN_API ParamQueue::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, IParamValueQueue::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        // The caller receives a reference of its own and has to release it; on a refused interface
        // the pointer is nulled and no reference is taken.
        addRef();
        *obj = static_cast<IParamValueQueue*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// The list owns one reference to each queue in it. Null entries are allowed, and
// getParameterData() hands them out as they are.
ParamChanges::~ParamChanges()
{
    for (ParamQueue* q : queues)
        if (q != nullptr)
            q->release();
}

int32 PLUGIN_API ParamChanges::getParameterCount()
{
    // -1 stands for "report the real size"; another value, negative ones included, is reported as
    // it is, whatever the list holds.
    return reportedCount != -1 ? reportedCount : static_cast<int32>(queues.size());
}

IParamValueQueue* PLUGIN_API ParamChanges::getParameterData(int32 index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= queues.size())
        return nullptr;
    // A borrowed pointer: no reference is added, so it is good only as long as this object keeps
    // the queue.
    return queues[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParamChanges::addParameterData(const ParamID& id, int32& index)
{
    // A second call with the same id adds a second queue and does not return the first.
    queues.push_back(new ParamQueue(id, {}));
    index = static_cast<int32>(queues.size() - 1);
    return queues.back();
}

tresult PLUGIN_API ParamChanges::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, IParameterChanges::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IParameterChanges*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

namespace {

/// Samples after each block's end in which a write past the block shows itself.
constexpr std::size_t guardSamples = 64;
// Quiet NaNs with payloads no arithmetic produces: the payload marks an output sample the plug-in
// has not written yet, the sentinel marks the guard zones.
constexpr std::uint32_t floatPayload = 0x7FC0BEEFu;
constexpr std::uint32_t floatSentinel = 0x7FC0CAFEu;
constexpr std::uint64_t doublePayload = 0x7FF80000DEADBEEFull;
constexpr std::uint64_t doubleSentinel = 0x7FF80000CAFEF00Dull;

// Copies the bit pattern instead of converting the number, which is the only way to get a NaN with
// a chosen payload. For float the value is first narrowed to 32 bits, so the right four bytes are
// copied.
template <typename Sample>
Sample fromBits(std::uint64_t bits)
{
    Sample s;
    if constexpr (sizeof(Sample) == 4) {
        const auto b = static_cast<std::uint32_t>(bits);
        std::memcpy(&s, &b, 4);
    } else {
        std::memcpy(&s, &bits, 8);
    }
    return s;
}

template <typename Sample>
Sample payload()
{
    return fromBits<Sample>(sizeof(Sample) == 4 ? floatPayload : doublePayload);
}

template <typename Sample>
Sample sentinel()
{
    return fromBits<Sample>(sizeof(Sample) == 4 ? floatSentinel : doubleSentinel);
}

// Compares bytes because a NaN is unequal to everything, itself included: `s == p` would be false
// even for an untouched sample.
template <typename Sample>
bool isPayload(Sample s)
{
    const Sample p = payload<Sample>();
    return std::memcmp(&s, &p, sizeof s) == 0;
}

template <typename Sample>
bool isSentinel(Sample s)
{
    const Sample p = sentinel<Sample>();
    return std::memcmp(&s, &p, sizeof s) == 0;
}

// Successive blocks start with a different value in the flags, so a plug-in that leaves them alone
// is found out. With two channels the right answer lies between 0 and 3, which all ones and 0x5
// can never match; 0 matches only when no channel is silent.
const uint64 silencePresets[3] = {~uint64{0}, 0, 0x5}; // all ones, zero, a pattern
/// The MXCSR bits that set the floating-point environment (flush-to-zero, denormals-are-zero,
/// rounding, exception masks); the low six are sticky exception flags any arithmetic may raise.
constexpr unsigned int mxcsrControlBits = 0xFFC0u;

const char* placementName(Placement placement)
{
    switch (placement) {
    case Placement::outOfPlace:
        return "out of place";
    case Placement::inPlace:
        return "in place";
    case Placement::crossed:
        return "crossed";
    case Placement::sharedOutput:
        return "shared output";
    }
    return "?";
}

/// One block's channel buffers, each the block followed by a guard zone: inputs from the signal
/// (silence past its end), outputs prefilled with the payload, guards with the sentinel, and the
/// channel pointers arranged as `placement` says.
template <typename Sample>
struct BlockBuffers {
    // Needs a signal with at least one channel and a channelCount of 1 or 2, the size of the
    // pointer arrays. A mono signal feeds both channels through the modulo. A negative n counts as
    // 0, and even then the guard zone gives the plug-in non-null pointers.
    BlockBuffers(const Signal& input, std::size_t inputAt, int32 channelCount, int32 n, Placement placement)
        : channels(channelCount), samples(static_cast<std::size_t>(std::max(n, 0))), length(samples + guardSamples),
          in(static_cast<std::size_t>(channels), std::vector<Sample>(length, sentinel<Sample>())),
          out(static_cast<std::size_t>(channels), std::vector<Sample>(length, sentinel<Sample>()))
    {
        for (int32 c = 0; c < channels; ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const auto& source = input[ci % input.size()];
            for (std::size_t i = 0; i < samples; ++i) {
                const std::size_t at = inputAt + i;
                in[ci][i] = at < source.size() ? static_cast<Sample>(source[at]) : Sample(0);
                out[ci][i] = payload<Sample>();
            }
        }
        // Taken before the call, as the reference for finding changed inputs.
        inputCopy = in;
        for (int32 c = 0; c < channels; ++c) {
            inPointers[c] = in[static_cast<std::size_t>(c)].data();
            outPointers[c] = out[static_cast<std::size_t>(c)].data();
        }
        // Crossing needs two channels, so with one it becomes in place. In both cases the plug-in
        // writes into `in`, and `out` keeps its payload.
        if (placement == Placement::inPlace || (placement == Placement::crossed && channels == 1)) {
            for (int32 c = 0; c < channels; ++c)
                outPointers[c] = inPointers[c];
        } else if (placement == Placement::crossed) {
            outPointers[0] = inPointers[1];
            outPointers[1] = inPointers[0];
        } else if (placement == Placement::sharedOutput) {
            // With two channels both outputs point at out[0]; with one, 1 % 1 is 0 and nothing
            // changes.
            outPointers[1 % channels] = outPointers[0];
        }
    }

    // The constructor computes `length` from `samples`, and the vectors from `channels` and
    // `length`. Members are initialized in the order declared here, so these must stay ahead of
    // the vectors.
    int32 channels;
    std::size_t samples; ///< the block's length
    std::size_t length;  ///< with the guard zone
    std::vector<std::vector<Sample>> in;
    std::vector<std::vector<Sample>> out;
    std::vector<std::vector<Sample>> inputCopy;
    Sample* inPointers[2] = {nullptr, nullptr};
    Sample* outPointers[2] = {nullptr, nullptr};
};

/// Nothing written beyond the block; out of place, the inputs unchanged. False at the first fault.
template <typename Sample>
bool checkGuardsAndInputs(Check& check, const BlockBuffers<Sample>& b, Placement placement)
{
    const char* where = placementName(placement);
    bool ok = true;
    for (int32 c = 0; c < b.channels && ok; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        // A block of 32 samples has its guard at indices 32 to 95. Both vectors are looked at
        // under every placement, since outputs may lie in either.
        for (std::size_t i = b.samples; i < b.length && ok; ++i) {
            ok = ok && check.expect(isSentinel(b.out[ci][i]) && isSentinel(b.in[ci][i]),
                                    describe("write beyond the block (", where, ", channel ", c, ", sample ", i, ")"),
                                    __LINE__);
        }
        // Under the other placements the outputs may overwrite the inputs, or are not the layout
        // this comparison is meant for.
        if (placement == Placement::outOfPlace) {
            for (std::size_t i = 0; i < b.samples && ok; ++i)
                ok = check.expect(std::memcmp(&b.in[ci][i], &b.inputCopy[ci][i], sizeof(Sample)) == 0,
                                  describe("input changed (channel ", c, ", sample ", i, ")"), __LINE__);
        }
    }
    return ok;
}

/// A refused block wrote no output (out of place) and left the silence flags as they were.
template <typename Sample>
void checkRefusedBlock(Check& check, const BlockBuffers<Sample>& b, Placement placement, uint64 silenceFlags,
                       uint64 preset, bool ok)
{
    for (int32 c = 0; c < b.channels && ok; ++c)
        for (std::size_t i = 0; i < b.samples && ok && placement == Placement::outOfPlace; ++i)
            ok = check.expect(isPayload(b.out[static_cast<std::size_t>(c)][i]),
                              describe("a refused block wrote output"), __LINE__);
    // Runs even when an earlier fault has ended the sample checks, as the flags don't depend on
    // the buffers.
    check.expect(silenceFlags == preset, "a refused block changed the silence flags", __LINE__);
}

/// Every output sample written (out of place), finite and, in 32 bits, not subnormal; stops at the
/// first fault. Returns the bits of the channels whose samples (as far as checked) are all 0.0.
template <typename Sample>
uint64 checkOutputs(Check& check, const BlockBuffers<Sample>& b, Placement placement, bool checkSubnormals, bool ok)
{
    // Bit c stands for channel c: if only the second of two channels is silent, the result is 2.
    // Negative zero compares equal to 0 and counts as silent.
    uint64 silentBits = 0;
    for (int32 c = 0; c < b.channels; ++c) {
        const Sample* o = b.outPointers[c];
        bool silent = true;
        for (std::size_t i = 0; i < b.samples && ok; ++i) {
            // The payload is itself a NaN, so it is tested first; otherwise an unwritten sample
            // would be reported as non-finite. In place, an unwritten sample still holds the input
            // and can't be told from a written one.
            const Sample s = o[i];
            if (placement == Placement::outOfPlace && isPayload(s))
                ok = check.expect(false, describe("output not written (channel ", c, ", sample ", i, ")"), __LINE__);
            else if (!std::isfinite(s))
                ok = check.expect(false, describe("non-finite output (channel ", c, ", sample ", i, ")"), __LINE__);
            else if (checkSubnormals && sizeof(Sample) == 4 && std::fpclassify(s) == FP_SUBNORMAL)
                ok =
                    check.expect(false, describe("subnormal float output (channel ", c, ", sample ", i, ")"), __LINE__);
            silent = silent && s == Sample(0);
        }
        if (silent)
            silentBits |= uint64{1} << c;
    }
    return silentBits;
}

/// One process call on fresh buffers with every check of the checker; the output is appended to
/// the driver's.
template <typename Sample>
tresult processBlock(Driver& d, Check& check, const Signal& input, std::size_t inputAt, int32 n,
                     IParameterChanges* changes, Placement placement, tresult expected)
{
    BlockBuffers<Sample> b(input, inputAt, d.setup.channels, n, placement);
    AudioBusBuffers inBus{};
    inBus.numChannels = b.channels;
    // The mask goes to the plug-in as set, without being compared with the samples; whoever sets a
    // bit must supply matching input.
    inBus.silenceFlags = d.inputSilenceMask;
    AudioBusBuffers outBus{};
    outBus.numChannels = b.channels;
    const uint64 preset = silencePresets[d.presetIndex++ % 3];
    outBus.silenceFlags = preset;
    if constexpr (sizeof(Sample) == 4) {
        inBus.channelBuffers32 = b.inPointers;
        outBus.channelBuffers32 = b.outPointers;
    } else {
        inBus.channelBuffers64 = b.inPointers;
        outBus.channelBuffers64 = b.outPointers;
    }
    ProcessData data{};
    data.processMode = d.setup.processMode;
    data.symbolicSampleSize = d.setup.sampleSize;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;

    const tresult result = d.rawProcess(data, expected, "block");
    const bool ok = checkGuardsAndInputs(check, b, placement);
    // A refused block adds no output and leaves `now` where it was, so the next block covers the
    // same stretch of time and gets the same parameter points again.
    if (expected != kResultOk) {
        checkRefusedBlock(check, b, placement, outBus.silenceFlags, preset, ok);
        return result;
    }
    // An empty block has no samples to judge, so its silence flags are not checked either.
    if (n > 0) {
        const uint64 silentBits = checkOutputs(check, b, placement, d.checkSubnormals, ok);
        if (placement != Placement::sharedOutput)
            check.expect(outBus.silenceFlags == silentBits,
                         describe("silence flags ", outBus.silenceFlags, " but the output says ", silentBits),
                         __LINE__);
        // Reads through outPointers, so the channels come out in the plug-in's order under any
        // placement: crossed, channel 0 is found in in[1]. Widening float to double is exact, so
        // outputs can still be compared bit for bit.
        for (int32 c = 0; c < b.channels; ++c) {
            auto& target = d.output[static_cast<std::size_t>(c)];
            for (std::size_t i = 0; i < b.samples; ++i)
                target.push_back(static_cast<double>(b.outPointers[c][i]));
        }
    }
    d.now += n;
    return result;
}

} // namespace

Driver::Driver(Check& owner, Setup s) : setup(s), check_(owner)
{
    // One empty list per channel must exist before the first block, because processBlock() indexes
    // into it.
    output.assign(static_cast<std::size_t>(setup.channels), {});
}

Driver::~Driver() { stop(); }

// Follows the order VST 3 asks for: arrangement and setup while the component is inactive, then
// activation, then processing. Only a mono setup asks for an arrangement; otherwise the plug-in's
// default stays. A false return means that no blocks should be sent.
bool Driver::start()
{
    std::string error;
    if (!check_.expect(fx.createInitialized(check_.module().factory(), error), error, __LINE__))
        return false;
    if (setup.channels == 1) {
        SpeakerArrangement mono = SpeakerArr::kMono;
        if (!check_.expect(fx.processor->setBusArrangements(&mono, 1, &mono, 1) == kResultTrue, "mono arrangement",
                           __LINE__))
            return false;
    }
    ProcessSetup ps{setup.processMode, setup.sampleSize, setup.maxBlockSamples, setup.sampleRateHz};
    if (!check_.expect(fx.processor->setupProcessing(ps) == kResultOk,
                       describe("setupProcessing at ", setup.sampleRateHz), __LINE__))
        return false;
    fx.component->activateBus(kAudio, kInput, 0, true);
    fx.component->activateBus(kAudio, kOutput, 0, true);
    if (!check_.expect(fx.component->setActive(true) == kResultOk, "setActive(true)", __LINE__))
        return false;
    // Only the plug-in's call lies between arm() and disarm(), so building the messages below is
    // not counted.
    tripwire::arm();
    const tresult processing = fx.processor->setProcessing(true);
    const std::uint64_t events = tripwire::disarm();
    check_.expect(events == 0, describe("setProcessing(true) tripped: ", tripwire::lastEvents()), __LINE__);
    return check_.expect(processing == kResultOk, "setProcessing(true)", __LINE__);
}

void Driver::stop()
{
    // Also reached from the destructor after a start() that failed early, when there may be no
    // processor to call.
    if (fx.processor == nullptr || !fx.initialized)
        return;
    fx.processor->setProcessing(false);
    fx.component->setActive(false);
}

// The one place where process() is called. The tripwire is disarmed and the control register read
// right after it, before the checks run code of their own. A raised exception flag in the low six
// bits passes; a changed rounding mode or flush-to-zero bit fails.
tresult Driver::rawProcess(ProcessData& data, tresult expected, const char* what)
{
    const unsigned int csrBefore = _mm_getcsr();
    tripwire::arm();
    const tresult result = fx.processor->process(data);
    const std::uint64_t events = tripwire::disarm();
    const unsigned int csrAfter = _mm_getcsr();
    check_.expect(result == expected, describe(what, ": result ", result, ", expected ", expected), __LINE__);
    check_.expect(events == 0,
                  describe(what, ": real-time tripwire: ", events, " events (", tripwire::lastEvents(), ")"), __LINE__);
    check_.expect((csrBefore & mxcsrControlBits) == (csrAfter & mxcsrControlBits),
                  describe(what, ": floating-point control word changed"), __LINE__);
    return result;
}

// `inputAt` selects the samples, while lane times are measured against `now`; the two need not be
// equal. When extraChanges is set it replaces the lanes altogether.
tresult Driver::block(const Signal& input, std::size_t inputAt, int32 n, const std::vector<Lane>& lanes,
                      Placement placement, tresult expected)
{
    ParamChanges* changes = nullptr;
    if (extraChanges == nullptr && !lanes.empty() && n > 0) {
        changes = new ParamChanges();
        for (const Lane& lane : lanes) {
            std::vector<Point> points;
            // The range is half open, so a point on a block border is delivered once. With now =
            // 512 and n = 256, time 600 becomes offset 88, while 768 waits for the next block and
            // becomes offset 0 there.
            for (const auto& [time, value] : lane.points)
                if (time >= now && time < now + n)
                    points.push_back({static_cast<int32>(time - now), value});
            if (!points.empty())
                changes->add(new ParamQueue(lane.id, std::move(points)));
        }
    }
    IParameterChanges* used = extraChanges != nullptr ? extraChanges : changes;
    const tresult result = setup.sampleSize == kSample64
                               ? processBlock<double>(*this, check_, input, inputAt, n, used, placement, expected)
                               : processBlock<float>(*this, check_, input, inputAt, n, used, placement, expected);
    // Drops the reference held since creation; extraChanges belongs to whoever set it and is not
    // released.
    if (changes != nullptr)
        changes->release();
    return result;
}

// Repeats `sizes` until the input is used up and trims the last block: 1000 samples with {256}
// give 256, 256, 256 and 232. `sizes` needs at least one positive entry and no negative ones, or
// the position would not advance properly. A failed check ends the run, leaving the output shorter
// than the input.
void Driver::run(const Signal& input, const std::vector<int32>& sizes, const std::vector<Lane>& lanes,
                 Placement placement)
{
    const std::size_t total = input.empty() ? 0 : input[0].size();
    std::size_t at = 0;
    for (std::size_t k = 0; at < total && !check_.failed(); ++k) {
        const int32 n = std::min<int32>(sizes[k % sizes.size()], static_cast<int32>(total - at));
        block(input, at, n, lanes, placement);
        at += static_cast<std::size_t>(n);
    }
}

// The same arguments give the same signal, and a longer one with the same seed starts with the
// same samples, since values are drawn across the channels sample by sample. Rounding to float
// gives 32-bit and 64-bit runs exactly the same input.
Signal noise(int channels, std::size_t length, std::uint32_t seed, double scale)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Signal s(static_cast<std::size_t>(channels), std::vector<double>(length));
    for (std::size_t i = 0; i < length; ++i)
        for (auto& channel : s)
            channel[i] = static_cast<double>(static_cast<float>(scale * uniform(random)));
    return s;
}

Signal silence(int channels, std::size_t length)
{
    return Signal(static_cast<std::size_t>(channels), std::vector<double>(length, 0.0));
}

// SIZE_MAX as the length means "to the end", and channels of different length then give infinity.
// With a window, from = 100 and length = 50 compare samples 100 to 149, or fewer if a channel ends
// sooner. Channels that only one signal has are left out.
double maxDifference(const Signal& a, const Signal& b, std::size_t from, std::size_t length)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < a.size() && c < b.size(); ++c) {
        const std::size_t end = std::min({a[c].size(), b[c].size(), length == SIZE_MAX ? SIZE_MAX : from + length});
        if (a[c].size() != b[c].size() && length == SIZE_MAX)
            return std::numeric_limits<double>::infinity();
        for (std::size_t i = from; i < end; ++i)
            worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
    }
    return worst;
}

// Stricter than a maxDifference() of 0: bytes are compared, so 0.0 and -0.0 differ, and channel
// counts and lengths must match. Empty channels skip memcmp because their data() may be null.
bool identical(const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            (!a[c].empty() && std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(double)) != 0))
            return false;
    return true;
}

} // namespace zel::conformance
