#pragma once
// The effect: processor and controller in one object (our SingleComponentEffect base).
//
// Threads: the host's controller thread calls everything here except `process` (audio thread);
// the editor reaches the effect only through KnobClient (UI thread). The shared parameter state
// is the only thing the threads share; it is lock-free for the audio thread.

#include "dsp/engine_frame.h"
#include "dsp/nonblocking.h"
#include "plugin/knob_client.h"
#include "plugin/parameter_ids.h"
#include "plugin/shared_parameter_state.h"
#include "vst3/single_component_effect.h"

#include <atomic>
#include <cstdint>

namespace zel::oneknob {

class Effect : public vst3::SingleComponentEffect, public KnobClient {
public:
    /// The class's create function: a new Effect as its IComponent with one reference, or null
    /// when construction fails (nothing is left behind).
    static Steinberg::FUnknown* create(void* context) noexcept;

    Effect();
    ~Effect() override;

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    /// Audio thread: never waits, allocates, makes a system call or throws.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) VEXLO_NONBLOCKING override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IEditController
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    /// The editor for "editor" when a platform registered one (plugin/view_factory.h), else null.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // KnobClient (editor thread)
    double amount() const noexcept override;
    void beginAmountEdit() noexcept override;
    void setAmount(double normalized) noexcept override;
    void endAmountEdit() noexcept override;
    bool isBypassed() const noexcept override;
    void beginBypassEdit() noexcept override;
    void setBypassed(bool on) noexcept override;
    void endBypassEdit() noexcept override;
    std::uint64_t changeCount(KnobParameter which) const noexcept override;
    bool applyIfUnchanged(KnobParameter which, double expected, std::uint64_t token, double value) noexcept override;

    /// Block-start snapshot of the shared state (also used by getState). Any thread.
    ParameterSnapshot parameterSnapshot() const noexcept { return shared_.snapshot(); }
    std::uint64_t amountChanges() const noexcept { return amountChangeCount_.load(std::memory_order_relaxed); }
    std::uint64_t bypassChanges() const noexcept { return bypassChangeCount_.load(std::memory_order_relaxed); }

    OBJ_METHODS(Effect, vst3::SingleComponentEffect)

protected:
    // IComponent state: the 20-byte stream "ZEB1", version, bypass, amount.
    Steinberg::tresult componentSetState(Steinberg::IBStream* state) override;
    Steinberg::tresult componentGetState(Steinberg::IBStream* state) override;

private:
    /// Prepares the engine for the stored set-up and channel count unless it already is.
    bool ensurePrepared() noexcept;
    /// Ends an open editor gesture: clears it, drops the handler, sends endEdit to the one it held.
    void endGesture() noexcept;
    /// Makes gestureHandler refer to the controller's current component handler.
    void takeGestureHandler() noexcept;
    /// Mirrors a value into its parameter object. Called while the writer holds writerSequence, so
    /// that the objects (plain fields of the SDK's parameter class) are never written by two
    /// threads at once (host controller thread and editor thread).
    Steinberg::tresult mirrorParameter(Steinberg::Vst::ParamID id, double normalized) noexcept;

    // Fields grouped by who touches them: shared state first (bypassWord, amount, amountSequence,
    // writerSequence), then the audio thread's values, the engine, the set-up, the change counters
    // and the editor gesture.
    SharedParameterWords shared_;         ///< written by host, state restore, editor (spinning) and audio (single try)
    double processedAmount_ = autoAmount; ///< audio thread only: amount in force at the end of the last block
    bool processedBypass_ = false;        ///< audio thread only
    dsp::EngineFrame engineFrame_;  ///< prepared and reset on the controller thread, processed on the audio thread
    std::int32_t channelCount_ = 2; ///< channels on each bus, 1 or 2 (controller thread)
    std::uint32_t preparedChannelCount_ = 0; ///< of the last successful engine preparation
    std::uint32_t preparedMaxBlockSamples_ = 0;
    double preparedSampleRateHz_ = 0.0;
    bool prepared_ = false;
    bool setupDone_ = false;
    bool active_ = false;
    bool processing_ = false;
    std::atomic<std::uint64_t> amountChangeCount_{0}; ///< amount changes that did not come from the editor
    std::atomic<std::uint64_t> bypassChangeCount_{0};
    bool gestureOpen_ = false;
    std::uint32_t gestureParamId_ = 1;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> gestureHandler_;
};

} // namespace zel::oneknob
