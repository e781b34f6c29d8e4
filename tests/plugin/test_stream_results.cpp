// The state stream judges each field by its byte count, as the SDK's stream helper does: a stream
// that reports every byte written (or read) succeeds whatever result code it answers with, and a
// stream that reports fewer bytes fails.
#include "effect_fixture.h"
#include "host_doubles.h"

#include <cstring>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

namespace {

ScriptedStream answering(tresult answer, int32 shortBy)
{
    ScriptedStream stream;
    stream.answer = answer;
    stream.shortBy = shortBy;
    return stream;
}

} // namespace

using StreamResults = EffectFixture;

TEST_F(StreamResults, ASaveIsJudgedByTheBytesWritten)
{
    ASSERT_EQ(controller->setParamNormalized(1, 0.625), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(0, 1.0), kResultOk);
    const unsigned char expected[20] = {'Z', 'E', 'B', '1', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE4, 0x3F};
    for (tresult answer : {kResultOk, kResultFalse, kNotImplemented, kInternalError}) {
        SCOPED_TRACE(answer);
        ScriptedStream complete = answering(answer, 0);
        EXPECT_EQ(component->getState(&complete), kResultOk) << "every byte was stored";
        ASSERT_EQ(complete.bytes.size(), 20u);
        EXPECT_EQ(std::memcmp(complete.bytes.data(), expected, 20), 0);
        ScriptedStream shortOne = answering(answer, 1);
        EXPECT_EQ(component->getState(&shortOne), kResultFalse) << "a short write fails the save";
    }
}

TEST_F(StreamResults, ALoadIsJudgedByTheBytesRead)
{
    const std::vector<unsigned char> state = {'Z', 'E', 'B', '1', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE4, 0x3F};
    ScriptedStream complete = answering(kResultFalse, 0);
    complete.bytes = state;
    EXPECT_EQ(component->setState(&complete), kResultOk) << "every byte was delivered";
    EXPECT_EQ(controller->getParamNormalized(1), 0.625);
    EXPECT_EQ(controller->getParamNormalized(0), 1.0);
    ScriptedStream starved = answering(kResultOk, 100);
    starved.bytes = state;
    EXPECT_EQ(component->setState(&starved), kResultFalse) << "a stream that delivers nothing";
}
