#include "plugin/effect.h"

#include "plugin/amount_parameter.h"
#include "plugin/parameter_ids.h"
#include "plugin/view_factory.h"

#include "dsp/engine_limits.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zel::oneknob {
namespace {

constexpr std::uint32_t stateTag = 0x3142455Au; // "ZEB1" read as one little-endian 32-bit value
constexpr std::uint32_t stateVersion = 2;
// The stream: tag, version and bypass as 32-bit words, then (version 2) the amount as a double.
constexpr int32 stateHeaderBytes = 12;
constexpr int32 stateAmountBytes = 8;

std::uint32_t littleEndian32(const unsigned char* b)
{
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

void putLittleEndian(unsigned char* b, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<unsigned char>(value >> (8 * i));
}

/// Reads exactly `size` bytes. A stream may deliver fewer bytes per call than asked with success
/// (a short read is not an error), so keep asking until the bytes are complete, the stream reports
/// an error, or it delivers nothing.
bool readExactly(IBStream* stream, unsigned char* target, int32 size)
{
    int32 done = 0;
    while (done < size) {
        int32 got = 0;
        const tresult result = stream->read(target + done, size - done, &got);
        if ((result != kResultOk && result != kResultFalse) || got <= 0 || got > size - done)
            return false;
        done += got;
    }
    return true;
}

/// One write call, judged by the bytes the stream reports written (as the SDK's stream helper
/// judges it): a short write fails, a complete one succeeds whatever result code comes with it.
bool writeAll(IBStream* stream, unsigned char* source, int32 size)
{
    int32 written = 0;
    stream->write(source, size, &written);
    return written == size;
}

} // namespace

FUnknown* Effect::create(void*) noexcept
{
    Effect* effect = nullptr;
    try {
        effect = new Effect();
    } catch (...) {
        return nullptr; // operator new released the memory of a constructor that threw
    }
    return static_cast<IComponent*>(effect);
}

Effect::Effect() = default;

Effect::~Effect()
{
    endGesture();
    gestureHandler_ = nullptr;
}

tresult PLUGIN_API Effect::initialize(FUnknown* context)
{
    try {
        const tresult result = SingleComponentEffect::initialize(context);
        if (result != kResultOk)
            return result;
        addAudioInput(STR16("Input"), SpeakerArr::kStereo);
        addAudioOutput(STR16("Output"), SpeakerArr::kStereo);
        // The buses are created stereo on every initialize (also after a terminate that followed a
        // mono negotiation): the stored channel count must agree with them.
        channelCount_ = 2;

        // One root unit (id 0, no parent, no program list); both parameters belong to it.
        addUnit(new Unit(STR16("Root"), kRootUnitId, kNoParentUnitId));

        auto* amountParameter = new AmountParameter();
        amountParameter->setNormalized(shared_.amountValue());
        parameters.addParameter(amountParameter);
        auto* bypassParameter = new StringListParameter(STR16("Bypass"), bypassParamId, nullptr,
                                                        ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
        bypassParameter->appendString(STR16("Off"));
        bypassParameter->appendString(STR16("On"));
        bypassParameter->setNormalized(shared_.bypassed() ? 1.0 : 0.0);
        parameters.addParameter(bypassParameter);
        return kResultOk;
    } catch (...) {
        SingleComponentEffect::terminate();
        return kOutOfMemory;
    }
}

tresult PLUGIN_API Effect::terminate()
{
    endGesture();
    // A terminated effect forgets its set-up: buses and parameters go, and a later initialize
    // creates stereo buses again, so nothing may process until a new set-up has prepared the
    // engine for what the new buses say.
    prepared_ = false;
    setupDone_ = false;
    active_ = false;
    processing_ = false;
    return SingleComponentEffect::terminate();
}

tresult PLUGIN_API Effect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

bool Effect::ensurePrepared() noexcept
{
    const double sampleRate = processSetup.sampleRate;
    const int32 maxBlockSize = processSetup.maxSamplesPerBlock;
    if (prepared_ && preparedChannelCount_ == static_cast<std::uint32_t>(channelCount_) &&
        preparedSampleRateHz_ == sampleRate && preparedMaxBlockSamples_ == static_cast<std::uint32_t>(maxBlockSize))
        return true;
    prepared_ = false;
    if (!engineFrame_.prepare(sampleRate, maxBlockSize, channelCount_))
        return false;
    preparedChannelCount_ = static_cast<std::uint32_t>(channelCount_);
    preparedSampleRateHz_ = sampleRate;
    preparedMaxBlockSamples_ = static_cast<std::uint32_t>(maxBlockSize);
    prepared_ = true;
    return true;
}

tresult PLUGIN_API Effect::setupProcessing(ProcessSetup& setup)
{
    const double rate = setup.sampleRate;
    if (!dsp::isEngineRate(rate) || setup.maxSamplesPerBlock <= 0 ||
        (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64))
        return kInvalidArgument;
    if (active_)
        return kResultFalse;
    const tresult stored = SingleComponentEffect::setupProcessing(setup);
    if (stored != kResultOk)
        return stored;
    setupDone_ = true;
    return ensurePrepared() ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Effect::setActive(TBool state)
{
    const bool activate = state != 0;
    if (activate) {
        if (!setupDone_)
            return kNotInitialized;
        if (!ensurePrepared())
            return kNotInitialized;
    }
    if (activate != active_) {
        if (prepared_)
            engineFrame_.reset();
        active_ = activate;
    }
    return kResultOk;
}

tresult PLUGIN_API Effect::setProcessing(TBool state)
{
    const bool on = state != 0;
    if (on != processing_ && prepared_)
        engineFrame_.reset();
    processing_ = on;
    return kResultOk;
}

tresult PLUGIN_API Effect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                              int32 numOuts)
{
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr || inputs[0] != outputs[0])
        return kResultFalse;
    SpeakerArrangement arrangement = inputs[0];
    if (arrangement != SpeakerArr::kMono && arrangement != SpeakerArr::kStereo)
        return kResultFalse;
    const std::int32_t newCount = arrangement == SpeakerArr::kMono ? 1 : 2;
    if (active_ && newCount != channelCount_)
        return kResultFalse;
    SpeakerArrangement previous = channelCount_ == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    const tresult result = SingleComponentEffect::setBusArrangements(&arrangement, 1, &arrangement, 1);
    if (result != kResultOk)
        return result;
    const std::int32_t previousCount = channelCount_;
    channelCount_ = newCount;
    if (newCount == previousCount || !setupDone_)
        return kResultOk;
    if (ensurePrepared())
        return kResultOk;
    // Roll back: the buses, the channel count and an unprepared engine agree again.
    SingleComponentEffect::setBusArrangements(&previous, 1, &previous, 1);
    channelCount_ = previousCount;
    return kResultFalse;
}

uint32 PLUGIN_API Effect::getLatencySamples()
{
    return prepared_ ? static_cast<uint32>(std::max(0, engineFrame_.latencySamples())) : 0;
}

uint32 PLUGIN_API Effect::getTailSamples()
{
    return prepared_ ? static_cast<uint32>(std::max(0, engineFrame_.tailSamples())) : 0;
}

IPlugView* PLUGIN_API Effect::createView(FIDString name)
{
    const ViewFactory factory = viewFactory();
    if (name == nullptr || factory == nullptr || std::strcmp(name, ViewType::kEditor) != 0)
        return nullptr;
    return factory(*this, *this); // noexcept: a failed construction gives null
}

tresult Effect::mirrorParameter(ParamID id, double normalized) noexcept
{
    try {
        return EditControllerEx1::setParamNormalized(id, normalized);
    } catch (...) {
        return kInternalError;
    }
}

ParamValue PLUGIN_API Effect::getParamNormalized(ParamID id)
{
    if (id == bypassParamId)
        return shared_.bypassed() ? 1.0 : 0.0;
    if (id == amountParamId)
        return shared_.amountValue();
    return 0.0;
}

tresult PLUGIN_API Effect::setParamNormalized(ParamID id, ParamValue value)
{
    if ((id != bypassParamId && id != amountParamId) || !std::isfinite(value) || parameters.getParameter(id) == nullptr)
        return kInvalidArgument;
    const ParamValue normalized =
        id == amountParamId ? std::fmin(std::fmax(value, 0.0), 1.0) : (value >= bypassOnThreshold ? 1.0 : 0.0);

    const std::uint64_t acquired = acquireSequence(shared_.writerSequence);
    if (id == amountParamId) {
        if (!(shared_.amountValue() == normalized))
            amountChangeCount_.fetch_add(1, std::memory_order_relaxed);
        shared_.storeAmountHeld(normalized);
    } else {
        const bool on = normalized == 1.0;
        if (shared_.bypassed() != on)
            bypassChangeCount_.fetch_add(1, std::memory_order_relaxed);
        shared_.storeBypassHeld(on);
    }
    const tresult result = mirrorParameter(id, normalized);
    releaseSequence(shared_.writerSequence, acquired);
    return result;
}

tresult PLUGIN_API Effect::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    // The list parameter's own conversion indexes its strings with the truncated value; keep it
    // inside 0..1 (a non-finite value reads as "Off").
    if (id == bypassParamId)
        valueNormalized = std::isfinite(valueNormalized) ? std::fmin(std::fmax(valueNormalized, 0.0), 1.0) : 0.0;
    return SingleComponentEffect::getParamStringByValue(id, valueNormalized, string);
}

tresult Effect::componentGetState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    // Off the audio thread a save may wait out a publication or an edit in flight (each holds the
    // words for a few stores); it fails only when no consistent pair can be read at all.
    const ParameterSnapshot snapshot = shared_.settledSnapshot();
    if (!snapshot.valid)
        return kResultFalse; // a writer stayed busy: refuse rather than save a torn pair
    unsigned char tag[4], version[4], bypass[4], amountBytes[stateAmountBytes];
    putLittleEndian(tag, stateTag, 4);
    putLittleEndian(version, stateVersion, 4);
    putLittleEndian(bypass, snapshot.bypassed() ? 1u : 0u, 4);
    std::uint64_t amountBits = 0;
    std::memcpy(&amountBits, &snapshot.amount, sizeof amountBits);
    putLittleEndian(amountBytes, amountBits, stateAmountBytes);
    if (!writeAll(state, tag, 4) || !writeAll(state, version, 4) || !writeAll(state, bypass, 4) ||
        !writeAll(state, amountBytes, stateAmountBytes))
        return kResultFalse;
    return kResultOk;
}

tresult Effect::componentSetState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    unsigned char header[stateHeaderBytes];
    if (!readExactly(state, header, stateHeaderBytes))
        return kResultFalse;
    const std::uint32_t tag = littleEndian32(header);
    const std::uint32_t version = littleEndian32(header + 4);
    const std::uint32_t bypass = littleEndian32(header + 8);
    if (tag != stateTag || (version != 1 && version != 2) || bypass > 1)
        return kResultFalse;
    double restoredAmount = autoAmount; // a version 1 stream has no amount
    if (version == 2) {
        unsigned char amountBytes[stateAmountBytes];
        if (!readExactly(state, amountBytes, stateAmountBytes))
            return kResultFalse;
        const std::uint64_t bits =
            std::uint64_t{littleEndian32(amountBytes)} | std::uint64_t{littleEndian32(amountBytes + 4)} << 32;
        std::memcpy(&restoredAmount, &bits, sizeof restoredAmount);
        if (!std::isfinite(restoredAmount) || restoredAmount < 0.0 || restoredAmount > 1.0)
            return kResultFalse;
    }
    // Nothing may follow the last field.
    unsigned char extra = 0;
    int32 got = 0;
    const tresult more = state->read(&extra, 1, &got);
    if ((more != kResultOk && more != kResultFalse) || got != 0)
        return kResultFalse;

    const std::uint64_t acquired = acquireSequence(shared_.writerSequence);
    amountChangeCount_.fetch_add(1, std::memory_order_relaxed);
    bypassChangeCount_.fetch_add(1, std::memory_order_relaxed);
    shared_.storeBypassHeld(bypass == 1);
    shared_.storeAmountHeld(restoredAmount);
    if (parameters.getParameter(bypassParamId) != nullptr)
        mirrorParameter(bypassParamId, bypass == 1 ? 1.0 : 0.0);
    if (parameters.getParameter(amountParamId) != nullptr)
        mirrorParameter(amountParamId, restoredAmount);
    releaseSequence(shared_.writerSequence, acquired);
    return kResultOk;
}

tresult PLUGIN_API Effect::setComponentState(IBStream* state) { return componentSetState(state); }

} // namespace zel::oneknob
