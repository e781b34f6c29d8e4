// Host calls that run on several threads at once: module factory hand-out and release from two
// loading threads, and project saves on the host's thread while the audio thread automates the
// amount. Run natively, under AddressSanitizer and under ThreadSanitizer (label concurrency).
#include "effect_fixture.h"
#include "host_doubles.h"
#include "plugin/factory.h"

#include "public.sdk/source/common/memorystream.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace zel::oneknob::testing;

// Two threads that each take the module's factory and release it again, as two hosts (or a host's
// scanner and its loader) in one process do. Whatever the interleaving, every factory handed out
// is alive and complete, and none is freed twice.
TEST(HostThreads, FactoryTakenAndReleasedOnTwoThreads)
{
    std::atomic<bool> go{false};
    std::atomic<long> handedOut{0}, incomplete{0};
    auto loop = [&] {
        while (!go.load())
            std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 64; ++i) {
                IPluginFactory* factory = zel::oneknob::acquirePluginFactory();
                if (factory == nullptr || factory->countClasses() != 1)
                    incomplete.fetch_add(1);
                if (factory != nullptr)
                    factory->release();
                handedOut.fetch_add(1);
            }
        }
    };
    std::thread first(loop), second(loop);
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(incomplete.load(), 0);
    EXPECT_GT(handedOut.load(), 1000);
    // The module still works afterwards: a fresh factory with its one class.
    IPluginFactory* factory = zel::oneknob::acquirePluginFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->countClasses(), 1);
    EXPECT_EQ(factory->release(), 0u);
}

using HostThreadsEffect = EffectFixture;

// The audio thread processes 32-sample stereo blocks at real-time pace with an amount point in
// every block (so it publishes at every block end) while the host's thread saves the project in a
// loop. A save runs off the audio thread and must not fail because a publication was in flight:
// every save succeeds and writes a value the automation actually reached.
TEST_F(HostThreadsEffect, EverySaveSucceedsWhileAutomationPublishes)
{
    IAudioProcessor* processor = &static_cast<IAudioProcessor&>(*effect);
    ProcessSetup setup{kRealtime, kSample32, 32, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);

    constexpr int blockSamples = 32;
    const auto blockPeriod = std::chrono::nanoseconds(1'000'000'000LL * blockSamples / 48000);
    // Automation values k/1024 for odd k: recognisable, never the start value 0.5.
    auto automated = [](std::uint32_t k) { return static_cast<double>((2 * k + 1) % 1024) / 1024.0; };
    auto isAutomated = [](double a) {
        const double k = a * 1024.0;
        return k == static_cast<double>(static_cast<int>(k)) && static_cast<int>(k) % 2 == 1;
    };

    std::atomic<bool> stop{false}, running{false};
    std::atomic<long> blocks{0}, refusedBlocks{0};
    std::thread audio([&] {
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
            Block b(2, blockSamples);
            Queue amount(1, {{static_cast<int32>(k % blockSamples), automated(k)}});
            Changes changes;
            changes.queues = {&amount};
            b.data.inputParameterChanges = &changes;
            if (processor->process(b.data) != kResultOk)
                refusedBlocks.fetch_add(1);
            blocks.fetch_add(1, std::memory_order_relaxed);
            running = true;
            next += blockPeriod;
            std::this_thread::sleep_until(next);
        }
    });
    while (!running.load())
        std::this_thread::yield();

    long saves = 0, failed = 0, wrong = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < end) {
        MemoryStream out;
        if (component->getState(&out) != kResultOk) {
            ++failed;
            continue;
        }
        ++saves;
        double saved = 0.0;
        if (out.getSize() == 20)
            std::memcpy(&saved, out.getData() + 12, sizeof saved);
        if (out.getSize() != 20 || !isAutomated(saved))
            ++wrong;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(failed, 0) << "of " << (saves + failed) << " saves during " << blocks.load() << " blocks";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(refusedBlocks.load(), 0);
    EXPECT_GT(saves, 0);
    EXPECT_GT(blocks.load(), 100);
}
