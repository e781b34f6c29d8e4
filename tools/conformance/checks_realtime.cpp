// Checklist rows 6.9: real-time safety. R1, R2 and R5 are the tripwire armed around every process
// call of the suite (processing.h); here the tripwire proves itself, and R6 counts page faults.
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"
#include "tripwire.h"

#if defined(__linux__)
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

VEXLO_CHECK(900, "R6", "no minor page faults on the audio thread in the first 100 blocks after activation")
{
#if defined(__linux__) && defined(RUSAGE_THREAD)
    Driver d(check, Setup{96000.0, 512, kSample32, 2});
    if (!d.start())
        return;
    const Signal input = noise(2, 512, 1);
    // The blocks live on this stack and only the process call is measured, so every fault counted
    // is the plug-in's.
    rusage before{}, after{};
    long faults = 0;
    for (int b = 0; b < 100; ++b) {
        StereoStackBlock<512> block(input, 0);
        getrusage(RUSAGE_THREAD, &before);
        d.fx.processor->process(block.data);
        getrusage(RUSAGE_THREAD, &after);
        faults += after.ru_minflt - before.ru_minflt;
    }
    EXPECT(faults == 0, "minor page faults in process: ", faults);
#else
    check.note("per-thread page-fault counts are Linux only");
#endif
}
