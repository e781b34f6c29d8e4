// Seeded random drivers: state streams and malformed ProcessData. Neither may crash, leak (ASan
// and LeakSanitizer in the asan preset) or change anything on refusal.
#include "effect_fixture.h"
#include "host_doubles.h"

#include "public.sdk/source/common/memorystream.h"

#include <cstring>
#include <random>

// Host doubles implement VST 3 interfaces, which have no virtual destructor by ABI rule.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

using Fuzz = EffectFixture;

TEST_F(Fuzz, StateStreams)
{
    std::mt19937 random(20261220);
    const unsigned char valid[20] = {'Z', 'E', 'B', '1', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x3F};
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<unsigned char> bytes(valid, valid + 20);
        switch (random() % 4) {
        case 0: // flip bits
            for (unsigned n = random() % 4 + 1; n > 0; --n)
                bytes[random() % 20] ^= static_cast<unsigned char>(1u << (random() % 8));
            break;
        case 1: // cut or extend
            bytes.resize(random() % 40);
            break;
        case 2: // random bytes with the right tag
            bytes.resize(random() % 30);
            for (auto& b : bytes)
                b = static_cast<unsigned char>(random());
            if (bytes.size() >= 4)
                std::memcpy(bytes.data(), "ZEB1", 4);
            break;
        default: // a valid stream with a random amount
        {
            const double amount = std::uniform_real_distribution<double>(-0.5, 1.5)(random);
            std::memcpy(bytes.data() + 12, &amount, 8);
        } break;
        }
        controller->setParamNormalized(1, 0.375);
        const auto snapshotBefore = effect->parameterSnapshot();
        const auto countsBefore = std::make_pair(effect->amountChanges(), effect->bypassChanges());
        MemoryStream stream(bytes.data(), static_cast<TSize>(bytes.size()));
        const tresult result = component->setState(&stream);
        if (result == kResultOk) {
            ++accepted;
            continue;
        }
        ASSERT_EQ(result, kResultFalse);
        const auto after = effect->parameterSnapshot();
        ASSERT_EQ(after.bypassWord, snapshotBefore.bypassWord) << "round " << round;
        ASSERT_EQ(after.amount, snapshotBefore.amount) << "round " << round;
        ASSERT_EQ(std::make_pair(effect->amountChanges(), effect->bypassChanges()), countsBefore);
    }
    EXPECT_GT(accepted, 0);
}

TEST_F(Fuzz, MalformedProcessData)
{
    IAudioProcessor* processor = &static_cast<IAudioProcessor&>(*effect);
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 20000; ++round) {
        Block b(2, 256);
        float* nulls[2] = {nullptr, nullptr};
        ProcessData& d = b.data;
        const int spoil = pick(12);
        if (spoil == 0)
            d.numSamples = -pick(100000) - 1;
        if (spoil == 1)
            d.numSamples = pick(257);
        if (spoil == 2)
            d.numInputs = pick(4) - 1;
        if (spoil == 3)
            d.numOutputs = pick(4) - 1;
        if (spoil == 4)
            d.inputs = nullptr;
        if (spoil == 5)
            d.outputs = nullptr;
        if (spoil == 6)
            b.inBus.numChannels = pick(4);
        if (spoil == 7)
            b.outBus.numChannels = pick(4);
        if (spoil == 8)
            b.outBus.channelBuffers32 = pick(2) ? nullptr : nulls;
        if (spoil == 9)
            b.inBus.channelBuffers32 = pick(2) ? nullptr : nulls;
        if (spoil == 10) // any width but 64-bit (these buffers are float; the host's word is trusted)
            d.symbolicSampleSize = std::vector<int32>{-2, -1, 0, 2, 3}[static_cast<std::size_t>(pick(5))];
        b.inBus.silenceFlags = random();
        // Queues with bad points and ids.
        Queue q1(static_cast<ParamID>(pick(3)), {});
        Queue q2(static_cast<ParamID>(pick(2) ? 1 : 0xFFFFFFFF), {});
        for (int p = pick(6); p > 0; --p) {
            const double values[] = {-1.0, 0.3, 2.0, std::numeric_limits<double>::quiet_NaN(), 1e300, 0.5};
            q1.points.push_back({pick(600) - 200, values[pick(6)]});
            q2.points.push_back({pick(300), values[pick(6)]});
        }
        q1.count = pick(3) == 0 ? pick(20) - 5 : static_cast<int32>(q1.points.size());
        q2.count = static_cast<int32>(q2.points.size());
        q1.failReads = pick(5) == 0;
        Changes changes;
        changes.queues = {&q1, pick(4) == 0 ? nullptr : &q2};
        changes.count = pick(8) == 0 ? -1 - pick(3) : -1;
        if (changes.count < -1)
            changes.count = -2;
        d.inputParameterChanges = spoil == 11 ? nullptr : &changes;
        const auto before = effect->parameterSnapshot();
        const tresult result = processor->process(d);
        ASSERT_TRUE(result == kResultOk || result == kInvalidArgument || result == kNotInitialized) << result;
        if (result != kResultOk) {
            ASSERT_EQ(effect->parameterSnapshot().bypassWord, before.bypassWord);
            ASSERT_EQ(effect->parameterSnapshot().amount, before.amount);
            for (const auto& channel : b.out)
                for (float s : channel)
                    ASSERT_EQ(s, 7.0f) << "a refused block wrote output";
        }
        const double amount = controller->getParamNormalized(1);
        ASSERT_TRUE(amount >= 0.0 && amount <= 1.0) << amount;
    }
}
