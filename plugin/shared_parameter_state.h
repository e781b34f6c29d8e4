#pragma once
// The shared parameter state: amount and bypass, read and written by three threads (host
// controller, audio, editor) without the audio thread ever waiting.
//
//   bypassWord     bit 0 = bypassed; every write stores (old & ~1) + 2 + bit, so the word changes on
//                  every write and its upper bits count writes.
//   amount         normalised amount 0..1.
//   amountSequence sequence word of `amount`: odd while `amount` is being written.
//   writerSequence serialises every writer of both values: odd while a writer holds it.
//
// Writers take writerSequence first and amountSequence second, in the spinning form (wait while
// odd, then compare-and-swap even -> odd), and release in reverse order by storing acquired + 2.
// The audio thread never spins: it acquires writerSequence only by one compare-and-swap from the
// value it read at block start, and drops its publication when that fails.
//
// Every word is a std::atomic: in C++ a plain word read and written by several threads is a data
// race even inside a sequence-lock protocol. The protocol's "plain" reads and stores are relaxed
// atomics. Without fences (ThreadSanitizer does not model them): a writer's data stores are
// release stores, so a reader whose acquire load sees a new value also sees the odd sequence value
// that preceded it when it re-reads the sequence words; readers load the sequences and the data
// with acquire; releases are release stores. On x86-64 all of these are plain moves.

#include "plugin/parameter_ids.h"

#include <atomic>
#include <cstdint>

namespace zel::oneknob {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);

/// A consistent read of both values, or a failed one. No retry: each reader decides.
struct ParameterSnapshot {
    std::uint64_t writerSequence = 0; ///< as read first
    std::uint64_t amountSequence = 0; ///< as read first
    std::uint64_t bypassWord = 0;
    double amount = autoAmount;
    bool sequencesEven = false; ///< both sequence words were even at the first read
    bool valid = false;         ///< even and unchanged across the reads: amount and bypass belong together

    bool bypassed() const noexcept { return (bypassWord & 1u) != 0; }
};

/// The next value of bypassWord after a write of `on`.
constexpr std::uint64_t nextBypassWord(std::uint64_t word, bool on) noexcept
{
    return (word & ~std::uint64_t{1}) + 2 + (on ? 1u : 0u);
}

/// Spinning acquisition of a sequence word; returns the even value it replaced.
std::uint64_t acquireSequence(std::atomic<std::uint64_t>& sequence) noexcept;
/// One compare-and-swap from `expected` (which must be even) to expected + 1.
bool tryAcquireSequence(std::atomic<std::uint64_t>& sequence, std::uint64_t expected) noexcept;
/// Release after a change: store acquired + 2.
void releaseSequence(std::atomic<std::uint64_t>& sequence, std::uint64_t acquired) noexcept;
/// Release without a change: store the value it had before acquisition, so readers see no change.
void abandonSequence(std::atomic<std::uint64_t>& sequence, std::uint64_t acquired) noexcept;

struct SharedParameterWords {
    std::atomic<std::uint64_t> bypassWord{0};
    std::atomic<double> amount{autoAmount};
    std::atomic<std::uint64_t> amountSequence{0};
    std::atomic<std::uint64_t> writerSequence{0};

    /// Plain (relaxed) reads, for getParamNormalized and the editor.
    double amountValue() const noexcept { return amount.load(std::memory_order_relaxed); }
    bool bypassed() const noexcept { return (bypassWord.load(std::memory_order_relaxed) & 1u) != 0; }

    ParameterSnapshot snapshot() const noexcept;
    /// For readers off the audio thread: snapshot() repeated, with a pause, then a yield, then a
    /// 1 ms sleep between tries, until one is valid or a bounded number of tries failed.
    ParameterSnapshot settledSnapshot() const noexcept;

    /// For a writer that holds writerSequence: replace bypassWord (compare-and-swap loop).
    void storeBypassHeld(bool on) noexcept;
    /// For a writer that holds writerSequence: take amountSequence (spinning), store, release it.
    void storeAmountHeld(double value) noexcept;

    /// The audio thread's block-end publication, by single attempts only. `start` is the block-start
    /// snapshot and `startAmount` the amount the block started from. Returns true when the values
    /// were published, false when there was nothing to publish or another writer came first.
    bool publish(const ParameterSnapshot& start, double startAmount, double finalAmount, bool finalBypass,
                 bool amountChanged, bool bypassChanged, std::atomic<std::uint64_t>& amountChangeCount,
                 std::atomic<std::uint64_t>& bypassChangeCount) noexcept;
};

} // namespace zel::oneknob
