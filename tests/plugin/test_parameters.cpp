// The two parameters as the host sees them, and setParamNormalized on the shared state.
#include "effect_fixture.h"

#include "public.sdk/source/common/memorystream.h"

#include <cmath>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;
using zel::oneknob::testing::EffectFixture;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

using Parameters = EffectFixture;

TEST_F(Parameters, InfoInOrderWithRangesFlagsAndTexts)
{
    ASSERT_EQ(controller->getParameterCount(), 2);
    ParameterInfo amountInfo{}, bypassInfo{};
    ASSERT_EQ(controller->getParameterInfo(0, amountInfo), kResultOk);
    ASSERT_EQ(controller->getParameterInfo(1, bypassInfo), kResultOk);

    EXPECT_EQ(amountInfo.id, 1u);
    EXPECT_EQ(narrow(amountInfo.title), "Vexlo");
    EXPECT_EQ(narrow(amountInfo.shortTitle), "");
    EXPECT_EQ(narrow(amountInfo.units), "");
    EXPECT_EQ(amountInfo.stepCount, 0);
    EXPECT_EQ(amountInfo.defaultNormalizedValue, 0.5);
    EXPECT_EQ(amountInfo.unitId, kRootUnitId);
    EXPECT_EQ(amountInfo.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(controller->normalizedParamToPlain(1, 0.0), -100.0);
    EXPECT_EQ(controller->normalizedParamToPlain(1, 1.0), 100.0);
    EXPECT_EQ(controller->plainParamToNormalized(1, 50.0), 0.75);

    EXPECT_EQ(bypassInfo.id, 0u);
    EXPECT_EQ(narrow(bypassInfo.title), "Bypass");
    EXPECT_EQ(narrow(bypassInfo.units), "");
    EXPECT_EQ(bypassInfo.stepCount, 1);
    EXPECT_EQ(bypassInfo.defaultNormalizedValue, 0.0);
    EXPECT_EQ(bypassInfo.unitId, kRootUnitId);
    EXPECT_EQ(bypassInfo.flags, 65537);

    ParameterInfo untouched{};
    untouched.id = 77;
    for (int32 bad : {-1, 2, 1 << 30})
        EXPECT_EQ(controller->getParameterInfo(bad, untouched), kResultFalse) << bad;
    EXPECT_EQ(untouched.id, 77u);

    String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(1, 0.75, text), kResultOk);
    EXPECT_EQ(narrow(text), "+50");
    ASSERT_EQ(controller->getParamStringByValue(1, 0.5, text), kResultOk);
    EXPECT_EQ(narrow(text), "Auto");
    ASSERT_EQ(controller->getParamStringByValue(0, 1.0, text), kResultOk);
    EXPECT_EQ(narrow(text), "On");
    for (double v : {0.0, kNaN, -3.0}) {
        ASSERT_EQ(controller->getParamStringByValue(0, v, text), kResultOk);
        EXPECT_EQ(narrow(text), "Off") << v;
    }
    EXPECT_EQ(controller->getParamStringByValue(0, 7.0, text), kResultOk);
    EXPECT_EQ(narrow(text), "On");
    EXPECT_EQ(controller->getParamStringByValue(5, 0.5, text), kResultFalse);
    EXPECT_EQ(controller->getParamStringByValue(1, 0.5, nullptr), kInvalidArgument);

    TChar fifty[] = {'+', '5', '0', ' ', '%', 0};
    ParamValue value = -1;
    ASSERT_EQ(controller->getParamValueByString(1, fifty, value), kResultOk);
    EXPECT_EQ(value, 0.75);
    TChar bad[] = {'a', 'u', 't', 'o', '%', 0};
    value = -1;
    EXPECT_EQ(controller->getParamValueByString(1, bad, value), kResultFalse);
    EXPECT_EQ(value, -1);
    TChar on[] = {'O', 'n', 0};
    ASSERT_EQ(controller->getParamValueByString(0, on, value), kResultOk);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(controller->getParamValueByString(1, nullptr, value), kInvalidArgument);
}

TEST_F(Parameters, FreshEffectReadsCentreAndBypassOff)
{
    EXPECT_EQ(controller->getParamNormalized(1), 0.5);
    EXPECT_EQ(controller->getParamNormalized(0), 0.0);
    EXPECT_EQ(controller->getParamNormalized(2), 0.0);
    const auto s = effect->parameterSnapshot();
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.bypassWord, 0u);
    EXPECT_EQ(effect->amountChanges(), 0u);
    EXPECT_EQ(effect->bypassChanges(), 0u);
}

TEST_F(Parameters, SetParamNormalizedTable)
{
    struct Case {
        ParamID id;
        double value;
        tresult result;
        double stored;                                     // what getParamNormalized reads afterwards
        std::uint64_t amountDelta, bypassDelta, wordDelta; // change counters and bypassWord
    };
    // Applied in order to one instance; each row starts from the state the previous rows left.
    const Case cases[] = {
        {1, 0.25, kResultOk, 0.25, 1, 0, 0},
        {1, 0.25, kResultOk, 0.25, 0, 0, 0}, // same value again: no change counted
        {1, 1.7, kResultOk, 1.0, 1, 0, 0},   // clamped
        {1, -0.3, kResultOk, 0.0, 1, 0, 0},
        {1, kNaN, kInvalidArgument, 0.0, 0, 0, 0},
        {1, kInf, kInvalidArgument, 0.0, 0, 0, 0},
        {1, -kInf, kInvalidArgument, 0.0, 0, 0, 0},
        {0, 0.5, kResultOk, 1.0, 0, 1, 3},  // 0.5 and above: on; word 0 -> 3
        {0, 1.0, kResultOk, 1.0, 0, 0, 2},  // same state: not counted, but the word still moves by 2
        {0, 0.49, kResultOk, 0.0, 0, 1, 1}, // off: (3 & ~1) + 2 + 0 = 4 from 3
        {0, kNaN, kInvalidArgument, 0.0, 0, 0, 0},
        {2, 0.5, kInvalidArgument, 0.0, 0, 0, 0},
        {0x7FFFFFFF, 0.5, kInvalidArgument, 0.0, 0, 0, 0},
        {0xFFFFFFFF, 0.5, kInvalidArgument, 0.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " value " << c.value);
        const auto amountBefore = effect->amountChanges();
        const auto bypassBefore = effect->bypassChanges();
        const auto wordBefore = effect->parameterSnapshot().bypassWord;
        const double amountValueBefore = controller->getParamNormalized(1);
        const double bypassValueBefore = controller->getParamNormalized(0);
        EXPECT_EQ(controller->setParamNormalized(c.id, c.value), c.result);
        if (c.result == kResultOk)
            EXPECT_EQ(controller->getParamNormalized(c.id), c.stored);
        else {
            EXPECT_EQ(controller->getParamNormalized(1), amountValueBefore);
            EXPECT_EQ(controller->getParamNormalized(0), bypassValueBefore);
        }
        EXPECT_EQ(effect->amountChanges() - amountBefore, c.amountDelta);
        EXPECT_EQ(effect->bypassChanges() - bypassBefore, c.bypassDelta);
        EXPECT_EQ(effect->parameterSnapshot().bypassWord - wordBefore, c.wordDelta);
        EXPECT_TRUE(effect->parameterSnapshot().valid);
    }
}

TEST_F(Parameters, SecondInitializeAddsNothingTwice)
{
    EXPECT_EQ(component->initialize(nullptr), kResultFalse);
    EXPECT_EQ(controller->getParameterCount(), 2);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);

    // After terminate nothing answers for parameters or buses; a new initialize builds them once.
    ASSERT_EQ(controller->setParamNormalized(1, 0.8), kResultOk);
    ASSERT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(controller->getParameterCount(), 0);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(controller->setParamNormalized(1, 0.3), kInvalidArgument);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(controller->getParameterCount(), 2);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(controller->getParamNormalized(1), 0.8) << "values survive terminate/initialize";
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(info.id, 1u);
}
