// The state stream judges each field by its byte count, as the SDK's stream helper does: a stream
// that reports every byte written (or read) succeeds whatever result code it answers with, and a
// stream that reports fewer bytes fails.
#include "effect_fixture.h"

#include "pluginterfaces/base/ibstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Host doubles implement VST 3 interfaces, which have no virtual destructor by ABI rule.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

namespace {

/// Stores what it is given; answers every call with `answer` and reports `shortBy` bytes fewer
/// than it was asked for (never fewer than 0).
class AnsweringStream final : public IBStream {
public:
    AnsweringStream(tresult answerCode, int32 shortByBytes) : answer(answerCode), shortBy(shortByBytes) {}
    std::vector<unsigned char> bytes;
    std::size_t readPosition = 0;
    tresult answer;
    int32 shortBy;

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = static_cast<int32>(bytes.size() - readPosition);
        const int32 n = std::max(0, std::min(numBytes - shortBy, available));
        std::memcpy(buffer, bytes.data() + readPosition, static_cast<std::size_t>(n));
        readPosition += static_cast<std::size_t>(n);
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return answer;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const int32 n = std::max(0, numBytes - shortBy);
        const auto* p = static_cast<const unsigned char*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        if (numBytesWritten != nullptr)
            *numBytesWritten = n;
        return answer;
    }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell(int64*) override { return kNotImplemented; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 2; }
    uint32 PLUGIN_API release() override { return 1; }
};

} // namespace

using StreamResults = EffectFixture;

TEST_F(StreamResults, ASaveIsJudgedByTheBytesWritten)
{
    ASSERT_EQ(controller->setParamNormalized(1, 0.625), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(0, 1.0), kResultOk);
    const unsigned char expected[20] = {'Z', 'E', 'B', '1', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE4, 0x3F};
    for (tresult answer : {kResultOk, kResultFalse, kNotImplemented, kInternalError}) {
        SCOPED_TRACE(answer);
        AnsweringStream complete(answer, 0);
        EXPECT_EQ(component->getState(&complete), kResultOk) << "every byte was stored";
        ASSERT_EQ(complete.bytes.size(), 20u);
        EXPECT_EQ(std::memcmp(complete.bytes.data(), expected, 20), 0);
        AnsweringStream shortOne(answer, 1);
        EXPECT_EQ(component->getState(&shortOne), kResultFalse) << "a short write fails the save";
    }
}

TEST_F(StreamResults, ALoadIsJudgedByTheBytesRead)
{
    const std::vector<unsigned char> state = {'Z', 'E', 'B', '1', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE4, 0x3F};
    AnsweringStream complete(kResultFalse, 0);
    complete.bytes = state;
    EXPECT_EQ(component->setState(&complete), kResultOk) << "every byte was delivered";
    EXPECT_EQ(controller->getParamNormalized(1), 0.625);
    EXPECT_EQ(controller->getParamNormalized(0), 1.0);
    AnsweringStream starved(kResultOk, 100);
    starved.bytes = state;
    EXPECT_EQ(component->setState(&starved), kResultFalse) << "a stream that delivers nothing";
}
