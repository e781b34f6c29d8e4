// Checklist rows 6.2: buses and arrangements (B1-B9).
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

std::string busName(const BusInfo& info)
{
    std::string s;
    for (int i = 0; i < 128 && info.name[i] != 0; ++i)
        s += static_cast<char>(info.name[i]);
    return s;
}

int popcount(SpeakerArrangement a)
{
    int n = 0;
    for (; a != 0; a >>= 1)
        n += static_cast<int>(a & 1u);
    return n;
}

/// Bus info and arrangement agree on both buses; returns the channel count (or -1).
int consistentChannels(Check& check, EffectInstance& fx, const char* when)
{
    int channels = -1;
    for (BusDirection dir : {kInput, kOutput}) {
        BusInfo info{};
        SpeakerArrangement arr = 0;
        const bool ok = fx.component->getBusInfo(kAudio, dir, 0, info) == kResultOk &&
                        fx.processor->getBusArrangement(dir, 0, arr) == kResultTrue;
        check.expect(ok && info.channelCount == popcount(arr),
                     describe(when, ": bus ", dir, " channel count ", info.channelCount, " vs arrangement ", arr),
                     __LINE__);
        if (channels == -1)
            channels = info.channelCount;
        else
            check.expect(channels == info.channelCount, describe(when, ": input and output agree"), __LINE__);
    }
    return channels;
}

} // namespace

VEXLO_CHECK(200, "B1", "bus counts")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    EXPECT(fx.component->getBusCount(kAudio, kInput) == 1 && fx.component->getBusCount(kAudio, kOutput) == 1,
           "audio 1 and 1");
    EXPECT(fx.component->getBusCount(kEvent, kInput) == 0 && fx.component->getBusCount(kEvent, kOutput) == 0,
           "no event buses");
    EXPECT(fx.component->getBusCount(7, kInput) == 0 && fx.component->getBusCount(kAudio, 5) == 0 &&
               fx.component->getBusCount(kAudio, -1) == 0,
           "invalid type or direction give 0");
}

VEXLO_CHECK(210, "B2", "bus info, and bad arguments")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    for (BusDirection dir : {kInput, kOutput}) {
        BusInfo info{};
        EXPECT(fx.component->getBusInfo(kAudio, dir, 0, info) == kResultOk, "bus ", dir);
        EXPECT(busName(info) == (dir == kInput ? "Input" : "Output"), "name ", busName(info));
        EXPECT(info.mediaType == kAudio && info.direction == dir && info.busType == kMain &&
                   info.flags == BusInfo::kDefaultActive && info.channelCount == 2,
               "main, default active, stereo");
    }
    struct Bad {
        MediaType type;
        BusDirection dir;
        int32 index;
    };
    const Bad bad[] = {{kAudio, kInput, -1}, {kAudio, kInput, 1}, {kAudio, kOutput, 1 << 30},
                       {kAudio, 2, 0},       {kAudio, -1, 0},     {kEvent, kInput, 0},
                       {9, kInput, 0}};
    for (const Bad& b : bad) {
        BusInfo info;
        std::memset(static_cast<void*>(&info), 0xA5, sizeof info);
        EXPECT(fx.component->getBusInfo(b.type, b.dir, b.index, info) != kResultOk, "type ", b.type, " dir ", b.dir,
               " index ", b.index);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
        bool untouched = true;
        for (std::size_t i = 0; i < sizeof info; ++i)
            untouched = untouched && bytes[i] == 0xA5;
        EXPECT(untouched, "record untouched for type ", b.type, " dir ", b.dir, " index ", b.index);
        SpeakerArrangement arr = 77;
        if (b.type == kAudio)
            EXPECT(fx.processor->getBusArrangement(b.dir, b.index, arr) != kResultOk && arr == 77,
                   "getBusArrangement dir ", b.dir, " index ", b.index);
    }
}

VEXLO_CHECK(220, "B3", "repeated bus info is byte-identical")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    for (BusDirection dir : {kInput, kOutput}) {
        BusInfo first;
        std::memset(static_cast<void*>(&first), 0x11, sizeof first);
        fx.component->getBusInfo(kAudio, dir, 0, first);
        for (int k = 0; k < 21; ++k) {
            BusInfo again;
            std::memset(static_cast<void*>(&again), 0x11 + 7 * k, sizeof again);
            fx.component->getBusInfo(kAudio, dir, 0, again);
            EXPECT(std::memcmp(&first, &again, sizeof first) == 0, "answer ", k, " of bus ", dir);
        }
    }
}

VEXLO_CHECK(230, "B4-B6", "arrangement table, consistency after every change, activation of buses")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    const SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo, surround = SpeakerArr::k51;
    const SpeakerArrangement stereoSurround = (1u << 4) | (1u << 5); // Ls Rs: two channels, not stereo
    struct Row {
        const char* what;
        std::vector<SpeakerArrangement> ins, outs;
        bool nullIns, nullOuts;
        bool accepted;
        int channels; // reported afterwards
    };
    const Row rows[] = {
        {"stereo/stereo", {stereo}, {stereo}, false, false, true, 2},
        {"mono/mono", {mono}, {mono}, false, false, true, 1},
        {"mono/stereo", {mono}, {stereo}, false, false, false, 1},
        {"stereo/mono", {stereo}, {mono}, false, false, false, 1},
        {"5.1/5.1", {surround}, {surround}, false, false, false, 1},
        {"stereo surround", {stereoSurround}, {stereoSurround}, false, false, false, 1},
        {"empty", {0}, {0}, false, false, false, 1},
        {"zero inputs", {}, {stereo}, false, false, false, 1},
        {"zero outputs", {stereo}, {}, false, false, false, 1},
        {"null arrays", {stereo}, {stereo}, true, true, false, 1},
        {"two inputs", {stereo, stereo}, {stereo}, false, false, false, 1},
        {"stereo again", {stereo}, {stereo}, false, false, true, 2},
    };
    for (const Row& r : rows) {
        auto ins = r.ins, outs = r.outs;
        const tresult result =
            fx.processor->setBusArrangements(r.nullIns ? nullptr : ins.data(), static_cast<int32>(ins.size()),
                                             r.nullOuts ? nullptr : outs.data(), static_cast<int32>(outs.size()));
        EXPECT((result == kResultTrue) == r.accepted, r.what, " gave ", result);
        EXPECT(consistentChannels(check, fx, r.what) == r.channels, r.what, ": channels after");
    }
    // Bus activation: real buses accept both states, bad ones are refused.
    for (BusDirection dir : {kInput, kOutput})
        for (TBool state : {TBool(false), TBool(true), TBool(true), TBool(false), TBool(true)})
            EXPECT(fx.component->activateBus(kAudio, dir, 0, state) == kResultOk, "activateBus ", dir, " ", int(state));
    EXPECT(fx.component->activateBus(kAudio, kInput, 1, true) != kResultOk, "activateBus index 1");
    EXPECT(fx.component->activateBus(kAudio, kInput, -1, true) != kResultOk, "activateBus index -1");
    EXPECT(fx.component->activateBus(kEvent, kInput, 0, true) != kResultOk, "activateBus event");
    EXPECT(fx.component->activateBus(kAudio, 3, 0, true) != kResultOk, "activateBus direction 3");
    // While active only the current arrangement is accepted.
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    EXPECT(fx.processor->setupProcessing(setup) == kResultOk, "setupProcessing");
    EXPECT(fx.component->setActive(true) == kResultOk, "setActive");
    SpeakerArrangement m = mono, s = stereo;
    EXPECT(fx.processor->setBusArrangements(&m, 1, &m, 1) == kResultFalse, "mono while active (stereo set)");
    EXPECT(fx.processor->setBusArrangements(&s, 1, &s, 1) == kResultTrue, "the same arrangement while active");
    EXPECT(consistentChannels(check, fx, "while active") == 2, "still stereo");
    fx.component->setActive(false);
}

VEXLO_CHECK(240, "B7", "stereo, mono, stereo, each followed by activation and processing")
{
    Driver d(check, Setup{48000.0, 512, kSample32, 2});
    if (!d.start())
        return;
    const uint32 latency = d.fx.processor->getLatencySamples();
    const Signal input = noise(2, 512 * 3, 7);
    for (SpeakerArrangement arr : {SpeakerArrangement(SpeakerArr::kStereo), SpeakerArrangement(SpeakerArr::kMono),
                                   SpeakerArrangement(SpeakerArr::kStereo)}) {
        d.stop();
        EXPECT(d.fx.processor->setBusArrangements(&arr, 1, &arr, 1) == kResultTrue, "arrangement ", arr);
        d.setup.channels = arr == SpeakerArr::kMono ? 1 : 2;
        d.output.assign(static_cast<std::size_t>(d.setup.channels), {});
        EXPECT(d.fx.component->setActive(true) == kResultOk, "activate after ", arr);
        EXPECT(d.fx.processor->setProcessing(true) == kResultOk, "processing after ", arr);
        EXPECT(d.fx.processor->getLatencySamples() == latency, "latency unchanged after ", arr);
        for (int b = 0; b < 3; ++b)
            d.block(input, static_cast<std::size_t>(512 * b),
                    512); // the first block after a change too: tripwire armed
    }
}

VEXLO_CHECK(250, "B8", "mono, terminate, initialize: buses, process and engine agree")
{
    Driver d(check, Setup{48000.0, 256, kSample32, 1});
    if (!d.start())
        return;
    d.stop();
    EXPECT(d.fx.component->terminate() == kResultOk, "terminate");
    EXPECT(d.fx.component->initialize(d.fx.host) == kResultOk, "initialize");
    const int channels = consistentChannels(check, d.fx, "after terminate/initialize");
    EXPECT(channels == 2, "buses are stereo again");
    // Before a new set-up nothing processes audio.
    d.setup.channels = 2;
    d.output.assign(2, {});
    const Signal input = noise(2, 1024, 3);
    d.block(input, 0, 256, {}, Placement::outOfPlace, kNotInitialized);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    EXPECT(d.fx.processor->setupProcessing(setup) == kResultOk, "setupProcessing");
    EXPECT(d.fx.component->setActive(true) == kResultOk, "setActive");
    d.fx.processor->setProcessing(true);
    for (int b = 0; b < 4; ++b)
        d.block(input, static_cast<std::size_t>(256 * b), 256); // both channels written (checker)
    // A mono block is refused now: the channel count follows the buses.
    d.setup.channels = 1;
    d.block(input, 0, 256, {}, Placement::outOfPlace, kInvalidArgument);
}

VEXLO_CHECK(260, "B9", "inactive buses with null channel pointers")
{
    for (int which = 0; which < 2; ++which) {
        Driver d(check, Setup{48000.0, 256, kSample32, 2});
        if (!d.start())
            return;
        const Signal input = noise(2, 256 * 8, 11);
        float inA[256] = {}, inB[256] = {}, outA[256], outB[256];
        float* ins[2] = {inA, inB};
        float* outs[2] = {outA, outB};
        float* nulls[2] = {nullptr, nullptr};
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = 2;
        outBus.numChannels = 2;
        inBus.channelBuffers32 = which == 0 ? nulls : ins;
        outBus.channelBuffers32 = which == 1 ? nulls : outs;
        ProcessData data{};
        data.symbolicSampleSize = kSample32;
        data.numSamples = 256;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        // An inactive input reads as silence; an output with null pointers is refused before
        // anything is written.
        d.rawProcess(data, which == 0 ? kResultOk : kInvalidArgument,
                     which == 0 ? "null input pointers" : "null output pointers");
        for (int b = 0; b < 8; ++b)
            d.block(input, static_cast<std::size_t>(256 * b), 256);
    }
}
