// Checklist rows 6.9: real-time safety. R1, R2 and R5 are the tripwire armed around every process
// call of the suite (processing.h); here the tripwire proves itself, and R6 counts page faults.
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"
#include "tripwire.h"

#if defined(__linux__)
#include <alloca.h>
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <stdexcept>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

VEXLO_CHECK(170, "R0", "the real-time tripwire is live")
{
    if (!tripwire::available()) {
        check.note("no tripwire in sanitizer builds: R1, R2 and R5 rely on the native and Windows builds");
        return;
    }
    tripwire::arm();
    tripwire::selfTest();
    EXPECT(tripwire::disarm() >= 2, "an allocation and a free counted");
    // A call into the plug-in that allocates (preparing the engine) is seen too.
    EffectInstance fx;
    std::string error;
    if (EXPECT(fx.createInitialized(check.module().factory(), error), error)) {
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        tripwire::arm();
        fx.processor->setupProcessing(setup);
        EXPECT(tripwire::disarm() > 0, "the plug-in's allocations in setupProcessing are counted");
    }
#if !defined(_WIN32)
    tripwire::arm();
    try {
        throw std::runtime_error("x");
    } catch (...) {
    }
    EXPECT(tripwire::disarm() >= 1, "a thrown exception counted");
#endif
}

#if defined(__linux__) && defined(RUSAGE_THREAD)
namespace {

/// Touches `bytes` of this thread's stack below the caller. Where the stack starts within its first
/// page is random, so whether a deep call into the plug-in reaches a page the thread never used
/// before is chance; with the pages touched first, a fault counted is one of the plug-in's own memory.
[[gnu::noinline]] void touchStack(std::size_t bytes)
{
    auto* area = static_cast<volatile char*>(alloca(bytes));
    for (std::size_t i = 0; i < bytes; i += 1024)
        area[i] = 0;
}

} // namespace
#endif

VEXLO_CHECK(900, "R6", "no minor page faults on the audio thread in the first 100 blocks after activation")
{
#if defined(__linux__) && defined(RUSAGE_THREAD)
    const Setup setup{96000.0, 512, kSample32, 2};
    const Signal input = noise(2, 512, 1);
    const auto processBlocks = [&input](Driver& driver, long& faults) {
        rusage before{}, after{};
        for (int b = 0; b < 100; ++b) {
            StereoStackBlock<512> block(input, 0);
            getrusage(RUSAGE_THREAD, &before);
            driver.fx.processor->process(block.data);
            getrusage(RUSAGE_THREAD, &after);
            faults += after.ru_minflt - before.ru_minflt;
        }
    };
    // Warm-up: a first instance runs the same blocks, so the code the process calls run (the
    // plug-in's and the maths library's, shared by every instance and mapped from their files on
    // first use) is in place, and so are the host's stack below this frame and getrusage itself.
    // It stays alive, so the measured instance's memory is its own, fresh from preparing.
    Driver warmUp(check, setup);
    if (!warmUp.start())
        return;
    long warmUpFaults = 0;
    processBlocks(warmUp, warmUpFaults);
    touchStack(std::size_t{1} << 20);

    // Measured: only the process calls of a new instance, its first 100 blocks after activation.
    Driver d(check, setup);
    if (!d.start())
        return;
    long faults = 0;
    processBlocks(d, faults);
    EXPECT(faults == 0, "minor page faults in process: ", faults);
#else
    check.note("per-thread page-fault counts are Linux only");
#endif
}
