#pragma once
// Our single-component effect base: processor and controller in one object.
//
// The installed SDK subset has the edit controller (with units and the parameter container), buses
// and FObject, but not the combined class. This one adds IComponent, IAudioProcessor and
// IProcessContextRequirements to the SDK's EditControllerEx1 with the base behaviours hosts
// expect: two bus lists, set-up storage, process-context flags, argument checks on every index.
//
// The state clash: IComponent and IEditController both have setState/getState with the same C++
// signature, so one override in a class deriving from both would fill both v-table slots and route
// the host's controller-state calls into the component state. Each interface therefore gets a
// forwarding shim whose setState/getState are final and call differently named functions:
// componentSetState/componentGetState (the effect's own state) and
// controllerSetState/controllerGetState (base behaviour: the controller keeps no state).
//
// Threads: every call here comes from the host's controller thread, except process (audio thread),
// which this base does not implement.

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

// VST 3 interfaces have no virtual destructor by ABI rule (one would take v-table slots and shift
// every later method for hosts built with another compiler); objects are destroyed by their own
// release(), through the most-derived class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zel::vst3 {

/// Routes IEditController::setState/getState (controller slots 6 and 7) to controllerSetState and
/// controllerGetState.
class ControllerStateForwarder : public Steinberg::Vst::EditControllerEx1 {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final;

protected:
    /// Base behaviour: the controller keeps no state of its own (kNotImplemented).
    virtual Steinberg::tresult controllerSetState(Steinberg::IBStream* state);
    virtual Steinberg::tresult controllerGetState(Steinberg::IBStream* state);
};

/// Routes IComponent::setState/getState (component slots 12 and 13) to componentSetState and
/// componentGetState.
class ComponentStateForwarder : public Steinberg::Vst::IComponent {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final;

protected:
    ~ComponentStateForwarder() = default;
    virtual Steinberg::tresult componentSetState(Steinberg::IBStream* state) = 0;
    virtual Steinberg::tresult componentGetState(Steinberg::IBStream* state) = 0;
};

class SingleComponentEffect : public ControllerStateForwarder,
                              public ComponentStateForwarder,
                              public Steinberg::Vst::IAudioProcessor,
                              public Steinberg::Vst::IProcessContextRequirements {
public:
    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // IPluginBase (one implementation for the component and the controller side).
    /// Refuses a second initialize before terminate (kResultFalse), whatever the context, so that
    /// a derived class never adds its buses and parameters twice.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    /// Empties the parameter container and the units, removes all buses, releases the host context.
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IProcessContextRequirements
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // IEditController entries whose SDK versions index without a bounds check or can throw.
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;

    // IUnitInfo: the SDK's version indexes without a bounds check (and throws for a bad index).
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;

    // IConnectionPoint, answered through the base. Processor and controller are this one object, so
    // a host may connect it to itself, once in each direction: those connections hold no counted
    // reference (one would keep the object alive for ever) and end with disconnect or terminate.
    // Any other peer follows the base rules (one peer, held while connected).
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    /// The base's text messages; a message without an attribute list is refused (kResultFalse).
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // FUnknown: one reference count (FObject's) and one answer for every sub-object.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    OBJ_METHODS(SingleComponentEffect, Steinberg::Vst::EditControllerEx1)

protected:
    /// Base behaviour of the component state: kNotImplemented.
    Steinberg::tresult componentSetState(Steinberg::IBStream* state) override;
    Steinberg::tresult componentGetState(Steinberg::IBStream* state) override;

    /// Appends an audio bus (name, arrangement, main type, default-active flag). Buses start inactive.
    Steinberg::Vst::AudioBus* addAudioInput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
                                            Steinberg::Vst::BusType type = Steinberg::Vst::kMain,
                                            Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::AudioBus* addAudioOutput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
                                             Steinberg::Vst::BusType type = Steinberg::Vst::kMain,
                                             Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    void removeAudioBusses();

    Steinberg::Vst::BusList* audioBusList(Steinberg::Vst::BusDirection dir);
    Steinberg::Vst::AudioBus* audioBus(Steinberg::Vst::BusDirection dir, Steinberg::int32 index);

    Steinberg::Vst::BusList audioInputs{Steinberg::Vst::kAudio, Steinberg::Vst::kInput};
    Steinberg::Vst::BusList audioOutputs{Steinberg::Vst::kAudio, Steinberg::Vst::kOutput};
    Steinberg::Vst::ProcessSetup processSetup{};
    Steinberg::uint32 processContextRequirements = 0;

private:
    bool initialized_ = false;
    int selfConnections_ = 0; ///< 0..2: connections of this object to itself (one per direction)
};

} // namespace zel::vst3

#pragma GCC diagnostic pop
