// Stress of the lock-free shared state with every role on its own thread: the audio thread
// processes with automation, the controller thread sets and reads parameters and saves and loads
// state, the editor thread drags, undoes and redoes through KnobClient. Run under
// ThreadSanitizer (label concurrency). Every writer writes recognisable pairs or values of one
// family, so a torn read shows.
#include "effect_fixture.h"
#include "host_doubles.h"

#include "public.sdk/source/common/memorystream.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

namespace {

constexpr double scale = 1048576.0; // amount k / 2^20, bypass k & 1
double amountOf(std::uint32_t k) { return static_cast<double>(k & 0xFFFFFu) / scale; }
bool isFamily(double a) { return amountOf(static_cast<std::uint32_t>(a * scale)) == a; }

} // namespace

using Stress = EffectFixture;

TEST_F(Stress, AudioControllerAndEditorThreads)
{
    IAudioProcessor* processor = &static_cast<IAudioProcessor&>(*effect);
    ProcessSetup setup{kRealtime, kSample32, 64, 44100.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    RecordingHandler handler; // touched by the editor thread only once the threads run
    controller->setComponentHandler(&handler);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0}, saves{0}, torn{0}, strange{0}, undos{0};
    std::thread audio([&] {
        processor->setProcessing(true);
        for (std::uint32_t k = 1; !stop.load(std::memory_order_relaxed); k += 2) {
            Block b(2, 64);
            Queue bypass(0, {{5, (k & 1u) ? 1.0 : 0.0}});
            Queue amount(1, {{5, amountOf(k)}});
            Changes changes;
            changes.queues = {&bypass, &amount};
            b.data.inputParameterChanges = &changes;
            if (processor->process(b.data) != kResultOk)
                torn.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    std::thread editor([&] {
        zel::oneknob::KnobClient& client = *effect;
        for (std::uint32_t k = 0; !stop.load(std::memory_order_relaxed); k += 2) {
            client.beginAmountEdit();
            const double before = client.amount();
            const std::uint64_t token = client.changeCount(zel::oneknob::KnobParameter::amount);
            client.setAmount(amountOf(k));
            if (client.applyIfUnchanged(zel::oneknob::KnobParameter::amount, amountOf(k), token, before))
                undos.fetch_add(1);
            client.endAmountEdit();
            if (!isFamily(client.amount()) && client.amount() != 0.5)
                strange.fetch_add(1);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (std::uint32_t k = 2; std::chrono::steady_clock::now() < end || blocks.load() < 50; k += 4) {
        unsigned char bytes[20] = {'Z', 'E', 'B', '1', 2, 0, 0, 0, static_cast<unsigned char>(k & 1u), 0, 0, 0};
        const double a = amountOf(k);
        std::memcpy(bytes + 12, &a, 8);
        MemoryStream in(bytes, 20);
        component->setState(&in);
        controller->setParamNormalized(1, amountOf(k + 1));
        const double read = controller->getParamNormalized(1);
        if (!isFamily(read) && read != 0.5)
            strange.fetch_add(1);
        MemoryStream out;
        if (component->getState(&out) == kResultOk) {
            saves.fetch_add(1);
            double saved = 0;
            std::memcpy(&saved, out.getData() + 12, 8);
            if (out.getSize() != 20 || !isFamily(saved))
                torn.fetch_add(1);
        }
    }
    stop = true;
    audio.join();
    editor.join();
    controller->setComponentHandler(nullptr);
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(strange.load(), 0u);
    EXPECT_GT(saves.load(), 0u);
    EXPECT_GT(blocks.load(), 0u);
    RecordProperty("blocks", static_cast<int>(blocks.load()));
    RecordProperty("undos", static_cast<int>(undos.load()));
}
