// The plug-in's process callback: time per block at each rate, and under heavy writer traffic
// (a controller thread setting the amount as fast as it can while the audio thread processes with
// automation). The audio thread never waits: a publication that meets a busy writer is dropped,
// so the time per block must not grow with the traffic.
#include "plugin/effect.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor" // host doubles implement VST 3 interfaces

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

class OnePointQueue final : public IParamValueQueue {
public:
    double value = 0.5;
    ParamID PLUGIN_API getParameterId() override { return 1; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32, int32& offset, double& v) override
    {
        offset = 17;
        v = value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, double, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 2; }
    uint32 PLUGIN_API release() override { return 1; }
};

class OneQueueChanges final : public IParameterChanges {
public:
    OnePointQueue queue;
    int32 PLUGIN_API getParameterCount() override { return 1; }
    IParamValueQueue* PLUGIN_API getParameterData(int32) override { return &queue; }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 2; }
    uint32 PLUGIN_API release() override { return 1; }
};

void processBlocks(benchmark::State& state, bool writerTraffic)
{
    const double rate = static_cast<double>(state.range(0));
    const int32 block = static_cast<int32>(state.range(1));
    FUnknown* created = zel::oneknob::Effect::create(nullptr);
    auto* component = static_cast<IComponent*>(created);
    auto* effect = static_cast<zel::oneknob::Effect*>(component);
    if (effect == nullptr) {
        state.SkipWithError("the effect could not be created");
        return;
    }
    IAudioProcessor& processor = *effect;
    IEditController& controller = *effect;
    component->initialize(nullptr);
    ProcessSetup setup{kRealtime, kSample32, block, rate};
    processor.setupProcessing(setup);
    component->setActive(true);
    processor.setProcessing(true);

    std::vector<float> l(static_cast<std::size_t>(block), 0.1f), r(static_cast<std::size_t>(block), -0.1f);
    std::vector<float> ol(static_cast<std::size_t>(block)), orr(static_cast<std::size_t>(block));
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {ol.data(), orr.data()};
    AudioBusBuffers in{}, out{};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = ins;
    out.channelBuffers32 = outs;
    OneQueueChanges changes;
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = block;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = &changes;

    std::atomic<bool> stop{false};
    std::thread writer;
    if (writerTraffic)
        writer = std::thread([&] {
            for (unsigned k = 0; !stop.load(std::memory_order_relaxed); ++k)
                controller.setParamNormalized(1, (k % 1000) / 1000.0);
        });
    unsigned k = 0;
    for (auto _ : state) {
        changes.queue.value = (++k % 100) / 100.0;
        benchmark::DoNotOptimize(processor.process(data));
    }
    stop = true;
    if (writer.joinable())
        writer.join();
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
    processor.setProcessing(false);
    component->setActive(false);
    component->terminate();
    component->release();
}

void pluginProcess(benchmark::State& state) { processBlocks(state, false); }
void pluginProcessUnderWriterTraffic(benchmark::State& state) { processBlocks(state, true); }

} // namespace

BENCHMARK(pluginProcess)
    ->Name("BM_PluginProcess")
    ->Args({44100, 512})
    ->Args({48000, 64})
    ->Args({48000, 512})
    ->Args({96000, 512})
    ->Args({96000, 4096});
BENCHMARK(pluginProcessUnderWriterTraffic)
    ->Name("BM_PluginProcessUnderWriterTraffic")
    ->Args({48000, 512})
    ->UseRealTime();
