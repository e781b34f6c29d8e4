// Checklist rows 6.3: set-up and activation order (S1-S11).
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"

#include "dsp/engine_limits.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <cmath>
#include <iterator>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

/// The latency and tail the product publishes for each rate it takes. Written out on purpose: S5
/// compares what the plug-in reports with these figures, so it must not read them from the
/// engine's own table, where a slip would then pass unseen.
struct PublishedFigures {
    double sampleRateHz;
    uint32 latencySamples;
    uint32 tailSamples;
};
constexpr PublishedFigures publishedFigures[] = {
    {44100.0, 27064, 71164}, {48000.0, 27103, 75103}, {88200.0, 54129, 142329}, {96000.0, 54207, 150207}};

const PublishedFigures* publishedFiguresAt(double sampleRateHz)
{
    for (const PublishedFigures& figures : publishedFigures)
        if (figures.sampleRateHz == sampleRateHz)
            return &figures;
    return nullptr;
}

bool allZero(const Signal& s, std::size_t from = 0)
{
    for (const auto& c : s)
        for (std::size_t i = from; i < c.size(); ++i)
            if (c[i] != 0.0)
                return false;
    return true;
}

} // namespace

VEXLO_CHECK(300, "S1", "the full valid life and the SDK's four rounds, both precisions")
{
    for (int32 size : {int32(kSample32), int32(kSample64)}) {
        Driver d(check, Setup{44100.0, 8192, size, 2});
        if (!d.start())
            return;
        EXPECT(d.fx.controller->setParamNormalized(1, 0.8) == kResultOk, "amount");
        const Signal input = noise(2, 64 * 3, 5);
        for (int b = 0; b < 3; ++b)
            d.block(input, static_cast<std::size_t>(64 * b), 64);
        EXPECT(d.fx.processor->setProcessing(false) == kResultOk, "setProcessing(false)");
        EXPECT(d.fx.component->setActive(false) == kResultOk, "setActive(false)");
        for (int round = 0; round < 4; ++round) {
            ProcessSetup setup{kRealtime, size, 8192, 44100.0};
            EXPECT(d.fx.processor->setupProcessing(setup) == kResultOk, "round ", round, " setupProcessing");
            EXPECT(d.fx.component->setActive(true) == kResultOk, "round ", round, " activate (buses ",
                   round < 2 ? "active" : "inactive", ")");
            EXPECT(d.fx.component->setActive(false) == kResultOk, "round ", round, " deactivate");
            for (BusDirection dir : {kInput, kOutput})
                d.fx.component->activateBus(kAudio, dir, 0, false);
            EXPECT(d.fx.component->terminate() == kResultOk, "round ", round, " terminate");
            EXPECT(d.fx.component->initialize(d.fx.host) == kResultOk, "round ", round, " initialize");
            if (round < 2)
                for (BusDirection dir : {kInput, kOutput})
                    d.fx.component->activateBus(kAudio, dir, 0, true);
        }
        EXPECT(d.fx.controller->getParamNormalized(1) == 0.8, "parameter values survive terminate/initialize");
        ProcessSetup setup{kRealtime, size, 8192, 44100.0};
        EXPECT(d.fx.processor->setupProcessing(setup) == kResultOk && d.fx.component->setActive(true) == kResultOk &&
                   d.fx.processor->setProcessing(true) == kResultOk,
               "works again after terminate/initialize");
        for (int b = 0; b < 3; ++b)
            d.block(input, static_cast<std::size_t>(64 * b), 64);
    }
}

VEXLO_CHECK(310, "S2", "suspend and resume: 3 and 100 rounds, each resume starts from silence")
{
    Driver d(check, Setup{48000.0, 512, kSample32, 2});
    if (!d.start())
        return;
    const Signal loud = noise(2, 512, 9);
    const uint32 latency = d.fx.processor->getLatencySamples();
    const int rounds = Check::quick ? 13 : 103;
    for (int round = 0; round < rounds; ++round) {
        d.block(loud, 0, 512);
        d.fx.processor->setProcessing(false);
        EXPECT(d.fx.component->setActive(false) == kResultOk && d.fx.component->setActive(true) == kResultOk, "round ",
               round);
        d.fx.processor->setProcessing(true);
        d.output.assign(2, {});
        if (round % 25 == 0 || round < 3) {
            // After the reset the first `latency` samples are exactly zero whatever the input.
            Signal more = noise(2, 1024, 100u + static_cast<std::uint32_t>(round));
            for (int b = 0; b * 1024 < static_cast<int>(latency) + 1024; ++b)
                d.block(more, 0, 1024);
            Signal head = d.output;
            for (auto& c : head)
                c.resize(latency);
            EXPECT(allZero(head), "round ", round, ": resume starts from silence");
            d.output.assign(2, {});
        }
    }
}

VEXLO_CHECK(320, "S3-S4", "maximum block change the SDK way; setProcessing toggles")
{
    Driver d(check, Setup{48000.0, 256, kSample32, 2});
    if (!d.start())
        return;
    const Signal input = noise(2, 4096, 1);
    d.block(input, 0, 256);
    d.fx.processor->setProcessing(false);
    d.fx.component->setActive(false);
    ProcessSetup bigger{kRealtime, kSample32, 4096, 48000.0};
    EXPECT(d.fx.processor->setupProcessing(bigger) == kResultOk, "new maximum");
    EXPECT(d.fx.component->setActive(true) == kResultOk && d.fx.processor->setProcessing(true) == kResultOk, "restart");
    d.setup.maxBlockSamples = 4096;
    d.block(input, 0, 4096);
    for (TBool s : {TBool(false), TBool(true), TBool(false), TBool(true)})
        EXPECT(d.fx.processor->setProcessing(s) == kResultOk, "setProcessing ", int(s), " with no block between");
    d.block(input, 0, 4096);
}

VEXLO_CHECK(330, "S5", "sample-rate table")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    EXPECT(fx.processor->getLatencySamples() == 0 && fx.processor->getTailSamples() == 0, "0 before any set-up");
    // Every rate the engine runs at (the last one is 96 kHz) has published figures to meet.
    for (const zel::dsp::EngineRate& engineRate : zel::dsp::engineRates) {
        const double rate = engineRate.sampleRateHz;
        const PublishedFigures* r = publishedFiguresAt(rate);
        if (!EXPECT(r != nullptr, rate, " has no published latency"))
            continue;
        ProcessSetup setup{kRealtime, kSample32, 1024, rate};
        EXPECT(fx.processor->setupProcessing(setup) == kResultOk, rate, " accepted");
        EXPECT(fx.processor->getLatencySamples() == r->latencySamples, rate, " latency ",
               fx.processor->getLatencySamples());
        EXPECT(fx.processor->getTailSamples() == r->tailSamples, rate, " tail ", fx.processor->getTailSamples());
        EXPECT(fx.processor->getTailSamples() - fx.processor->getLatencySamples() >= static_cast<uint32>(rate),
               "tail at least a second longer than the latency");
    }
    // The refused rates below leave the last preparation, at 96 kHz, in place.
    static_assert(std::size(publishedFigures) == 4 && publishedFigures[3].sampleRateHz == 96000.0);
    constexpr uint32 latencyAt96k = publishedFigures[3].latencySamples;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double bad : {22050.0, 32000.0, 192000.0, 384000.0, 1234.5678, 12345.678, 123456.78, 1234567.8, 8000.0,
                       768000.0, 45678.901, 0.0, -48000.0, nan, inf, -inf, 48000.000001}) {
        ProcessSetup setup{kRealtime, kSample32, 1024, bad};
        EXPECT(fx.processor->setupProcessing(setup) == kInvalidArgument, bad, " refused");
        EXPECT(fx.processor->getLatencySamples() == latencyAt96k, bad, ": the previous preparation stays");
    }
    EXPECT(fx.component->setActive(true) == kResultOk, "the next activation uses the previous set-up");
    EXPECT(fx.processor->getLatencySamples() == latencyAt96k, "latency after activation");
    fx.component->setActive(false);
}

VEXLO_CHECK(340, "S6", "maximum block sizes")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    constexpr int32 subBlock = zel::dsp::maxSubBlockSamples;
    for (int32 size : {1, 2, 31, 64, subBlock - 1, subBlock, subBlock + 1, 4096, 8192, 16384}) {
        ProcessSetup setup{kRealtime, kSample32, size, 48000.0};
        EXPECT(fx.processor->setupProcessing(setup) == kResultOk, size, " accepted");
    }
    for (int32 size : {0, -1}) {
        ProcessSetup setup{kRealtime, kSample32, size, 48000.0};
        EXPECT(fx.processor->setupProcessing(setup) == kInvalidArgument, size, " refused");
    }
    // Decided: an absurd maximum is accepted; nothing is sized by it (the engine works in
    // sub-blocks of at most maxSubBlockSamples). Either way a normal set-up works afterwards.
    ProcessSetup absurd{kRealtime, kSample32, 0x7FFFFFFF, 48000.0};
    const tresult r = absurd.maxSamplesPerBlock > 0 ? fx.processor->setupProcessing(absurd) : kResultFalse;
    EXPECT(r == kResultOk || r == kResultFalse, "absurd maximum: ", r);
    ProcessSetup normal{kRealtime, kSample32, 512, 48000.0};
    EXPECT(fx.processor->setupProcessing(normal) == kResultOk && fx.component->setActive(true) == kResultOk,
           "normal after absurd");
    fx.component->setActive(false);
}

VEXLO_CHECK(350, "S7", "sample sizes and process modes")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    EXPECT(fx.processor->canProcessSampleSize(kSample32) == kResultTrue, "32-bit");
    EXPECT(fx.processor->canProcessSampleSize(kSample64) == kResultTrue, "64-bit");
    EXPECT(fx.processor->canProcessSampleSize(2) == kResultFalse &&
               fx.processor->canProcessSampleSize(-1) == kResultFalse,
           "others");
    ProcessSetup two{kRealtime, 2, 512, 48000.0};
    EXPECT(fx.processor->setupProcessing(two) == kInvalidArgument, "sample size 2 refused");
    // Decided: the process mode is not looked at; real-time, prefetch, offline and a nonsense
    // mode all give the same output.
    const Signal input = noise(2, 2048, 21);
    Signal reference;
    for (int32 mode : {int32(kRealtime), int32(kPrefetch), int32(kOffline), 77}) {
        Driver d(check, Setup{48000.0, 512, kSample32, 2, mode});
        if (!d.start())
            return;
        d.run(input, {512});
        if (mode == kRealtime)
            reference = d.output;
        else
            EXPECT(identical(reference, d.output), "mode ", mode, " output equals real-time");
    }
}

VEXLO_CHECK(360, "S8", "out-of-order calls")
{
    Driver d(check, Setup{48000.0, 256, kSample32, 2});
    std::string error;
    if (!EXPECT(d.fx.createInitialized(check.module().factory(), error), error))
        return;
    EXPECT(d.fx.component->setActive(true) == kNotInitialized, "activate before any set-up");
    const Signal input = noise(2, 256, 2);
    d.block(input, 0, 256, {}, Placement::outOfPlace, kNotInitialized); // audio before any set-up
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    EXPECT(d.fx.processor->setupProcessing(setup) == kResultOk, "setupProcessing");
    // Decided (our design): repeated activation and deactivation are accepted and change nothing.
    EXPECT(d.fx.component->setActive(true) == kResultOk && d.fx.component->setActive(true) == kResultOk,
           "activate twice");
    EXPECT(d.fx.processor->setupProcessing(setup) == kResultFalse, "setupProcessing while active");
    EXPECT(d.fx.component->setActive(false) == kResultOk && d.fx.component->setActive(false) == kResultOk,
           "deactivate twice");
    EXPECT(d.fx.processor->setProcessing(true) == kResultOk, "setProcessing(true) while inactive");
    d.fx.processor->setProcessing(false);
    EXPECT(d.fx.component->setActive(true) == kResultOk && d.fx.processor->setProcessing(true) == kResultOk, "start");
    d.block(input, 0, 256);
    EXPECT(d.fx.component->terminate() == kResultOk, "terminate while active and processing");
    d.fx.initialized = false;
    d.block(input, 0, 256, {}, Placement::outOfPlace, kNotInitialized);
}

VEXLO_CHECK(370, "S9", "no stale delay-line content survives a reset")
{
    for (int kind = 0; kind < 3; ++kind) {
        Driver d(check, Setup{48000.0, 1024, kSample32, 2});
        if (!d.start())
            return;
        const Signal loud = noise(2, 96000, 31);
        d.run(loud, {1024});
        if (kind == 0) {
            d.fx.processor->setProcessing(false);
            d.fx.processor->setProcessing(true);
        } else if (kind == 1) {
            d.fx.component->setActive(false);
            d.fx.component->setActive(true);
        } else {
            d.stop();
            ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
            EXPECT(d.fx.processor->setupProcessing(setup) == kResultOk, "new set-up");
            d.fx.component->setActive(true);
            d.fx.processor->setProcessing(true);
            d.setup.maxBlockSamples = 512;
        }
        d.output.assign(2, {});
        d.inputSilenceMask = 3;
        const Signal quiet = silence(2, d.fx.processor->getTailSamples() + 1024u);
        d.run(quiet, {512});
        EXPECT(allZero(d.output), "reset kind ", kind, ": output exactly zero from its first sample");
    }
}

VEXLO_CHECK(380, "S10", "latency and tail before preparation, per rate, after arrangement changes, while active")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    EXPECT(fx.processor->getLatencySamples() == 0 && fx.processor->getTailSamples() == 0, "0 before preparation");
    for (const PublishedFigures& r : publishedFigures) {
        ProcessSetup setup{kRealtime, kSample64, 333, r.sampleRateHz};
        fx.processor->setupProcessing(setup);
        for (SpeakerArrangement arr :
             {SpeakerArrangement(SpeakerArr::kMono), SpeakerArrangement(SpeakerArr::kStereo)}) {
            fx.processor->setBusArrangements(&arr, 1, &arr, 1);
            EXPECT(fx.processor->getLatencySamples() == r.latencySamples &&
                       fx.processor->getTailSamples() == r.tailSamples,
                   r.sampleRateHz, " arrangement ", arr);
        }
        fx.component->setActive(true);
        EXPECT(fx.processor->getLatencySamples() == r.latencySamples, r.sampleRateHz, " while active");
        fx.component->setActive(false);
    }
}

VEXLO_CHECK(390, "S11", "one shared instance in the SDK's order: the 64-bit run starts mono")
{
    Driver d(check, Setup{44100.0, 8192, kSample32, 1});
    if (!d.start())
        return;
    const Signal input = noise(1, 64 * 3, 4);
    for (int b = 0; b < 3; ++b)
        d.block(input, static_cast<std::size_t>(64 * b), 64);
    d.stop();
    ProcessSetup wide{kRealtime, kSample64, 8192, 44100.0};
    EXPECT(d.fx.processor->setupProcessing(wide) == kResultOk, "64-bit set-up while mono");
    d.setup.sampleSize = kSample64;
    EXPECT(d.fx.component->setActive(true) == kResultOk && d.fx.processor->setProcessing(true) == kResultOk, "start");
    for (int b = 0; b < 3; ++b)
        d.block(input, static_cast<std::size_t>(64 * b), 64);
}
