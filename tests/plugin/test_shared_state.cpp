// The shared parameter state under concurrent writers: spinning writers, the audio thread's
// single-try publication and snapshot readers must never produce or observe a torn pair.
// Every writer writes a pair (bypass, amount) that is recognisable: amount = k / 2^20 and
// bypass = k & 1, so any mix of two writes shows as a mismatch. Run under ThreadSanitizer.
#include "effect_fixture.h"
#include "plugin/shared_parameter_state.h"

#include "public.sdk/source/common/memorystream.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace zel::oneknob;

namespace {

constexpr double scale = 1048576.0; // 2^20: k / scale is exact for k below 2^20

double amountOf(std::uint32_t k) { return static_cast<double>(k & 0xFFFFFu) / scale; }
bool bypassOf(std::uint32_t k) { return (k & 1u) != 0; }
bool pairMatches(bool bypass, double amount)
{
    const auto k = static_cast<std::uint32_t>(amount * scale);
    return amountOf(k) == amount && bypassOf(k) == bypass;
}

struct Deadline {
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    bool passed() const { return std::chrono::steady_clock::now() > end; }
};

} // namespace

TEST(SharedState, NoTornPairUnderSpinningWritersPublisherAndReaders)
{
    SharedParameterWords words;
    std::atomic<std::uint64_t> amountChanges{0}, bypassChanges{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> torn{0}, validReads{0}, publications{0}, dropped{0};

    std::vector<std::thread> threads;
    for (std::uint32_t w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (std::uint32_t k = w; !stop.load(std::memory_order_relaxed); k += 7) {
                const std::uint64_t held = acquireSequence(words.writerSequence);
                words.storeBypassHeld(bypassOf(k));
                words.storeAmountHeld(amountOf(k));
                releaseSequence(words.writerSequence, held);
            }
        });
    threads.emplace_back([&] { // the audio thread: snapshot at block start, one try at block end
        double processedAmount = 0.5;
        for (std::uint32_t k = 3; !stop.load(std::memory_order_relaxed); k += 11) {
            const ParameterSnapshot start = words.snapshot();
            const double startAmount = start.valid ? start.amount : processedAmount;
            processedAmount = amountOf(k);
            if (words.publish(start, startAmount, amountOf(k), bypassOf(k), true, true, amountChanges, bypassChanges))
                publications.fetch_add(1, std::memory_order_relaxed);
            else
                dropped.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const ParameterSnapshot s = words.snapshot();
                if (!s.valid)
                    continue;
                validReads.fetch_add(1, std::memory_order_relaxed);
                // The start state (amount 0.5, bypass off) is itself a matching pair (k = 2^19).
                if (!pairMatches(s.bypassed(), s.amount))
                    torn.fetch_add(1, std::memory_order_relaxed);
            }
        });

    const Deadline deadline;
    while (!deadline.passed() || validReads.load() < 100 || publications.load() < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(validReads.load(), 0u);
    EXPECT_EQ(amountChanges.load(), publications.load()) << "each publication counts its change once";
    EXPECT_EQ(bypassChanges.load(), publications.load());
    EXPECT_EQ(words.writerSequence.load() % 2, 0u) << "every holder released";
    EXPECT_EQ(words.amountSequence.load() % 2, 0u);
    RecordProperty("publications", static_cast<int>(publications.load()));
    RecordProperty("dropped", static_cast<int>(dropped.load()));
}

TEST(SharedState, PublicationGivesWayToAWriterThatCameFirst)
{
    SharedParameterWords words;
    std::atomic<std::uint64_t> amountChanges{0}, bypassChanges{0};
    const ParameterSnapshot start = words.snapshot();
    ASSERT_TRUE(start.valid);
    // A host write between block start and block end.
    const std::uint64_t held = acquireSequence(words.writerSequence);
    words.storeAmountHeld(0.9);
    releaseSequence(words.writerSequence, held);
    EXPECT_FALSE(words.publish(start, 0.5, 0.1, true, true, true, amountChanges, bypassChanges));
    EXPECT_EQ(words.amountValue(), 0.9) << "the other writer wins";
    EXPECT_FALSE(words.bypassed());
    EXPECT_EQ(amountChanges.load(), 0u);
    // Nothing to publish: no attempt, no counter movement.
    const ParameterSnapshot again = words.snapshot();
    EXPECT_FALSE(words.publish(again, 0.9, 0.9, false, false, false, amountChanges, bypassChanges));
    EXPECT_EQ(words.writerSequence.load(), again.writerSequence);
    // A real publication moves both sequence words by 2 and the bypass word by one write.
    EXPECT_TRUE(words.publish(again, 0.9, 0.2, true, true, false, amountChanges, bypassChanges));
    EXPECT_EQ(words.writerSequence.load(), again.writerSequence + 2);
    EXPECT_EQ(words.amountSequence.load(), again.amountSequence + 2);
    EXPECT_EQ(words.bypassWord.load(), again.bypassWord + 3);
    EXPECT_EQ(amountChanges.load(), 1u);
    EXPECT_EQ(bypassChanges.load(), 0u);
}

using SharedStateThroughEffect = zel::oneknob::testing::EffectFixture;

TEST_F(SharedStateThroughEffect, StateSavesAreWholePairsOrRefusals)
{
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> saved{0}, refused{0}, torn{0};
    std::thread saver([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            Steinberg::MemoryStream stream;
            if (component->getState(&stream) != Steinberg::kResultOk) {
                refused.fetch_add(1, std::memory_order_relaxed);
                if (stream.getSize() != 0)
                    torn.fetch_add(1, std::memory_order_relaxed); // a refusal writes nothing
                continue;
            }
            saved.fetch_add(1, std::memory_order_relaxed);
            std::uint32_t bypass = 0;
            double amount = 0;
            std::memcpy(&bypass, stream.getData() + 8, 4);
            std::memcpy(&amount, stream.getData() + 12, 8);
            if (stream.getSize() != 20 || !pairMatches(bypass == 1, amount))
                torn.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const Deadline deadline;
    for (std::uint32_t k = 1; !deadline.passed() || saved.load() < 50; k += 2) {
        unsigned char bytes[20] = {'Z', 'E', 'B', '1', 2, 0, 0, 0, static_cast<unsigned char>(k & 1u), 0, 0, 0};
        const double amount = amountOf(k);
        std::memcpy(bytes + 12, &amount, 8);
        Steinberg::MemoryStream stream(bytes, 20);
        ASSERT_EQ(component->setState(&stream), Steinberg::kResultOk);
    }
    stop = true;
    saver.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(saved.load(), 0u);
    RecordProperty("refused", static_cast<int>(refused.load()));
}
