#pragma once
// Small host-side doubles for the in-process tests and the fuzz targets: a recording component
// handler, a parameter queue and change list, a scripted state stream, and a helper that runs one
// process call on float buffers.
#include "plugin/effect.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define VEXLO_TEST_REALTIME_SANITIZER 1
#endif
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zel::oneknob::testing {

/// Inside a process call, a scope that stands for another thread (a test that lets the editor come
/// in during a block): RealtimeSanitizer, in the rtsan preset, does not count what it does.
class AsAnotherThread {
#if VEXLO_TEST_REALTIME_SANITIZER
    __rtsan::ScopedDisabler disabler_;
#endif
};

/// Host objects live on the test's stack: reference counting is a no-op.
template <typename... Interfaces>
class StackObject : public Interfaces... {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 2; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class RecordingHandler final : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IComponentHandler2 {
public:
    std::vector<std::string> calls; ///< "begin 1", "perform 1 0.25", "end 1", "dirty"
    std::atomic<int> references{1};

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        return note("begin " + std::to_string(id));
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "perform %u %g", id, v);
        return note(text);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        return note("end " + std::to_string(id));
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return note("restart"); }
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool) override { return note("dirty"); }
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API startGroupEdit() override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API finishGroupEdit() override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;
        if (FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler2::iid)) {
            addRef();
            *obj = static_cast<Vst::IComponentHandler2*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Vst::IComponentHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++references); }
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--references); }

private:
    Steinberg::tresult note(std::string s)
    {
        calls.push_back(std::move(s));
        return Steinberg::kResultOk;
    }
};

class Queue final : public StackObject<Steinberg::Vst::IParamValueQueue> {
public:
    Queue(Steinberg::Vst::ParamID queueId, std::vector<std::pair<Steinberg::int32, double>> queuePoints)
        : id(queueId), points(std::move(queuePoints)), count(static_cast<Steinberg::int32>(points.size()))
    {}
    Steinberg::Vst::ParamID id;
    std::vector<std::pair<Steinberg::int32, double>> points;
    Steinberg::int32 count;
    bool failReads = false;

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset, double& value) override
    {
        if (failReads || index < 0 || static_cast<std::size_t>(index) >= points.size())
            return Steinberg::kResultFalse;
        offset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, double, Steinberg::int32&) override
    {
        return Steinberg::kResultFalse;
    }
};

class Changes final : public StackObject<Steinberg::Vst::IParameterChanges> {
public:
    std::vector<Steinberg::Vst::IParamValueQueue*> queues;
    Steinberg::int32 count = -1; ///< -1: the number of queues
    Steinberg::int32 PLUGIN_API getParameterCount() override
    {
        return count == -1 ? static_cast<Steinberg::int32>(queues.size()) : count;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override
    {
        return index >= 0 && static_cast<std::size_t>(index) < queues.size() ? queues[static_cast<std::size_t>(index)]
                                                                             : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID&,
                                                                  Steinberg::int32&) override
    {
        return nullptr;
    }
};

/// A host stream over `bytes` with switches for awkward streams: each call moves at most `perCall`
/// bytes (0: as many as asked) and `shortBy` fewer than asked, answers `answer` whatever it moved,
/// and from call `failFromCall` on (0: never) moves nothing and answers kInternalError.
class ScriptedStream final : public StackObject<Steinberg::IBStream> {
public:
    std::vector<unsigned char> bytes; ///< what was written, or what is there to read
    std::size_t readPosition = 0;
    Steinberg::int32 perCall = 0;
    Steinberg::int32 shortBy = 0;
    Steinberg::tresult answer = Steinberg::kResultOk;
    int failFromCall = 0;
    int calls = 0;

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const Steinberg::int32 n = movable(numBytes, static_cast<std::int64_t>(bytes.size() - readPosition));
        if (numBytesRead != nullptr)
            *numBytesRead = std::max(n, Steinberg::int32{0});
        if (n < 0)
            return Steinberg::kInternalError;
        if (n > 0)
            std::memcpy(buffer, bytes.data() + readPosition, static_cast<std::size_t>(n));
        readPosition += static_cast<std::size_t>(n);
        return answer;
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override
    {
        const Steinberg::int32 n = movable(numBytes, std::int64_t{1} << 30);
        if (numBytesWritten != nullptr)
            *numBytesWritten = std::max(n, Steinberg::int32{0});
        if (n < 0)
            return Steinberg::kInternalError;
        const auto* p = static_cast<const unsigned char*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        return answer;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64*) override { return Steinberg::kNotImplemented; }

private:
    /// Bytes this call moves, or -1 when it fails.
    Steinberg::int32 movable(Steinberg::int32 asked, std::int64_t available)
    {
        ++calls;
        if ((failFromCall != 0 && calls >= failFromCall) || asked < 0)
            return -1;
        std::int64_t n = std::min<std::int64_t>(std::int64_t{asked} - shortBy, available);
        if (perCall > 0)
            n = std::min<std::int64_t>(n, perCall);
        return static_cast<Steinberg::int32>(std::max<std::int64_t>(n, 0));
    }
};

/// Float buffers for one block (stereo or mono) and the ProcessData pointing at them.
struct Block {
    Block(int channels, int samples) : in(static_cast<std::size_t>(channels)), out(static_cast<std::size_t>(channels))
    {
        for (int c = 0; c < channels; ++c) {
            in[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(samples), 0.0f);
            out[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(samples), 7.0f);
            inPointers[c] = in[static_cast<std::size_t>(c)].data();
            outPointers[c] = out[static_cast<std::size_t>(c)].data();
        }
        inBus.numChannels = outBus.numChannels = channels;
        inBus.channelBuffers32 = inPointers;
        outBus.channelBuffers32 = outPointers;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = samples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
    }
    std::vector<std::vector<float>> in, out;
    float* inPointers[2] = {nullptr, nullptr};
    float* outPointers[2] = {nullptr, nullptr};
    Steinberg::Vst::AudioBusBuffers inBus{}, outBus{};
    Steinberg::Vst::ProcessData data{};
};

} // namespace zel::oneknob::testing

#pragma GCC diagnostic pop
