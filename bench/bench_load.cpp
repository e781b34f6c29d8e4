// Load to ready, as a host scanning or inserting the plug-in does it: open the module inside the
// bundle (dlopen, immediate binding), ModuleEntry, GetPluginFactory, create the effect,
// initialize, setupProcessing (stereo, 32-bit, 512-sample blocks) and setActive(true). Each
// measurement runs in a fresh child process (fork), so the module's loading and static set-up are
// timed every time, not found already loaded. Milliseconds of wall time per load ("ms_to_ready").
//
//   tools/bench.sh --benchmark_filter=LoadToReady

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const std::string library = std::string(VEXLO_BENCH_BUNDLE_DIR) + "/Contents/x86_64-linux/ZEL Vexlo.so";

/// Seconds from nothing to an active instance at `rate`, or a negative value on failure.
double loadToReady(double rate)
{
    const auto start = std::chrono::steady_clock::now();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return -1.0;
    auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    auto* getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr || !entry(handle))
        return -2.0;
    IPluginFactory* factory = getFactory();
    PClassInfo info{};
    if (factory == nullptr || factory->getClassInfo(0, &info) != kResultOk)
        return -3.0;
    void* object = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid, &object) != kResultOk || object == nullptr)
        return -4.0;
    auto* component = static_cast<IComponent*>(object);
    if (component->initialize(nullptr) != kResultOk)
        return -5.0;
    IAudioProcessor* processor = nullptr;
    if (component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk)
        return -6.0;
    ProcessSetup setup{kRealtime, kSample32, 512, rate};
    if (processor->setupProcessing(setup) != kResultOk || component->setActive(true) != kResultOk)
        return -7.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void LoadToReady(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    double total = 0.0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            const double seconds = loadToReady(rate);
            const ssize_t written = write(fds[1], &seconds, sizeof seconds);
            _exit(written == sizeof seconds ? 0 : 1);
        }
        close(fds[1]);
        double seconds = -100.0;
        const ssize_t got = read(fds[0], &seconds, sizeof seconds);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != sizeof seconds || seconds < 0.0) {
            state.SkipWithError(("loading failed at step " + std::to_string(-seconds)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["ms_to_ready"] = 1e3 * total / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(LoadToReady)
    ->ArgName("rate")
    ->Arg(48000)
    ->Arg(96000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
