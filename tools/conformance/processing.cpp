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

int32 PLUGIN_API ParamQueue::getPointCount()
{
    return misreportCount ? reportedCount : static_cast<int32>(points.size());
}

tresult PLUGIN_API ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (failReads || index < 0 || static_cast<std::size_t>(index) >= points.size())
        return kResultFalse;
    sampleOffset = points[static_cast<std::size_t>(index)].offset;
    value = points[static_cast<std::size_t>(index)].value;
    return kResultOk;
}

tresult PLUGIN_API ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    points.push_back({sampleOffset, value});
    index = static_cast<int32>(points.size() - 1);
    return kResultOk;
}

tresult PLUGIN_API ParamQueue::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, IParamValueQueue::iid) || FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IParamValueQueue*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

ParamChanges::~ParamChanges()
{
    for (ParamQueue* q : queues)
        if (q != nullptr)
            q->release();
}

int32 PLUGIN_API ParamChanges::getParameterCount()
{
    return reportedCount != -1 ? reportedCount : static_cast<int32>(queues.size());
}

IParamValueQueue* PLUGIN_API ParamChanges::getParameterData(int32 index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= queues.size())
        return nullptr;
    return queues[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParamChanges::addParameterData(const ParamID& id, int32& index)
{
    queues.push_back(new ParamQueue(id, {}));
    index = static_cast<int32>(queues.size() - 1);
    return queues.back();
}

tresult PLUGIN_API ParamChanges::queryInterface(const TUID interfaceId, void** obj)
{
    if (FUnknownPrivate::iidEqual(interfaceId, IParameterChanges::iid) || FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IParameterChanges*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

namespace {

constexpr std::size_t guardSamples = 64;
constexpr std::uint32_t floatPayload = 0x7FC0BEEFu;
constexpr std::uint32_t floatSentinel = 0x7FC0CAFEu;
constexpr std::uint64_t doublePayload = 0x7FF80000DEADBEEFull;
constexpr std::uint64_t doubleSentinel = 0x7FF80000CAFEF00Dull;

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

const uint64 silencePresets[3] = {~uint64{0}, 0, 0x5}; // all ones, zero, a pattern

template <typename Sample>
tresult processBlock(Driver& d, Check& check, const Signal& input, std::size_t inputAt, int32 n,
                     IParameterChanges* changes, Placement placement, tresult expected)
{
    const int32 channels = d.setup.channels;
    const auto length = static_cast<std::size_t>(std::max(n, 0)) + guardSamples;
    std::vector<std::vector<Sample>> in(static_cast<std::size_t>(channels), std::vector<Sample>(length, sentinel<Sample>()));
    std::vector<std::vector<Sample>> out(static_cast<std::size_t>(channels), std::vector<Sample>(length, sentinel<Sample>()));
    for (int32 c = 0; c < channels; ++c) {
        const auto& source = input[static_cast<std::size_t>(c) % input.size()];
        for (int32 i = 0; i < n; ++i) {
            const std::size_t at = inputAt + static_cast<std::size_t>(i);
            in[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                at < source.size() ? static_cast<Sample>(source[at]) : Sample(0);
            out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = payload<Sample>();
        }
    }
    const auto inputCopy = in;
    Sample* inPointers[2] = {nullptr, nullptr};
    Sample* outPointers[2] = {nullptr, nullptr};
    for (int32 c = 0; c < channels; ++c) {
        inPointers[c] = in[static_cast<std::size_t>(c)].data();
        outPointers[c] = out[static_cast<std::size_t>(c)].data();
    }
    if (placement == Placement::inPlace || (placement == Placement::crossed && channels == 1)) {
        for (int32 c = 0; c < channels; ++c)
            outPointers[c] = inPointers[c];
    } else if (placement == Placement::crossed) {
        outPointers[0] = inPointers[1];
        outPointers[1] = inPointers[0];
    } else if (placement == Placement::sharedOutput) {
        outPointers[1 % channels] = outPointers[0];
    }

    AudioBusBuffers inBus{};
    inBus.numChannels = channels;
    inBus.silenceFlags = d.inputSilenceMask;
    AudioBusBuffers outBus{};
    outBus.numChannels = channels;
    const uint64 preset = silencePresets[d.presetIndex++ % 3];
    outBus.silenceFlags = preset;
    if constexpr (sizeof(Sample) == 4) {
        inBus.channelBuffers32 = inPointers;
        outBus.channelBuffers32 = outPointers;
    } else {
        inBus.channelBuffers64 = inPointers;
        outBus.channelBuffers64 = outPointers;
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
    const char* where = placement == Placement::outOfPlace ? "out of place"
                        : placement == Placement::inPlace ? "in place"
                        : placement == Placement::crossed ? "crossed"
                                                          : "shared output";
    const auto un = static_cast<std::size_t>(std::max(n, 0));
    bool ok = true;
    for (int32 c = 0; c < channels && ok; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        for (std::size_t i = un; i < length && ok; ++i) {
            ok = ok && check.expect(isSentinel(out[ci][i]) && isSentinel(in[ci][i]), describe("write beyond the block (", where, ", channel ", c, ", sample ", i, ")"), __LINE__);
        }
        if (placement == Placement::outOfPlace) {
            for (std::size_t i = 0; i < un && ok; ++i)
                ok = check.expect(std::memcmp(&in[ci][i], &inputCopy[ci][i], sizeof(Sample)) == 0,
                                  describe("input changed (channel ", c, ", sample ", i, ")"), __LINE__);
        }
    }
    if (expected != kResultOk) {
        for (int32 c = 0; c < channels && ok; ++c)
            for (std::size_t i = 0; i < un && ok && placement == Placement::outOfPlace; ++i)
                ok = check.expect(isPayload(out[static_cast<std::size_t>(c)][i]), describe("a refused block wrote output"), __LINE__);
        check.expect(outBus.silenceFlags == preset, "a refused block changed the silence flags", __LINE__);
        return result;
    }
    if (n > 0) {
        uint64 silentBits = 0;
        for (int32 c = 0; c < channels; ++c) {
            const Sample* o = outPointers[c];
            bool silent = true;
            for (std::size_t i = 0; i < un && ok; ++i) {
                const Sample s = o[i];
                if (placement == Placement::outOfPlace && isPayload(s))
                    ok = check.expect(false, describe("output not written (channel ", c, ", sample ", i, ")"), __LINE__);
                else if (!std::isfinite(s))
                    ok = check.expect(false, describe("non-finite output (channel ", c, ", sample ", i, ")"), __LINE__);
                else if (d.checkSubnormals && sizeof(Sample) == 4 && std::fpclassify(s) == FP_SUBNORMAL)
                    ok = check.expect(false, describe("subnormal float output (channel ", c, ", sample ", i, ")"), __LINE__);
                silent = silent && s == Sample(0);
            }
            if (silent)
                silentBits |= uint64{1} << c;
        }
        if (placement != Placement::sharedOutput)
            check.expect(outBus.silenceFlags == silentBits,
                         describe("silence flags ", outBus.silenceFlags, " but the output says ", silentBits), __LINE__);
        for (int32 c = 0; c < channels; ++c) {
            auto& target = d.output[static_cast<std::size_t>(c)];
            for (std::size_t i = 0; i < un; ++i)
                target.push_back(static_cast<double>(outPointers[c][i]));
        }
    }
    d.now += n;
    return result;
}

} // namespace

Driver::Driver(Check& owner, Setup s) : setup(s), check(owner)
{
    output.assign(static_cast<std::size_t>(setup.channels), {});
}

Driver::~Driver() { stop(); }

bool Driver::start()
{
    std::string error;
    if (!check.expect(fx.createInitialized(check.module().factory(), error), error, __LINE__))
        return false;
    if (setup.channels == 1) {
        SpeakerArrangement mono = SpeakerArr::kMono;
        if (!check.expect(fx.processor->setBusArrangements(&mono, 1, &mono, 1) == kResultTrue, "mono arrangement", __LINE__))
            return false;
    }
    ProcessSetup ps{setup.processMode, setup.sampleSize, setup.maxBlock, setup.sampleRate};
    if (!check.expect(fx.processor->setupProcessing(ps) == kResultOk, describe("setupProcessing at ", setup.sampleRate), __LINE__))
        return false;
    fx.component->activateBus(kAudio, kInput, 0, true);
    fx.component->activateBus(kAudio, kOutput, 0, true);
    if (!check.expect(fx.component->setActive(true) == kResultOk, "setActive(true)", __LINE__))
        return false;
    tripwire::arm();
    const tresult processing = fx.processor->setProcessing(true);
    const std::uint64_t events = tripwire::disarm();
    check.expect(events == 0, describe("setProcessing(true) tripped: ", tripwire::lastEvents()), __LINE__);
    return check.expect(processing == kResultOk, "setProcessing(true)", __LINE__);
}

void Driver::stop()
{
    if (fx.processor == nullptr || !fx.initialized)
        return;
    fx.processor->setProcessing(false);
    fx.component->setActive(false);
}

tresult Driver::rawProcess(ProcessData& data, tresult expected, const char* what)
{
    const unsigned int csrBefore = _mm_getcsr();
    tripwire::arm();
    const tresult result = fx.processor->process(data);
    const std::uint64_t events = tripwire::disarm();
    const unsigned int csrAfter = _mm_getcsr();
    check.expect(result == expected, describe(what, ": result ", result, ", expected ", expected), __LINE__);
    check.expect(events == 0, describe(what, ": real-time tripwire: ", events, " events (", tripwire::lastEvents(), ")"), __LINE__);
    // Control bits only (flush-to-zero, denormals-are-zero, rounding, exception masks); the low six
    // bits are sticky exception flags that any arithmetic may raise.
    check.expect((csrBefore & 0xFFC0u) == (csrAfter & 0xFFC0u), describe(what, ": floating-point control word changed"), __LINE__);
    return result;
}

tresult Driver::block(const Signal& input, std::size_t inputAt, int32 n, const std::vector<Lane>& lanes,
                      Placement placement, tresult expected)
{
    ParamChanges* changes = nullptr;
    if (extraChanges == nullptr && !lanes.empty() && n > 0) {
        changes = new ParamChanges();
        for (const Lane& lane : lanes) {
            std::vector<Point> points;
            for (const auto& [time, value] : lane.points)
                if (time >= now && time < now + n)
                    points.push_back({static_cast<int32>(time - now), value});
            if (!points.empty())
                changes->add(new ParamQueue(lane.id, std::move(points)));
        }
    }
    IParameterChanges* used = extraChanges != nullptr ? extraChanges : changes;
    const tresult result = setup.sampleSize == kSample64
                               ? processBlock<double>(*this, check, input, inputAt, n, used, placement, expected)
                               : processBlock<float>(*this, check, input, inputAt, n, used, placement, expected);
    if (changes != nullptr)
        changes->release();
    return result;
}

void Driver::run(const Signal& input, const std::vector<int32>& sizes, const std::vector<Lane>& lanes, Placement placement)
{
    const std::size_t total = input.empty() ? 0 : input[0].size();
    std::size_t at = 0;
    for (std::size_t k = 0; at < total && !check.failed(); ++k) {
        const int32 n = std::min<int32>(sizes[k % sizes.size()], static_cast<int32>(total - at));
        block(input, at, n, lanes, placement);
        at += static_cast<std::size_t>(n);
    }
}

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

bool identical(const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(double)) != 0)
            return false;
    return true;
}

} // namespace zel::conformance
