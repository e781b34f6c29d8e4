// Checklist rows 6.4: processing and silence flags (P1-P18). Every block goes through the
// checker of processing.h (with the real-time tripwire armed).
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"

#include "dsp/engine_limits.h"

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <xmmintrin.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

/// Output equals input delayed by `delay` samples (exactly).
bool delayedCopy(const Signal& in, const Signal& out, std::size_t delay, double tolerance = 0.0)
{
    for (std::size_t c = 0; c < out.size(); ++c)
        for (std::size_t i = 0; i < out[c].size(); ++i) {
            const double want = i >= delay && i - delay < in[c].size() ? in[c][i - delay] : 0.0;
            if (std::fabs(out[c][i] - want) > tolerance)
                return false;
        }
    return true;
}

} // namespace

VEXLO_CHECK(400, "P1", "the SDK's standard run: 3 blocks of 64 flagged zeros, both precisions")
{
    for (int32 size : {int32(kSample32), int32(kSample64)}) {
        Driver d(check, Setup{44100.0, 8192, size, 2});
        if (!d.start())
            return;
        d.inputSilenceMask = 3;
        const Signal zeros = silence(2, 64);
        for (int b = 0; b < 3; ++b)
            d.block(zeros, 0, 64);
    }
}

VEXLO_CHECK(410, "P2", "noise grid: rates x block sizes x precisions x placement x channels")
{
    constexpr int32 subBlock = zel::dsp::maxSubBlockSamples;
    const std::vector<int32> sizes =
        Check::quick ? std::vector<int32>{1, 64, 2027, 4096}
                     : std::vector<int32>{1, 17, 64, 128, 256, 512, 1024, 2027, subBlock, 4096, 8192};
    std::vector<double> gridRates;
    for (const zel::dsp::EngineRate& rate : zel::dsp::engineRates)
        gridRates.push_back(rate.sampleRateHz);
    if (Check::quick)
        gridRates = {gridRates.front(), gridRates.back()}; // the lowest and the highest rate
    for (double rate : gridRates)
        for (int32 precision : {int32(kSample32), int32(kSample64)})
            for (int channels : {1, 2}) {
                Driver d(check, Setup{rate, 8192, precision, channels});
                if (!d.start())
                    return;
                for (Placement placement : {Placement::outOfPlace, Placement::inPlace})
                    for (int32 size : sizes) {
                        const Signal input =
                            noise(channels, static_cast<std::size_t>(size) * 10, static_cast<std::uint32_t>(size));
                        for (int b = 0; b < 10 && !check.failed(); ++b)
                            d.block(input, static_cast<std::size_t>(size * b), size, {}, placement);
                    }
            }
}

VEXLO_CHECK(420, "P3", "random block sizes")
{
    std::mt19937 random(1234);
    {
        Driver d(check, Setup{48000.0, 8192, kSample32, 2});
        if (!d.start())
            return;
        const Signal input = noise(2, 8192, 5);
        std::uniform_int_distribution<int32> size(0, 8191);
        d.block(input, 0, 0);
        for (int b = 0; b < 60 && !check.failed(); ++b)
            d.block(input, 0, size(random));
    }
    Driver d(check, Setup{48000.0, 2048, kSample64, 2});
    if (!d.start())
        return;
    const Signal input = noise(2, 2048, 6);
    std::uniform_int_distribution<int32> size(2, 2048);
    std::uniform_int_distribution<int> coin(0, 4);
    for (int b = 0; b < 200 && !check.failed(); ++b)
        d.block(input, 0, coin(random) == 0 ? 1 : size(random));
}

VEXLO_CHECK(430, "P4-P8", "flush blocks, input and output silence flags, tail, dry alignment")
{
    Driver d(check, Setup{48000.0, 1024, kSample32, 2});
    if (!d.start())
        return;
    // P4 (a): no buses at all, a queue without points and one with a point at offset 0.
    {
        ProcessData data{};
        data.symbolicSampleSize = kSample32;
        ParamChanges changes;
        changes.add(new ParamQueue(1, {}));
        data.inputParameterChanges = &changes;
        d.rawProcess(data, kResultOk, "flush without buses, empty queue");
        changes.queues[0]->points.push_back({0, 0.25});
        d.rawProcess(data, kResultOk, "flush without buses, one point");
        EXPECT(d.fx.controller->getParamNormalized(1) == 0.25, "a flush block's point is applied and published");
        // (b) bus counts 0 with arrays present and 0 channels.
        AudioBusBuffers in{}, out{};
        out.silenceFlags = 0x77;
        data.inputs = &in;
        data.outputs = &out;
        d.rawProcess(data, kResultOk, "bus counts 0 with arrays");
        data.numInputs = data.numOutputs = 1;
        d.rawProcess(data, kResultOk, "0 channels, 0 samples");
        EXPECT(out.silenceFlags == 0x77, "silence flags untouched by a flush");
        d.fx.controller->setParamNormalized(1, 0.5);
    }
    // (c) full buffers with 0 samples.
    const Signal input = noise(2, 1024, 8);
    d.block(input, 0, 0);
    // P5: every input mask with zeroed data, bits above the channel count, a flag over non-zero data.
    const Signal zeros = silence(2, 1024);
    for (std::uint64_t mask : {0ull, 1ull, 2ull, 3ull, 0xFFull, ~0ull}) {
        d.inputSilenceMask = mask;
        d.block(zeros, 0, 1024);
    }
    d.inputSilenceMask = 3;
    d.block(input, 0, 1024); // flagged but not zero: treated as silence
    // P6/P7: noise, then flagged silence; bits stay clear until latency + tail have passed, and
    // everything after is below 1e-7 (here: exactly zero).
    d.inputSilenceMask = 0;
    const Signal loud = noise(2, 48000, 9);
    d.run(loud, {1024});
    d.output.assign(2, {});
    d.inputSilenceMask = 3;
    const uint32 tail = d.fx.processor->getTailSamples();
    const Signal quiet = silence(2, tail + 2048);
    d.run(quiet, {1024});
    double worst = 0.0;
    for (const auto& c : d.output)
        for (std::size_t i = tail; i < c.size(); ++i)
            worst = std::max(worst, std::fabs(c[i]));
    EXPECT(worst < 1e-7, "after latency plus tail the output is below 1e-7: ", worst);
    // P8: impulse and noise at the fully dry setting and in bypass: the input delayed by exactly
    // the reported latency, bit for bit (the dry path keeps the sample width).
    for (int32 precision : {int32(kSample32), int32(kSample64)})
        for (int mode = 0; mode < 2; ++mode) {
            Driver dry(check, Setup{44100.0, 512, precision, 2});
            if (!dry.start())
                return;
            EXPECT(dry.fx.controller->setParamNormalized(mode == 0 ? 1u : 0u, mode == 0 ? 0.0 : 1.0) == kResultOk,
                   "dry setting");
            const std::size_t latency = dry.fx.processor->getLatencySamples();
            Signal signal = noise(2, latency + 4096, 77);
            signal[0][100] = 1.0;
            dry.run(signal, {512});
            EXPECT(delayedCopy(signal, dry.output, latency), mode == 0 ? "amount -100" : "bypass", ", precision ",
                   precision, ": output is the input delayed by ", latency);
        }
}

VEXLO_CHECK(440, "P9", "bypass switched at offset k inside a block")
{
    for (int32 precision : {int32(kSample32), int32(kSample64)})
        for (int32 k : {0, 1, 100, 511}) {
            Driver d(check, Setup{48000.0, 512, precision, 2});
            if (!d.start())
                return;
            const std::size_t latency = d.fx.processor->getLatencySamples();
            const std::size_t at = latency + 2048 + static_cast<std::size_t>(k);
            Signal input = noise(2, at + 4096, 3, 0.25);
            d.run(input, {512}, {Lane{0, {{static_cast<std::int64_t>(at), 1.0}}}});
            // Steady bypass: dry delayed by the latency, from the end of the glide after the switch.
            const auto glide = static_cast<std::size_t>(std::lround(zel::dsp::glideSeconds * d.setup.sampleRateHz));
            double worstAfter = 0.0, largestStep = 0.0, inputStep = 0.0;
            for (std::size_t c = 0; c < 2; ++c) {
                for (std::size_t i = at + glide; i < d.output[c].size(); ++i)
                    worstAfter = std::max(worstAfter, std::fabs(d.output[c][i] - input[c][i - latency]));
                for (std::size_t i = at - 16; i < at + 256; ++i)
                    largestStep = std::max(largestStep, std::fabs(d.output[c][i] - d.output[c][i - 1]));
                for (std::size_t i = 1; i < input[c].size(); ++i)
                    inputStep = std::max(inputStep, std::fabs(input[c][i] - input[c][i - 1]));
            }
            EXPECT(worstAfter == 0.0, "k ", k, " precision ", precision, ": dry after the glide, worst ", worstAfter);
            EXPECT(largestStep <= 2.0 * inputStep, "k ", k,
                   ": no jump beyond twice the signal's own largest step: ", largestStep);
            EXPECT(d.fx.controller->getParamNormalized(0) == 1.0, "bypass published");
            d.fx.component->setActive(false);
            d.fx.component->setActive(true);
            EXPECT(d.fx.controller->getParamNormalized(0) == 1.0, "bypass survives an activation cycle");
        }
}

VEXLO_CHECK(450, "P10-P11", "block-partition invariance and determinism")
{
    const std::size_t length = Check::quick ? 48000 * 2 : 48000 * 10;
    const Signal input = noise(2, length, 2024, 0.3);
    std::vector<Lane> lanes;
    Lane amount{1, {}}, bypass{0, {}};
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(length); t += 4801) // steps and ramps
        amount.points.push_back({t, 0.5 + 0.5 * std::sin(static_cast<double>(t) * 1e-4)});
    for (std::int64_t t = 1000; t < 48000; t += 7)
        amount.points.push_back({t, static_cast<double>(t) / 48000.0});
    for (std::int64_t t : {std::int64_t{96001}, std::int64_t{150000}, std::int64_t{200003}, std::int64_t{333333}})
        bypass.points.push_back({t, bypass.points.size() % 2 == 0 ? 1.0 : 0.0});
    std::sort(amount.points.begin(), amount.points.end());
    lanes = {amount, bypass};

    auto render = [&](const std::vector<int32>& sizes, bool flushes) {
        Driver d(check, Setup{48000.0, 8192, kSample32, 2});
        d.start();
        std::size_t at = 0;
        for (std::size_t k = 0; at < length && !check.failed(); ++k) {
            const int32 n = std::min<int32>(sizes[k % sizes.size()], static_cast<int32>(length - at));
            if (flushes && k % 5 == 3)
                d.block(input, at, 0, lanes);
            d.block(input, at, n, lanes);
            at += static_cast<std::size_t>(n);
        }
        return d.output;
    };
    const Signal reference = render({8192}, false);
    std::vector<int32> randomSizes;
    std::mt19937 random(99);
    std::uniform_int_distribution<int32> size(1, 8192);
    for (int i = 0; i < 400; ++i)
        randomSizes.push_back(size(random));
    EXPECT(identical(reference, render({2047, 2049}, false)), "sizes 2047 and 2049");
    EXPECT(identical(reference, render(randomSizes, true)), "random sizes with flush blocks");
    std::vector<int32> firstSecondOnes(Check::quick ? 4800 : 48000, 1);
    for (int i = 0; i < 60; ++i)
        firstSecondOnes.push_back(8192);
    EXPECT(identical(reference, render(firstSecondOnes, false)), "1-sample blocks for the first second");
    EXPECT(identical(reference, render({8192}, false)), "P11: a second fresh instance");
}

VEXLO_CHECK(460, "P12-P13", "32 against 64 bit; hostile samples")
{
    const Signal input = noise(2, 48000, 12, 0.5);
    Driver narrow(check, Setup{48000.0, 1024, kSample32, 2});
    Driver wide(check, Setup{48000.0, 1024, kSample64, 2});
    if (!narrow.start() || !wide.start())
        return;
    narrow.run(input, {1024});
    wide.run(input, {1024});
    const double difference = maxDifference(narrow.output, wide.output);
    // Decided bound: 1e-5 absolute (the engine's stages run on 32-bit buffers either way; the
    // difference is the width of the dry path and of the final store).
    EXPECT(difference <= 1e-5, "32/64-bit difference ", difference);
    check.note(describe("32/64-bit max difference ", difference));

    Driver d(check, Setup{48000.0, 256, kSample32, 2});
    if (!d.start())
        return;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double hostile[] = {
        nan, inf, -inf, 1e30, -1e30, double{FLT_MAX}, -double{FLT_MAX}, double{FLT_MIN} * 0.5, -double{FLT_MIN} * 0.25};
    for (double v : hostile) {
        Signal s = silence(2, 256);
        for (auto& c : s)
            std::fill(c.begin(), c.end(), v);
        d.block(s, 0, 256); // checker: outputs finite, no subnormal
    }
    // Held past the latency, where the engine's own output begins: ±1e-40 (subnormal as a float)
    // at Auto and at +100 never gives a subnormal output sample (the checker sees every one).
    for (const double amount : {0.5, 1.0}) {
        Driver tiny(check, Setup{48000.0, 1024, kSample32, 2});
        if (!tiny.start())
            return;
        Signal s = silence(2, 2 * 48000); // past the latency by over a second
        for (std::size_t i = 0; i < s[0].size(); ++i)
            s[0][i] = s[1][i] = i % 3 == 0 ? 1e-40 : -1e-40;
        tiny.run(s, {1024}, {Lane{1, {{0, amount}}}});
    }
    Signal square = silence(2, 4096), nyquist = silence(2, 4096);
    for (std::size_t i = 0; i < 4096; ++i) {
        square[0][i] = square[1][i] = (i / 64) % 2 ? 1.0 : -1.0;
        nyquist[0][i] = nyquist[1][i] = i % 2 ? 1.0 : -1.0;
    }
    d.run(square, {256});
    d.run(nyquist, {256});
    d.run(silence(2, 4096), {256});
    // NaN in one channel only: read as 0, so the output equals that of the same input with zeros
    // in those places (both channels; the stereo stages are linked).
    Driver clean(check, Setup{48000.0, 256, kSample32, 2}), dirty(check, Setup{48000.0, 256, kSample32, 2});
    if (!clean.start() || !dirty.start())
        return;
    Signal good = noise(2, 8192, 13), bad = good;
    for (std::size_t i = 0; i < 8192; i += 3) {
        bad[0][i] = nan;
        good[0][i] = 0.0;
    }
    clean.run(good, {256});
    dirty.run(bad, {256});
    EXPECT(identical(clean.output, dirty.output), "NaN in one channel reads as 0");
}

VEXLO_CHECK(470, "P14", "malformed ProcessData")
{
    Driver d(check, Setup{48000.0, 512, kSample32, 2});
    if (!d.start())
        return;
    float a[1024] = {}, b[1024] = {}, c3[1024] = {}, o1[1024], o2[1024], o3[1024];
    float* ins[3] = {a, b, c3};
    float* outs[3] = {o1, o2, o3};
    auto fresh = [&](ProcessData& data, AudioBusBuffers& in, AudioBusBuffers& out) {
        in = {};
        out = {};
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = ins;
        out.channelBuffers32 = outs;
        out.silenceFlags = 0x5A;
        data = {};
        data.symbolicSampleSize = kSample32;
        data.numSamples = 512;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        for (int i = 0; i < 1024; ++i)
            o1[i] = o2[i] = o3[i] = 7.0f;
    };
    struct Row {
        const char* what;
        std::function<void(ProcessData&, AudioBusBuffers&, AudioBusBuffers&)> spoil;
        tresult expected;
    };
    float* nullChannel[2] = {o1, nullptr};
    const Row rows[] = {
        {"negative sample count", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.numSamples = -1; },
         kInvalidArgument},
        {"sample count -50000", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.numSamples = -50000; },
         kInvalidArgument},
        {"negative input bus count", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.numInputs = -1; },
         kInvalidArgument},
        {"negative output bus count", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.numOutputs = -1; },
         kInvalidArgument},
        {"two input buses", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.numInputs = 2; },
         kInvalidArgument},
        {"two output buses", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.numOutputs = 2; },
         kInvalidArgument},
        {"input count with null array", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.inputs = nullptr; },
         kInvalidArgument},
        {"output count with null array",
         [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.outputs = nullptr; }, kInvalidArgument},
        {"1 channel on stereo", [](ProcessData&, AudioBusBuffers& i, AudioBusBuffers&) { i.numChannels = 1; },
         kInvalidArgument},
        {"3 output channels", [](ProcessData&, AudioBusBuffers&, AudioBusBuffers& o) { o.numChannels = 3; },
         kInvalidArgument},
        {"null output channel array",
         [](ProcessData&, AudioBusBuffers&, AudioBusBuffers& o) { o.channelBuffers32 = nullptr; }, kInvalidArgument},
        {"null output channel",
         [&](ProcessData&, AudioBusBuffers&, AudioBusBuffers& o) { o.channelBuffers32 = nullChannel; },
         kInvalidArgument},
        {"sample size 2", [](ProcessData& p, AudioBusBuffers&, AudioBusBuffers&) { p.symbolicSampleSize = 2; },
         kInvalidArgument},
    };
    for (const Row& r : rows) {
        ProcessData data;
        AudioBusBuffers in, out;
        fresh(data, in, out);
        r.spoil(data, in, out);
        const double amountBefore = d.fx.controller->getParamNormalized(1);
        d.rawProcess(data, r.expected, r.what);
        bool untouched = out.silenceFlags == 0x5A;
        for (int i = 0; i < 1024; ++i)
            untouched = untouched && o1[i] == 7.0f && o2[i] == 7.0f && o3[i] == 7.0f;
        EXPECT(untouched, r.what, ": nothing written, silence flags unchanged");
        EXPECT(d.fx.controller->getParamNormalized(1) == amountBefore, r.what, ": no state changed");
    }
    // Decided: the block's own sample width rules (a 64-bit block after a 32-bit set-up is
    // processed as 64-bit), and a block longer than the maximum is processed in sub-blocks.
    double wa[1024] = {}, wb[1024] = {}, wo1[1024], wo2[1024];
    double* wins[2] = {wa, wb};
    double* wouts[2] = {wo1, wo2};
    ProcessData data;
    AudioBusBuffers in, out;
    fresh(data, in, out);
    data.symbolicSampleSize = kSample64;
    in.channelBuffers64 = wins;
    out.channelBuffers64 = wouts;
    d.rawProcess(data, kResultOk, "64-bit block after a 32-bit set-up");
    fresh(data, in, out);
    data.numSamples = 1024; // twice the maximum of 512
    d.rawProcess(data, kResultOk, "twice the maximum block");
    ParamChanges negative;
    negative.reportedCount = -3;
    fresh(data, in, out);
    data.inputParameterChanges = &negative;
    d.rawProcess(data, kInvalidArgument, "parameter changes with a negative count");
    ParamChanges failing;
    auto* q = new ParamQueue(1, {{0, 0.9}, {10, 0.1}});
    q->failReads = true;
    failing.add(q);
    fresh(data, in, out);
    data.inputParameterChanges = &failing;
    const double before = d.fx.controller->getParamNormalized(1);
    d.rawProcess(data, kResultOk, "a queue whose point reads fail");
    EXPECT(d.fx.controller->getParamNormalized(1) == before, "failed point reads are ignored");
}

VEXLO_CHECK(480, "P15-P18", "buffer aliasing, floating-point environment, process context and events")
{
    const Signal input = noise(2, 8192, 15);
    Signal outOfPlace;
    for (Placement placement :
         {Placement::outOfPlace, Placement::inPlace, Placement::crossed, Placement::sharedOutput}) {
        Driver d(check, Setup{48000.0, 512, kSample32, 2});
        if (!d.start())
            return;
        d.run(input, {512}, {}, placement);
        if (placement == Placement::outOfPlace)
            outOfPlace = d.output;
        if (placement == Placement::inPlace)
            EXPECT(identical(outOfPlace, d.output), "in place equals out of place bit for bit");
        // Decided: crossed and shared buffers are processed without a crash or a write outside
        // the block (the checker); their contents are not specified.
    }
    // P17: flush-to-zero on and off; the control word is compared around every call (checker).
    for (int ftz = 0; ftz < 2; ++ftz) {
        const unsigned int saved = _mm_getcsr();
        _mm_setcsr(ftz != 0 ? (saved | 0x8040u) : (saved & ~0x8040u));
        Driver d(check, Setup{48000.0, 512, kSample32, 2});
        if (d.start())
            d.run(noise(2, 8192, 16, 1e-30), {512});
        _mm_setcsr(saved);
    }
    // P18: a process context (null, valid, random) and event lists change nothing.
    Driver plain(check, Setup{48000.0, 512, kSample32, 2}), decorated(check, Setup{48000.0, 512, kSample32, 2});
    if (!plain.start() || !decorated.start())
        return;
    plain.run(input, {512});
    std::mt19937 random(18);
    for (std::size_t at = 0; at < 8192; at += 512) {
        StereoStackBlock<512> block(input, at);
        ProcessContext context{};
        unsigned char* raw = reinterpret_cast<unsigned char*>(&context);
        for (std::size_t i = 0; i < sizeof context; ++i)
            raw[i] = static_cast<unsigned char>(random());
        block.data.processContext = (at / 512) % 3 == 0 ? nullptr : &context;
        decorated.rawProcess(block.data, kResultOk, "with a process context");
        for (int i = 0; i < 512; ++i) {
            decorated.output[0].push_back(static_cast<double>(block.outLeft[i]));
            decorated.output[1].push_back(static_cast<double>(block.outRight[i]));
        }
    }
    EXPECT(identical(plain.output, decorated.output), "a process context changes nothing");
}
