// The process callback and the set-up around it, in-process: publication, slicing, silence flags,
// refusals, preparation.
#include "effect_fixture.h"
#include "host_doubles.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <cmath>
#include <limits>
#include <random>

// Host doubles implement VST 3 interfaces, which have no virtual destructor by ABI rule.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

class ProcessTest : public EffectFixture {
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        processor = static_cast<IAudioProcessor*>(effect);
        prepare(48000.0, 256);
    }
    void prepare(double rate, int32 maxBlock)
    {
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }
    void fillNoise(Block& b, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (auto& c : b.in)
            for (auto& s : c)
                s = u(random);
    }
    IAudioProcessor* processor = nullptr;
    ProcessSetup refused{};
};

TEST_F(ProcessTest, ZeroSampleBlockPublishesWithoutProcessing)
{
    Block b(2, 0);
    Queue amount(1, {{0, 0.8}});
    Queue bypass(0, {{0, 0.5}});
    Changes changes;
    changes.queues = {&amount, &bypass};
    b.data.inputParameterChanges = &changes;
    b.outBus.silenceFlags = 0x55;
    EXPECT_EQ(processor->process(b.data), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(1), 0.8);
    EXPECT_EQ(controller->getParamNormalized(0), 1.0) << "0.5 switches bypass on";
    EXPECT_EQ(b.outBus.silenceFlags, 0x55u) << "a block without audio leaves the flags";
    EXPECT_EQ(effect->amountChanges(), 1u);
    EXPECT_EQ(effect->bypassChanges(), 1u);
    Queue off(0, {{0, 0.4999}});
    changes.queues = {&off};
    EXPECT_EQ(processor->process(b.data), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(0), 0.0);
}

TEST_F(ProcessTest, PointAtTheBlockEndIsPublishedButProcessesNothing)
{
    // The same audio with the point at the end of block 1 and at offset 0 of block 2.
    std::vector<float> first, second;
    for (int way = 0; way < 2; ++way) {
        component->setActive(false);
        component->setActive(true); // reset
        controller->setParamNormalized(1, 0.5);
        std::vector<float>& out = way == 0 ? first : second;
        for (int k = 0; k < 3; ++k) {
            Block b(2, 256);
            fillNoise(b, 10u + static_cast<unsigned>(k));
            Queue atEnd(1, {{256, 1.0}});
            Queue atStart(1, {{0, 1.0}});
            Changes changes;
            if (k == 0 && way == 0)
                changes.queues = {&atEnd};
            if (k == 1 && way == 1)
                changes.queues = {&atStart};
            b.data.inputParameterChanges = &changes;
            ASSERT_EQ(processor->process(b.data), kResultOk);
            if (k == 0 && way == 0) {
                EXPECT_EQ(controller->getParamNormalized(1), 1.0) << "published at the block end";
            }
            out.insert(out.end(), b.out[0].begin(), b.out[0].end());
        }
    }
    EXPECT_EQ(first, second);
}

TEST_F(ProcessTest, RefusalsChangeNothing)
{
    Block b(2, 256);
    Queue a(1, {{0, 0.9}}), again(1, {{0, 0.1}});
    Changes changes;
    changes.queues = {&a, &again};
    b.data.inputParameterChanges = &changes;
    EXPECT_EQ(processor->process(b.data), kInvalidArgument) << "a second queue for id 1";
    EXPECT_EQ(controller->getParamNormalized(1), 0.5);
    EXPECT_EQ(b.out[0][0], 7.0f);
    changes.queues = {};
    changes.count = -1;
    Queue negative(1, {{0, 0.9}});
    negative.count = -2;
    changes.queues = {&negative};
    EXPECT_EQ(processor->process(b.data), kInvalidArgument) << "a negative point count";
    EXPECT_EQ(controller->getParamNormalized(1), 0.5);
}

TEST_F(ProcessTest, SilenceFlagsAreExact)
{
    // Silence in, silence out: both bits set.
    Block first(2, 256);
    first.outBus.silenceFlags = 0;
    ASSERT_EQ(processor->process(first.data), kResultOk);
    EXPECT_EQ(first.outBus.silenceFlags, 3u);
    // In bypass the output is the input delayed by the latency; a single denormal in the left
    // input then clears the left bit of exactly the block that carries it out, and nothing else.
    controller->setParamNormalized(0, 1.0);
    const uint32 latency = processor->getLatencySamples();
    int blocksWithSound = 0;
    for (uint32 fed = 256; fed < latency + 1024; fed += 256) {
        Block k(2, 256);
        if (fed == 512)
            k.in[0][10] = std::numeric_limits<float>::denorm_min();
        if (fed == 768)
            k.in[0][20] = std::numeric_limits<float>::quiet_NaN(); // read as 0: silent
        ASSERT_EQ(processor->process(k.data), kResultOk);
        bool leftSilent = true;
        for (float s : k.out[0])
            leftSilent = leftSilent && s == 0.0f;
        EXPECT_EQ((k.outBus.silenceFlags & 1u) != 0, leftSilent) << fed;
        EXPECT_EQ(k.outBus.silenceFlags & 2u, 2u) << fed;
        blocksWithSound += leftSilent ? 0 : 1;
    }
    EXPECT_EQ(blocksWithSound, 1) << "the denormal comes out once, the NaN never";
}

TEST_F(ProcessTest, BusesWithoutChannels)
{
    // Input bus with 0 channels: processed with silence in.
    Block b(2, 256);
    b.inBus.numChannels = 0;
    EXPECT_EQ(processor->process(b.data), kResultOk);
    EXPECT_EQ(b.outBus.silenceFlags, 3u);
    // Output bus with 0 channels: parameters only, flags and buffers untouched.
    Block p(2, 256);
    p.outBus.numChannels = 0;
    p.outBus.silenceFlags = 0x9;
    Queue a(1, {{100, 0.75}});
    Changes changes;
    changes.queues = {&a};
    p.data.inputParameterChanges = &changes;
    EXPECT_EQ(processor->process(p.data), kResultOk);
    EXPECT_EQ(p.outBus.silenceFlags, 0x9u);
    EXPECT_EQ(p.out[0][0], 7.0f);
    EXPECT_EQ(controller->getParamNormalized(1), 0.75);
}

TEST_F(ProcessTest, SetupRefusalsKeepThePreparation)
{
    EXPECT_EQ((refused = ProcessSetup{kRealtime, kSample32, 256, 48000.0}, processor->setupProcessing(refused)),
              kResultFalse)
        << "while active";
    component->setActive(false);
    for (double rate : {22050.0, 192000.0}) {
        ProcessSetup bad{kRealtime, kSample32, 256, rate};
        EXPECT_EQ(processor->setupProcessing(bad), kInvalidArgument) << rate;
        EXPECT_EQ(processor->getLatencySamples(), 27103u);
    }
    ProcessSetup one{kRealtime, kSample32, 1, 48000.0};
    EXPECT_EQ(processor->setupProcessing(one), kResultOk) << "a maximum block of 1";
    ProcessSetup bigger{kRealtime, kSample64, 1024, 96000.0};
    EXPECT_EQ(processor->setupProcessing(bigger), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), 54207u);
    EXPECT_EQ(processor->getTailSamples(), 150207u);
}

TEST_F(ProcessTest, EditorValueWinsOverAutomationInTheSameBlock)
{
    // The queue's second point is read after the block-start snapshot; reading it performs the
    // editor's write, as if the editor thread came in during the block. The block's publication
    // is then dropped and the editor's value stays for the next block.
    class WritingQueue final : public StackObject<IParamValueQueue> {
    public:
        explicit WritingQueue(zel::oneknob::KnobClient& c) : client(c) {}
        zel::oneknob::KnobClient& client;
        ParamID PLUGIN_API getParameterId() override { return 1; }
        int32 PLUGIN_API getPointCount() override { return 2; }
        tresult PLUGIN_API getPoint(int32 index, int32& offset, double& value) override
        {
            if (index == 1) {
                [[maybe_unused]] const AsAnotherThread editorThread;
                client.setAmount(0.2);
            }
            offset = index == 0 ? 10 : 20;
            value = index == 0 ? 0.9 : 0.95;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint(int32, double, int32&) override { return kResultFalse; }
    };
    zel::oneknob::KnobClient& client = *effect;
    client.beginAmountEdit();
    WritingQueue queue(client);
    Changes changes;
    changes.queues = {&queue};
    Block b(2, 256);
    b.data.inputParameterChanges = &changes;
    const auto countBefore = effect->amountChanges();
    ASSERT_EQ(processor->process(b.data), kResultOk);
    client.endAmountEdit();
    EXPECT_EQ(controller->getParamNormalized(1), 0.2) << "the other writer wins";
    EXPECT_EQ(effect->amountChanges(), countBefore) << "a dropped publication counts nothing";
}

TEST_F(ProcessTest, MonoThenTerminateInitializeIsStereoAgain)
{
    component->setActive(false);
    SpeakerArrangement mono = SpeakerArr::kMono;
    ASSERT_EQ(processor->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
    ASSERT_EQ(component->terminate(), kResultOk);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    BusInfo info{};
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 2);
    Block b(2, 256);
    EXPECT_EQ(processor->process(b.data), kNotInitialized) << "no set-up since initialize";
    prepare(48000.0, 256);
    EXPECT_EQ(processor->process(b.data), kResultOk);
    Block m(1, 256);
    EXPECT_EQ(processor->process(m.data), kInvalidArgument) << "the channel count follows the stereo buses";
}
