// Checklist rows 6.5 (parameter enumeration, info, values and texts): A1, A2, A3, A4.
#include "harness.h"
#include "host_objects.h"

#include "pluginterfaces/vst/ivstunits.h"
#include "module.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::conformance;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string text(const TChar* s, std::size_t capacity = 128)
{
    std::string out;
    for (std::size_t i = 0; i < capacity && s[i] != 0; ++i)
        out += s[i] < 128 ? static_cast<char>(s[i]) : '?';
    return out;
}

void put(TChar* target, const std::string& source)
{
    std::size_t i = 0;
    for (; i < source.size(); ++i)
        target[i] = static_cast<TChar>(static_cast<unsigned char>(source[i]));
    target[i] = 0;
}

bool terminatedWithin(const TChar* s, std::size_t capacity)
{
    for (std::size_t i = 0; i < capacity; ++i)
        if (s[i] == 0)
            return true;
    return false;
}

} // namespace

VEXLO_CHECK(600, "A1", "parameter count and info")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    IEditController* c = fx.controller;
    if (!EXPECT(c->getParameterCount() == 2, "two parameters"))
        return;
    ParameterInfo amount, bypass, again;
    std::memset(static_cast<void*>(&amount), 0xA5, sizeof amount);
    std::memset(static_cast<void*>(&again), 0x5A, sizeof again);
    EXPECT(c->getParameterInfo(0, amount) == kResultOk && c->getParameterInfo(0, again) == kResultOk, "index 0");
    EXPECT(std::memcmp(&amount, &again, sizeof amount) == 0, "repeated calls identical whatever the prefill");
    EXPECT(c->getParameterInfo(1, bypass) == kResultOk, "index 1");

    EXPECT(amount.id == 1 && text(amount.title) == "Vexlo" && text(amount.units).empty() &&
               text(amount.shortTitle).empty(),
           "amount first: id 1, \"Vexlo\", no units, no short title");
    EXPECT(amount.stepCount == 0 && amount.flags == ParameterInfo::kCanAutomate && amount.unitId == kRootUnitId,
           "amount continuous, automatable only, root unit");
    EXPECT(amount.defaultNormalizedValue == 0.5 && c->getParamNormalized(1) == 0.5, "amount default 0.5");
    EXPECT(bypass.id == 0 && text(bypass.title) == "Bypass" && text(bypass.units).empty(), "bypass id 0, \"Bypass\"");
    EXPECT(bypass.stepCount == 1 && bypass.flags == (ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass) &&
               bypass.unitId == kRootUnitId,
           "bypass: one step, automatable and bypass flags");
    EXPECT(bypass.defaultNormalizedValue == 0.0 && c->getParamNormalized(0) == 0.0, "bypass default off");
    for (int32 bad : {-1, 2, 0x7FFFFFFF}) {
        std::memset(static_cast<void*>(&again), 0xA5, sizeof again);
        EXPECT(c->getParameterInfo(bad, again) != kResultOk, "index ", bad);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&again);
        bool untouched = true;
        for (std::size_t i = 0; i < sizeof again; ++i)
            untouched = untouched && bytes[i] == 0xA5;
        EXPECT(untouched, "index ", bad, " leaves the record untouched");
    }
}

VEXLO_CHECK(610, "A2", "setParamNormalized table")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    IEditController* c = fx.controller;
    struct Row {
        ParamID id;
        double value;
        bool accepted;
        double reads; // getParamNormalized(id) afterwards (for refused rows: unchanged)
    };
    const Row rows[] = {
        {1, 0.0, true, 0.0},   {1, 0.5, true, 0.5},   {1, 1.0, true, 1.0},           {1, 1.7, true, 1.0},
        {1, -0.3, true, 0.0},  {1, kNaN, false, 0.0}, {1, kInf, false, 0.0},         {1, -kInf, false, 0.0},
        {0, 0.0, true, 0.0},   {0, 0.49, true, 0.0},  {0, 0.5, true, 1.0},           {0, 1.0, true, 1.0},
        {0, kNaN, false, 1.0}, {2, 0.5, false, 0.0},  {0x7FFFFFFF, 0.5, false, 0.0}, {0xFFFFFFFF, 0.5, false, 0.0}};
    for (const Row& r : rows) {
        const double amountBefore = c->getParamNormalized(1), bypassBefore = c->getParamNormalized(0);
        const tresult result = c->setParamNormalized(r.id, r.value);
        if (r.accepted) {
            EXPECT(result == kResultOk, "id ", r.id, " value ", r.value, " gave ", result);
            EXPECT(c->getParamNormalized(r.id) == r.reads, "id ", r.id, " value ", r.value, " reads ",
                   c->getParamNormalized(r.id));
        } else {
            EXPECT(result == kInvalidArgument, "id ", r.id, " value ", r.value, " gave ", result);
            EXPECT(c->getParamNormalized(1) == amountBefore && c->getParamNormalized(0) == bypassBefore, "id ", r.id,
                   " value ", r.value, " changed nothing");
            if (r.id > 1)
                EXPECT(c->getParamNormalized(r.id) == 0.0, "unknown id ", r.id, " reads 0");
        }
    }
}

VEXLO_CHECK(620, "A3", "plain and normalised values")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    IEditController* c = fx.controller;
    EXPECT(c->normalizedParamToPlain(1, 0.0) == -100.0 && c->normalizedParamToPlain(1, 1.0) == 100.0, "amount ends");
    EXPECT(c->normalizedParamToPlain(0, 0.0) == 0.0 && c->normalizedParamToPlain(0, 1.0) == 1.0, "bypass 0 and 1");
    for (int i = 0; i <= 200; ++i) {
        const double n = i / 200.0;
        const double back = c->plainParamToNormalized(1, c->normalizedParamToPlain(1, n));
        EXPECT(std::fabs(back - n) < 1e-12, "round trip of ", n);
    }
    // Decided: the standard linear mapping is applied as it stands, so out-of-range input maps
    // linearly and a NaN stays a NaN; hosts use these only for display.
    EXPECT(std::isnan(c->normalizedParamToPlain(1, kNaN)), "NaN stays NaN");
    EXPECT(c->normalizedParamToPlain(1, 1.5) == 200.0, "out of range maps linearly");
}

VEXLO_CHECK(630, "A4", "parameter texts both ways")
{
    EffectInstance fx;
    std::string error;
    if (!EXPECT(fx.createInitialized(check.module().factory(), error), error))
        return;
    IEditController* c = fx.controller;
    String128 s;
    struct Shown {
        double value;
        const char* text;
    };
    const Shown amountTexts[] = {{0.75, "+50"}, {0.0, "-100"}, {0.2625, "-47.5"},
                                 {1.0, "+100"}, {0.5, "Auto"}, {std::nextafter(0.5, 1.0), "+0"}};
    for (const Shown& t : amountTexts) {
        EXPECT(c->getParamStringByValue(1, t.value, s) == kResultOk && text(s) == t.text, t.value, " shows ", text(s));
    }
    EXPECT(c->getParamStringByValue(0, 0.0, s) == kResultOk && text(s) == "Off", "bypass off");
    EXPECT(c->getParamStringByValue(0, 1.0, s) == kResultOk && text(s) == "On", "bypass on");
    // Every value gives a terminated, non-empty text, and text -> value -> text is stable.
    std::vector<double> values;
    for (int i = 0; i <= 1000; ++i)
        values.push_back(i / 1000.0);
    for (double v :
         {kNaN, kInf, -kInf, -0.0, -0.5, -1e300, 1.5, 1e300, std::nextafter(0.0, 1.0), std::nextafter(1.0, 0.0)})
        values.push_back(v);
    for (ParamID id : {ParamID{0}, ParamID{1}}) {
        for (double v : values) {
            for (auto& unit : s)
                unit = 0x7777;
            if (!EXPECT(c->getParamStringByValue(id, v, s) == kResultOk, "id ", id, " value ", v))
                continue;
            EXPECT(terminatedWithin(s, 128) && s[0] != 0, "id ", id, " value ", v, ": non-empty and terminated");
            ParamValue once = -1, twice = -1;
            if (!EXPECT(c->getParamValueByString(id, s, once) == kResultOk, "id ", id, " reads back ", text(s)))
                continue;
            String128 s2;
            c->getParamStringByValue(id, once, s2);
            EXPECT(text(s2) == text(s), "id ", id, ": text stable after one hop: ", text(s), " -> ", text(s2));
            c->getParamValueByString(id, s2, twice);
            EXPECT(once == twice, "id ", id, ": value settles after one hop");
        }
    }
    struct Read {
        std::string text;
        bool ok;
        double value;
    };
    const Read reads[] = {{"50", true, 0.75},
                          {"+50", true, 0.75},
                          {"5e1", true, 0.75},
                          {" 50 %", true, 0.75},
                          {"-100", true, 0.0},
                          {"-250", true, 0.0},
                          {"AUTO", true, 0.5},
                          {"auto", true, 0.5},
                          {"Auto", true, 0.5},
                          {"auto%", false, 0},
                          {"+-5", false, 0},
                          {"1,5", false, 0},
                          {"abc", false, 0},
                          {"", false, 0},
                          {std::string(127, ' '), false, 0},
                          {std::string(126, ' ') + "5", true, 0.525}};
    for (const Read& r : reads) {
        TChar buffer[256];
        put(buffer, r.text);
        ParamValue out = -7;
        const tresult result = c->getParamValueByString(1, buffer, out);
        if (r.ok)
            EXPECT(result == kResultOk && std::fabs(out - r.value) < 1e-15, "'", r.text, "' reads ", out);
        else
            EXPECT(result != kResultOk && out == -7, "'", r.text, "' refused without writing");
    }
    TChar longText[256];
    put(longText, std::string(127, ' ') + "5"); // 128 characters
    ParamValue out = -7;
    EXPECT(c->getParamValueByString(1, longText, out) != kResultOk && out == -7, "128 characters refused");
    put(longText, std::string(200, '5'));
    EXPECT(c->getParamValueByString(1, longText, out) != kResultOk && out == -7, "200 characters refused");
    TChar nonAscii[] = {'5', 0xE9, 0};
    EXPECT(c->getParamValueByString(1, nonAscii, out) != kResultOk && out == -7, "a character above 127");
    EXPECT(c->getParamValueByString(1, nullptr, out) != kResultOk, "null text");
    EXPECT(c->getParamStringByValue(1, 0.5, nullptr) != kResultOk, "null target");
    TChar on[] = {'O', 'n', 0};
    EXPECT(c->getParamValueByString(0, on, out) == kResultOk && out == 1.0, "\"On\" reads 1");
    EXPECT(c->getParamValueByString(7, on, out) != kResultOk, "unknown id");
}
