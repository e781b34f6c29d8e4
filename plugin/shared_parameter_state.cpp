#include "plugin/shared_parameter_state.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define ZEL_SPIN_PAUSE() _mm_pause()
#else
#define ZEL_SPIN_PAUSE() ((void)0)
#endif

namespace zel::oneknob {

std::uint64_t acquireSequence(std::atomic<std::uint64_t>& sequence) noexcept
{
    for (;;) {
        std::uint64_t value = sequence.load(std::memory_order_relaxed);
        if ((value & 1u) != 0) {
            ZEL_SPIN_PAUSE();
            continue;
        }
        if (sequence.compare_exchange_weak(value, value + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return value;
    }
}

bool tryAcquireSequence(std::atomic<std::uint64_t>& sequence, std::uint64_t expected) noexcept
{
    return sequence.compare_exchange_strong(expected, expected + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed);
}

void releaseSequence(std::atomic<std::uint64_t>& sequence, std::uint64_t acquired) noexcept
{
    sequence.store(acquired + 2, std::memory_order_release);
}

void abandonSequence(std::atomic<std::uint64_t>& sequence, std::uint64_t acquired) noexcept
{
    sequence.store(acquired, std::memory_order_release);
}

ParameterSnapshot SharedParameterWords::snapshot() const noexcept
{
    ParameterSnapshot s;
    s.writerSequence = writerSequence.load(std::memory_order_acquire);
    s.amountSequence = amountSequence.load(std::memory_order_acquire);
    s.bypassWord = bypassWord.load(std::memory_order_acquire);
    s.amount = amount.load(std::memory_order_acquire);
    const std::uint64_t writerAgain = writerSequence.load(std::memory_order_relaxed);
    const std::uint64_t amountAgain = amountSequence.load(std::memory_order_relaxed);
    s.sequencesEven = (s.writerSequence & 1u) == 0 && (s.amountSequence & 1u) == 0;
    s.valid = s.sequencesEven && writerAgain == s.writerSequence && amountAgain == s.amountSequence;
    return s;
}

ParameterSnapshot SharedParameterWords::settledSnapshot() const noexcept
{
    // Writers hold the words for a handful of stores, so a few quick tries nearly always succeed;
    // the yields cover a writer that was preempted while it held them, and the short sleeps one
    // that a loaded machine keeps off the processor for longer (seen under Wine): about 0.2 s in
    // all before a save gives up.
    constexpr int spinningTries = 64;
    constexpr int yieldingTries = 4096;
    constexpr int sleepingTries = 200;
    ParameterSnapshot s = snapshot();
    for (int attempt = 1; !s.valid && attempt < spinningTries + yieldingTries + sleepingTries; ++attempt) {
        if (attempt < spinningTries)
            ZEL_SPIN_PAUSE();
        else if (attempt < spinningTries + yieldingTries)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s = snapshot();
    }
    return s;
}

void SharedParameterWords::storeBypassHeld(bool on) noexcept
{
    std::uint64_t word = bypassWord.load(std::memory_order_relaxed);
    while (!bypassWord.compare_exchange_weak(word, nextBypassWord(word, on), std::memory_order_release,
                                             std::memory_order_relaxed))
        ;
}

void SharedParameterWords::storeAmountHeld(double value) noexcept
{
    const std::uint64_t acquired = acquireSequence(amountSequence);
    amount.store(value, std::memory_order_release);
    releaseSequence(amountSequence, acquired);
}

bool SharedParameterWords::publish(const ParameterSnapshot& start, double startAmount, double finalAmount,
                                   bool finalBypass, bool amountChanged, bool bypassChanged,
                                   std::atomic<std::uint64_t>& amountChangeCount,
                                   std::atomic<std::uint64_t>& bypassChangeCount) noexcept
{
    const bool startBypass = (start.bypassWord & 1u) != 0;
    const bool amountDiffers = !(finalAmount == startAmount); // also true when either is a NaN
    if (!start.sequencesEven || !(finalBypass != startBypass || amountDiffers || amountChanged || bypassChanged))
        return false;
    if (!tryAcquireSequence(writerSequence, start.writerSequence))
        return false; // a writer came in since the block start: its values win
    if (amountChanged)
        amountChangeCount.fetch_add(1, std::memory_order_relaxed);
    if (bypassChanged)
        bypassChangeCount.fetch_add(1, std::memory_order_relaxed);
    if (finalBypass != startBypass) {
        std::uint64_t expected = start.bypassWord;
        bypassWord.compare_exchange_strong(expected, nextBypassWord(start.bypassWord, finalBypass),
                                           std::memory_order_release, std::memory_order_relaxed);
    }
    if (amountDiffers && tryAcquireSequence(amountSequence, start.amountSequence)) {
        amount.store(finalAmount, std::memory_order_release);
        releaseSequence(amountSequence, start.amountSequence);
    }
    releaseSequence(writerSequence, start.writerSequence);
    return true;
}

} // namespace zel::oneknob
