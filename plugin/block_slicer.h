#pragma once
// The one rule that cuts a host block at its parameter points, shared by the effect's process
// callback and the offline renderer's host-block driver, so that a render equals the plug-in in
// a host by construction. Free of VST 3 types.
//
// Each of the two parameters (bypass, amount) hands over its points in one block as a queue read
// by index. A point is valid when it reads without failure, its offset lies in 0..numSamples and
// its value is finite; invalid points are skipped. At each position p, starting at 0:
//   1. every pending bypass point with offset <= p takes effect (on when its value is >= bypassOnThreshold),
//   2. then every pending amount point with offset <= p (its value clamped to 0..1),
//   3. the block is complete when p equals the sample count; otherwise
//   4. the slice from p ends at the nearest pending point or at the block end, never empty.
// So at one sample bypass is taken before amount and both apply to the slice that starts there;
// a point at the block end takes effect (its value is in force afterwards) but starts no slice;
// a point behind the position (a host that sends unordered points) takes effect at the position.
//
// Runs on the audio thread: no allocation, lock, system call or exception.

#include "dsp/nonblocking.h"
#include "plugin/parameter_ids.h"

#include <cstdint>

namespace zel::oneknob {

/// One parameter's points in one block, as the host's queue hands them over.
class ChangePointReader {
public:
    /// Point `index` (0 <= index < the queue's point count). False when the host reports a failure;
    /// `offset` and `value` are then ignored.
    virtual bool readPoint(std::int32_t index, std::int32_t& offset, double& value) noexcept = 0;

protected:
    ~ChangePointReader() = default;
};

/// The points of one parameter in one block: none when `reader` is null.
struct ChangePointQueue {
    ChangePointReader* reader = nullptr;
    std::int32_t pointCount = 0;
};

/// A run of samples with one amount and one bypass state.
struct BlockSlice {
    std::int32_t startSample = 0;
    std::int32_t lengthSamples = 0;
    double amount = autoAmount; ///< normalised 0..1
    bool bypass = false;
};

class BlockSlicer {
public:
    /// A block of `numSamples` samples (>= 0). Looks up the first valid point of each queue, bypass
    /// first, so a host's queue is read before the block's start values are known.
    BlockSlicer(std::int32_t numSamples, ChangePointQueue bypassPoints,
                ChangePointQueue amountPoints) noexcept VEXLO_NONBLOCKING;

    /// The values in force at the block start. Call once, before the first nextSlice.
    void start(double amount, bool bypass) noexcept VEXLO_NONBLOCKING;

    /// Takes every point due at the current position, then gives the slice that starts there.
    /// False once the block is complete (after taking the points at the block end).
    bool nextSlice(BlockSlice& slice) noexcept VEXLO_NONBLOCKING;

    /// The values in force after the last point taken.
    double amount() const noexcept { return amount_; }
    bool bypass() const noexcept { return bypass_; }
    /// A point changed the value (also when a later one changed it back).
    bool amountChanged() const noexcept { return amountChanged_; }
    bool bypassChanged() const noexcept { return bypassChanged_; }

private:
    /// Walks one queue; `pending` when a valid point waits to take effect.
    struct Cursor {
        ChangePointQueue queue;
        std::int32_t nextIndex = 0;
        std::int32_t nextOffset = 0;
        double nextValue = 0.0;
        bool pending = false;

        void findNext(std::int32_t numSamples) noexcept;
        bool dueAt(std::int32_t position) const noexcept { return pending && nextOffset <= position; }
    };

    void takeDuePoints() noexcept;

    Cursor bypassCursor_;
    Cursor amountCursor_;
    std::int32_t numSamples_;
    std::int32_t position_ = 0;
    double amount_ = autoAmount;
    bool bypass_ = false;
    bool amountChanged_ = false;
    bool bypassChanged_ = false;
};

} // namespace zel::oneknob
