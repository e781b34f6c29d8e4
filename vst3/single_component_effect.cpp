/*
 * Implements the behaviour that an effect built as one object, processor and controller together,
 * shares with other such effects. Host calls for buses and processing set-up are answered from two
 * bus lists and a stored ProcessSetup, while parameter, unit and connection calls are checked here
 * and then answered locally or passed to EditControllerEx1. A derived effect is expected to add
 * its buses and parameters after initialize succeeds, and terminate empties them again so that the
 * cycle can restart. Audio processing and component state are left at kNotImplemented for the
 * derived class to supply.
 */
#include "vst3/single_component_effect.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zel::vst3 {

tresult PLUGIN_API ControllerStateForwarder::setState(IBStream* state) { return controllerSetState(state); }
tresult PLUGIN_API ControllerStateForwarder::getState(IBStream* state) { return controllerGetState(state); }
// The qualified call is essential: a plain setState(state) would dispatch back to the final
// override above, which calls this function again, and recurse without end. The same holds for
// getState.
tresult ControllerStateForwarder::controllerSetState(IBStream* state) { return EditControllerEx1::setState(state); }
tresult ControllerStateForwarder::controllerGetState(IBStream* state) { return EditControllerEx1::getState(state); }

tresult PLUGIN_API ComponentStateForwarder::setState(IBStream* state) { return componentSetState(state); }
tresult PLUGIN_API ComponentStateForwarder::getState(IBStream* state) { return componentGetState(state); }

namespace {

bool validDirection(BusDirection dir) { return dir == kInput || dir == kOutput; }

} // namespace

// These values stand until the host's first successful setupProcessing, so code reading
// processSetup earlier sees 1024 samples at 44100 Hz rather than zeros.
SingleComponentEffect::SingleComponentEffect()
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

SingleComponentEffect::~SingleComponentEffect() = default;

tresult PLUGIN_API SingleComponentEffect::initialize(FUnknown* context)
{
    // Tested before the base is called, so a refused second call leaves the host context from the
    // first one untouched.
    if (initialized_)
        return kResultFalse;
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk)
        return result;
    // Set only once the base has succeeded; after a failed attempt the host may call initialize
    // again.
    initialized_ = true;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::terminate()
{
    parameters.removeAll();
    removeAudioBusses();
    initialized_ = false;
    // Self-connections the host never undid are forgotten here; a leftover count would make
    // connect refuse other peers after the next initialize.
    selfConnections_ = 0;
    return EditControllerEx1::terminate();
}

tresult PLUGIN_API SingleComponentEffect::connect(IConnectionPoint* other)
{
    if (other == nullptr)
        return kInvalidArgument;
    // The cast matters because the object has several base sub-objects at different addresses; it
    // selects the IConnectionPoint one that a host would pass. From a count of 0, two
    // self-connections succeed (1, then 2) and a third gets kResultFalse, as does any attempt
    // while a real peer is held.
    if (other == static_cast<IConnectionPoint*>(this)) {
        // Processor to controller and controller to processor: two connections, no reference.
        if (getPeer() != nullptr || selfConnections_ == 2)
            return kResultFalse;
        ++selfConnections_;
        return kResultOk;
    }
    if (selfConnections_ != 0)
        return kResultFalse; // already connected (to itself)
    return EditControllerEx1::connect(other);
}

tresult PLUGIN_API SingleComponentEffect::disconnect(IConnectionPoint* other)
{
    // Undoes one direction at a time. Once the count is 0, or for a different pointer, the base
    // decides the result.
    if (selfConnections_ != 0 && other == static_cast<IConnectionPoint*>(this)) {
        --selfConnections_;
        return kResultOk;
    }
    return EditControllerEx1::disconnect(other);
}

tresult PLUGIN_API SingleComponentEffect::notify(IMessage* message)
{
    if (message != nullptr && message->getAttributes() == nullptr)
        return kResultFalse;
    return EditControllerEx1::notify(message);
}

// There is no separate controller class to name; a host reaches the controller by querying this
// same object for IEditController.
tresult PLUGIN_API SingleComponentEffect::getControllerClassId(TUID) { return kNotImplemented; }
tresult PLUGIN_API SingleComponentEffect::setIoMode(IoMode) { return kNotImplemented; }
tresult PLUGIN_API SingleComponentEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

BusList* SingleComponentEffect::audioBusList(BusDirection dir)
{
    if (dir == kInput)
        return &audioInputs;
    if (dir == kOutput)
        return &audioOutputs;
    return nullptr;
}

AudioBus* SingleComponentEffect::audioBus(BusDirection dir, int32 index)
{
    BusList* list = audioBusList(dir);
    // The null test must come first, since an unknown direction yields no list to measure. With
    // one bus, index 0 passes while 1 and -1 give nullptr.
    if (list == nullptr || index < 0 || static_cast<std::size_t>(index) >= list->size())
        return nullptr;
    // The downcast relies on the lists holding nothing but AudioBus objects, as addAudioInput and
    // addAudioOutput ensure. The pointer is borrowed: the list keeps the reference.
    return static_cast<AudioBus*>(list->at(static_cast<std::size_t>(index)).get());
}

int32 PLUGIN_API SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    if (type != kAudio)
        return 0; // no event buses; unknown media types have none either
    const BusList* list = audioBusList(dir);
    return list != nullptr ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    if (type != kAudio || !validDirection(dir))
        return kInvalidArgument;
    AudioBus* bus = audioBus(dir, index);
    if (bus == nullptr)
        return kInvalidArgument;
    // Fill a zeroed record and copy it whole, so that repeated answers are byte-identical
    // (no unwritten bytes in the name's tail).
    BusInfo filled{};
    filled.mediaType = type;
    filled.direction = dir;
    bus->getInfo(filled);
    // Terminates the name whatever its length: the array has 128 characters, so index 127 is
    // forced to zero.
    filled.name[sizeof filled.name / sizeof filled.name[0] - 1] = 0;
    std::memcpy(&info, &filled, sizeof info);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    if (type != kAudio || !validDirection(dir))
        return kInvalidArgument;
    AudioBus* bus = audioBus(dir, index);
    if (bus == nullptr)
        return kInvalidArgument;
    bus->setActive(state != 0);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::setActive(TBool) { return kResultOk; }

tresult PLUGIN_API SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                             SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0)
        return kInvalidArgument;
    // All checks run before the first bus is changed, so a refused call alters nothing. Fewer
    // arrangements than buses are accepted: with two inputs and numIns of 1, the second input
    // keeps its arrangement. A null array is allowed only with a count of 0.
    if (static_cast<std::size_t>(numIns) > audioInputs.size() ||
        static_cast<std::size_t>(numOuts) > audioOutputs.size())
        return kResultFalse;
    if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
        return kInvalidArgument;
    for (int32 i = 0; i < numIns; ++i)
        if (AudioBus* bus = audioBus(kInput, i))
            bus->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        if (AudioBus* bus = audioBus(kOutput, i))
            bus->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    AudioBus* bus = audioBus(dir, index);
    if (bus == nullptr)
        return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API SingleComponentEffect::getLatencySamples() { return 0; }
uint32 PLUGIN_API SingleComponentEffect::getTailSamples() { return kNoTail; }

tresult PLUGIN_API SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    // A virtual call, so a derived class that accepts another sample size in canProcessSampleSize
    // has it accepted here too. On refusal the earlier set-up stays in force.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setProcessing(TBool) { return kNotImplemented; }
tresult PLUGIN_API SingleComponentEffect::process(ProcessData&) { return kNotImplemented; }
uint32 PLUGIN_API SingleComponentEffect::getProcessContextRequirements() { return processContextRequirements; }

tresult PLUGIN_API SingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= parameters.getParameterCount())
        return kResultFalse;
    Parameter* parameter = parameters.getParameterByIndex(paramIndex);
    if (parameter == nullptr)
        return kResultFalse;
    // Copies the whole record, padding and the characters after each string's end included, so
    // repeated queries of an unchanged parameter give identical bytes.
    std::memcpy(&info, &parameter->getInfo(), sizeof info);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                                String128 string)
{
    if (string == nullptr)
        return kInvalidArgument;
    // An exception must not cross the binary interface into the host, which may be built with
    // another compiler, so it is turned into a result code here.
    try {
        return EditControllerEx1::getParamStringByValue(id, valueNormalized, string);
    } catch (...) {
        return kInternalError;
    }
}

tresult PLUGIN_API SingleComponentEffect::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    if (string == nullptr)
        return kInvalidArgument;
    try {
        return EditControllerEx1::getParamValueByString(id, string, valueNormalized);
    } catch (...) {
        return kInternalError;
    }
}

tresult PLUGIN_API SingleComponentEffect::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    // The bounds are tested before the element is read, and an empty slot in the list is refused
    // like a bad index.
    if (unitIndex < 0 || static_cast<std::size_t>(unitIndex) >= units.size() ||
        !units[static_cast<std::size_t>(unitIndex)])
        return kResultFalse;
    info = units[static_cast<std::size_t>(unitIndex)]->getInfo();
    return kResultTrue;
}

tresult SingleComponentEffect::componentSetState(IBStream*) { return kNotImplemented; }
tresult SingleComponentEffect::componentGetState(IBStream*) { return kNotImplemented; }

AudioBus* SingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType type, int32 flags)
{
    auto* bus = new AudioBus(name, type, flags, arr);
    // A new bus already carries one reference; false makes the smart pointer take that one over
    // instead of adding a second, which would never be released. The returned pointer is borrowed
    // and stays usable until the list drops the bus, at the latest in terminate.
    audioInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

AudioBus* SingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType type, int32 flags)
{
    auto* bus = new AudioBus(name, type, flags, arr);
    audioOutputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

void SingleComponentEffect::removeAudioBusses()
{
    // Drops the lists' references but keeps each list's media type and direction, so buses can be
    // added again afterwards.
    audioInputs.clear();
    audioOutputs.clear();
}

tresult PLUGIN_API SingleComponentEffect::queryInterface(const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    // These three interfaces are unknown to EditControllerEx1, so they are matched here first;
    // each match returns the proper sub-object with a reference added. FUnknown itself goes to the
    // base, so an identity query gives the same pointer through whichever interface it is made.
    QUERY_INTERFACE(interfaceId, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(interfaceId, obj, IAudioProcessor::iid, IAudioProcessor)
    QUERY_INTERFACE(interfaceId, obj, IProcessContextRequirements::iid, IProcessContextRequirements)
    return EditControllerEx1::queryInterface(interfaceId, obj);
}

uint32 PLUGIN_API SingleComponentEffect::addRef() { return EditControllerEx1::addRef(); }
uint32 PLUGIN_API SingleComponentEffect::release() { return EditControllerEx1::release(); }

} // namespace zel::vst3
