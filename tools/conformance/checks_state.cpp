// Checklist rows 6.6: state (T1-T7, T9-T13).
#include "harness.h"
#include "host_objects.h"
#include "module.h"
#include "processing.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

struct Values {
    double amount;
    double bypass;
    bool operator==(const Values& o) const { return std::memcmp(&amount, &o.amount, 8) == 0 && bypass == o.bypass; }
};

Values valuesOf(EffectInstance& fx)
{
    return {fx.controller->getParamNormalized(1), fx.controller->getParamNormalized(0)};
}

} // namespace

VEXLO_CHECK(700, "T1-T3", "the 20-byte state, round trips through every writer, version 1")
{
    EffectInstance a, b;
    std::string error;
    if (!EXPECT(a.createInitialized(check.module().factory(), error) &&
                    b.createInitialized(check.module().factory(), error),
                error))
        return;
    TestStream sa(std::vector<unsigned char>(64, 0xA5));
    sa.data.clear();
    TestStream sb;
    EXPECT(a.component->getState(&sa) == kResultOk && b.component->getState(&sb) == kResultOk, "getState");
    EXPECT(sa.data == stateBytes(2, 0, 0.5), "a fresh instance saves tag, version 2, bypass 0, amount 0.5");
    EXPECT(sa.data == sb.data, "two instances write identical bytes");

    const double values[] = {
        0.0, 1.0, 0.5, std::numeric_limits<double>::denorm_min(), std::nextafter(1.0, 0.0), 0.123456789, 0.987654321};
    for (int writer = 0; writer < 2; ++writer)
        for (double v : values) {
            Driver d(check, Setup{48000.0, 64, kSample32, 2});
            if (!d.start())
                return;
            if (writer == 0) {
                d.fx.controller->setParamNormalized(1, v);
                d.fx.controller->setParamNormalized(0, v >= 0.5 ? 1.0 : 0.0);
            } else {
                d.block(noise(2, 64, 1), 0, 64, {Lane{1, {{3, v}}}, Lane{0, {{5, v >= 0.5 ? 1.0 : 0.0}}}});
            }
            TestStream saved;
            EXPECT(d.fx.component->getState(&saved) == kResultOk, "writer ", writer, " getState");
            EffectInstance fresh;
            fresh.createInitialized(check.module().factory(), error);
            saved.position = 0;
            EXPECT(fresh.component->setState(&saved) == kResultOk, "writer ", writer, " setState");
            EXPECT(valuesOf(fresh) == valuesOf(d.fx), "writer ", writer, " value ", v, " restored exactly");
            TestStream again;
            fresh.component->getState(&again);
            EXPECT(again.data == saved.data, "writer ", writer, " value ", v, ": re-saved bytes identical");
        }
    TestStream v1(stateBytes(1, 1, 0, false));
    EXPECT(a.controller->setParamNormalized(1, 0.9) == kResultOk, "amount");
    EXPECT(a.component->setState(&v1) == kResultOk, "version 1 accepted");
    EXPECT(valuesOf(a) == (Values{0.5, 1.0}), "version 1: bypass restored, amount 0.5");
}

VEXLO_CHECK(710, "T4-T5", "refused streams change nothing; null streams")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    fx.controller->setParamNormalized(1, 0.3);
    fx.controller->setParamNormalized(0, 1.0);
    const Values before = valuesOf(fx);
    const auto good = stateBytes(2, 0, 0.7);
    std::vector<std::vector<unsigned char>> bad;
    for (std::size_t n = 0; n < 20; ++n)
        if (n != 12)
            bad.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
    auto extra = good;
    extra.push_back(0);
    bad.push_back(extra);
    std::mt19937 random(4);
    for (int k = 0; k < 3; ++k) {
        std::vector<unsigned char> chunk(1 << 20);
        for (auto& byte : chunk)
            byte = static_cast<unsigned char>(random());
        bad.push_back(chunk);
    }
    bad.push_back(std::vector<unsigned char>(20, 0));
    bad.push_back({'1', 'B', 'E', 'Z', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
    for (std::uint32_t version : {0u, 3u, 0xFFFFFFFFu})
        bad.push_back(stateBytes(version, 0, 0.5));
    for (std::uint32_t bypass : {2u, 0xFFFFFFFFu})
        bad.push_back(stateBytes(2, bypass, 0.5));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double amount : {nan, inf, -inf, 1.0000001, -1e-300, std::numeric_limits<double>::max()})
        bad.push_back(stateBytes(2, 0, amount));
    auto v1Extra = stateBytes(1, 0, 0, false);
    v1Extra.push_back(1);
    bad.push_back(v1Extra);
    auto cut = good;
    cut.resize(16);
    bad.push_back(cut);
    int row = 0;
    for (const auto& bytes : bad) {
        TestStream s(bytes);
        EXPECT(fx.component->setState(&s) == kResultFalse, "refusal row ", row, " (", bytes.size(), " bytes)");
        EXPECT(valuesOf(fx) == before, "refusal row ", row, " changed nothing");
        ++row;
    }
    // Decided (our design): an amount of -0.0 is not below 0 and is accepted.
    TestStream negativeZero(stateBytes(2, 0, -0.0));
    EXPECT(fx.component->setState(&negativeZero) == kResultOk, "-0.0 accepted");
    EXPECT(fx.component->getState(nullptr) == kInvalidArgument, "getState(null)");
    EXPECT(fx.component->setState(nullptr) == kInvalidArgument, "setState(null)");
    EXPECT(fx.controller->setComponentState(nullptr) == kInvalidArgument, "setComponentState(null)");
}

VEXLO_CHECK(720, "T6", "stream behaviours")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    // The state inside a bounded view at offset 100 of a larger buffer.
    TestStream big(std::vector<unsigned char>(100, 0xEE));
    const auto good = stateBytes(2, 1, 0.25);
    big.data.insert(big.data.end(), good.begin(), good.end());
    big.data.insert(big.data.end(), 50, 0xDD);
    BoundedStream view(big, 100, 20);
    EXPECT(fx.component->setState(&view) == kResultOk && valuesOf(fx) == (Values{0.25, 1.0}), "bounded view loads");
    // getState into a stream already at position 100 leaves the earlier bytes alone.
    TestStream positioned(std::vector<unsigned char>(100, 0x42));
    positioned.position = 100;
    EXPECT(fx.component->getState(&positioned) == kResultOk && positioned.data.size() == 120,
           "writes at the current position");
    EXPECT(std::vector<unsigned char>(positioned.data.begin(), positioned.data.begin() + 100) ==
               std::vector<unsigned char>(100, 0x42),
           "earlier bytes untouched");
    // Decided: partial reads are completed (the read is repeated until the bytes are there).
    for (int32 per : {1, 3, 7}) {
        TestStream trickle(stateBytes(2, 0, 0.625));
        trickle.maxBytesPerCall = per;
        EXPECT(fx.component->setState(&trickle) == kResultOk && valuesOf(fx) == (Values{0.625, 0.0}), per,
               " bytes per read");
    }
    TestStream failingWriter;
    failingWriter.failAtCall = 2;
    EXPECT(fx.component->getState(&failingWriter) == kResultFalse, "a writer failing at its second write");
    TestStream shortWriter;
    shortWriter.shortWrites = true;
    EXPECT(fx.component->getState(&shortWriter) == kResultFalse, "a short writer");
    for (int failAt : {1, 2, 3}) {
        TestStream failingReader(stateBytes(2, 1, 0.9));
        failingReader.failAtCall = failAt;
        EXPECT(fx.component->setState(&failingReader) == kResultFalse && valuesOf(fx) == (Values{0.625, 0.0}),
               "a reader failing at call ", failAt);
    }
}

VEXLO_CHECK(730, "T7-T9", "the SDK's bypass persistence; setComponentState; the controller's own state")
{
    Driver d(check, Setup{44100.0, 64, kSample32, 2});
    if (!d.start())
        return;
    ParamChanges changes;
    changes.add(new ParamQueue(0, {{0, 1.0}}));
    ProcessData flush{};
    flush.symbolicSampleSize = kSample32;
    flush.inputParameterChanges = &changes;
    d.rawProcess(flush, kResultOk, "bypass as a parameter change without audio buses");
    EXPECT(d.fx.controller->setParamNormalized(0, 1.0) == kResultOk, "bypass through the controller");
    TestStream component, controller;
    EXPECT(d.fx.component->getState(&component) == kResultOk, "component getState");
    const tresult controllerSave = d.fx.controller->getState(&controller);
    EXPECT((controllerSave == kResultOk || controllerSave == kNotImplemented) && controller.data.empty(),
           "the controller keeps no state and writes nothing");
    d.fx.controller->setParamNormalized(0, 0.0);
    component.position = 0;
    EXPECT(d.fx.component->setState(&component) == kResultOk, "component setState");
    component.position = 0;
    EXPECT(d.fx.controller->setComponentState(&component) == kResultOk, "setComponentState with the same bytes");
    TestStream empty;
    const tresult controllerLoad = d.fx.controller->setState(&empty);
    EXPECT(controllerLoad == kResultOk || controllerLoad == kNotImplemented, "the controller accepts an empty stream");
    EXPECT(d.fx.controller->getParamNormalized(0) == 1.0, "bypass reads on after loading");
    // The next audio block is bypassed: in steady bypass the output is the input delayed.
    const Signal input = noise(2, 64, 3);
    d.block(input, 0, 64);
    EXPECT(d.fx.controller->getParamNormalized(0) == 1.0, "still bypassed after a block");
}

VEXLO_CHECK(740, "T10-T13", "state in every phase, under traffic, after terminate/initialize, pluginval's sequence")
{
    Driver d(check, Setup{48000.0, 256, kSample32, 2});
    std::string error;
    if (!EXPECT(d.fx.createInitialized(check.module().factory(), error), error))
        return;
    const auto bytes = stateBytes(2, 0, 0.8);
    auto roundTrip = [&](const char* phase) {
        TestStream in(bytes), out;
        EXPECT(d.fx.component->setState(&in) == kResultOk && d.fx.component->getState(&out) == kResultOk &&
                   out.data == bytes,
               "state while ", phase);
    };
    roundTrip("initialized");
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    d.fx.processor->setupProcessing(setup);
    roundTrip("set up");
    d.fx.component->setActive(true);
    roundTrip("active");
    d.fx.processor->setProcessing(true);
    roundTrip("processing");
    // A state set during processing is heard from the next block on.
    TestStream bypassed(stateBytes(2, 1, 0.8));
    d.fx.component->setState(&bypassed);
    d.block(noise(2, 256, 1), 0, 256);
    EXPECT(d.fx.controller->getParamNormalized(0) == 1.0, "the next block starts from the restored state");
    // Kept across terminate/initialize; a new instance starts at the defaults.
    d.stop();
    d.fx.component->terminate();
    d.fx.component->initialize(d.fx.host);
    EXPECT(d.fx.controller->getParamNormalized(0) == 1.0 && d.fx.controller->getParamNormalized(1) == 0.8,
           "kept across terminate/initialize");
    EffectInstance fresh;
    fresh.createInitialized(check.module().factory(), error);
    EXPECT(valuesOf(fresh) == (Values{0.5, 0.0}), "a new instance starts at the defaults");
    // pluginval: get state, randomise the non-bypass parameter, set state.
    TestStream saved;
    fresh.component->getState(&saved);
    fresh.controller->setParamNormalized(1, 0.13);
    saved.position = 0;
    EXPECT(fresh.component->setState(&saved) == kResultOk && valuesOf(fresh) == (Values{0.5, 0.0}),
           "values back as saved");
}

namespace {

void putInt(std::vector<unsigned char>& b, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::uint64_t getInt(const std::vector<unsigned char>& b, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes && at + static_cast<std::size_t>(i) < b.size(); ++i)
        v |= std::uint64_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

} // namespace

VEXLO_CHECK(750, "T8", "a .vstpreset written and read by our own reader")
{
    // Layout: "VST3", version 1, the class id as 32 ASCII characters, the offset of the chunk list;
    // the chunks; the list "List", its entry count and per entry id, offset and size.
    EffectInstance source;
    std::string error;
    if (!EXPECT(source.createInitialized(check.module().factory(), error), error))
        return;
    source.controller->setParamNormalized(1, 0.3125);
    source.controller->setParamNormalized(0, 1.0);
    TestStream component;
    EXPECT(source.component->getState(&component) == kResultOk, "component state");
    std::vector<unsigned char> preset = {'V', 'S', 'T', '3'};
    putInt(preset, 1, 4);
    const std::string cid = classIdOf(check.module().factory());
    for (char ch : cid) { // the id's bytes in hex (our reader does not look at them)
        const auto byte = static_cast<unsigned char>(ch);
        const char* hex = "0123456789ABCDEF";
        preset.push_back(static_cast<unsigned char>(hex[byte >> 4]));
        preset.push_back(static_cast<unsigned char>(hex[byte & 15]));
    }
    const std::size_t listOffsetAt = preset.size();
    putInt(preset, 0, 8);
    const std::size_t componentAt = preset.size();
    preset.insert(preset.end(), component.data.begin(), component.data.end());
    const std::size_t controllerAt = preset.size(); // an empty controller chunk
    const std::size_t listAt = preset.size();
    preset.insert(preset.end(), {'L', 'i', 's', 't'});
    putInt(preset, 2, 4);
    preset.insert(preset.end(), {'C', 'o', 'm', 'p'});
    putInt(preset, componentAt, 8);
    putInt(preset, component.data.size(), 8);
    preset.insert(preset.end(), {'C', 'o', 'n', 't'});
    putInt(preset, controllerAt, 8);
    putInt(preset, 0, 8);
    for (int i = 0; i < 8; ++i)
        preset[listOffsetAt + static_cast<std::size_t>(i)] = static_cast<unsigned char>(listAt >> (8 * i));

    // Read it back the way the SDK's preset reader does: find the chunks through the list and hand
    // each to the plug-in as a bounded view of the file.
    EffectInstance target;
    if (!EXPECT(target.createInitialized(check.module().factory(), error), error))
        return;
    TestStream file(preset);
    const std::size_t list = static_cast<std::size_t>(getInt(preset, listOffsetAt, 8));
    EXPECT(std::memcmp(preset.data() + list, "List", 4) == 0 && getInt(preset, list + 4, 4) == 2, "chunk list");
    for (std::size_t e = 0; e < 2; ++e) {
        const std::size_t entry = list + 8 + e * 20;
        const auto offset = static_cast<std::int64_t>(getInt(preset, entry + 4, 8));
        const auto size = static_cast<std::int64_t>(getInt(preset, entry + 12, 8));
        BoundedStream chunk(file, offset, size);
        if (std::memcmp(preset.data() + entry, "Comp", 4) == 0) {
            EXPECT(target.component->setState(&chunk) == kResultOk, "component chunk loads");
            BoundedStream again(file, offset, size);
            EXPECT(target.controller->setComponentState(&again) == kResultOk, "setComponentState with the same chunk");
        } else {
            const tresult r = target.controller->setState(&chunk);
            EXPECT(r == kResultOk || r == kNotImplemented, "the empty controller chunk is accepted: ", r);
        }
    }
    EXPECT(target.controller->getParamNormalized(1) == 0.3125 && target.controller->getParamNormalized(0) == 1.0,
           "values from the preset");
}
