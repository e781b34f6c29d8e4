#include "plugin/block_slicer.h"

#include "plugin/parameter_ids.h"

#include <algorithm>
#include <cmath>

namespace zel::oneknob {

void BlockSlicer::Cursor::findNext(std::int32_t numSamples) noexcept
{
    pending = false;
    while (queue.reader != nullptr && nextIndex < queue.pointCount) {
        std::int32_t offset = -1; // stays invalid when a reader reports success without a point
        double value = 0.0;
        const bool read = queue.reader->readPoint(nextIndex++, offset, value);
        if (read && offset >= 0 && offset <= numSamples && std::isfinite(value)) {
            nextOffset = offset;
            nextValue = value;
            pending = true;
            return;
        }
    }
}

BlockSlicer::BlockSlicer(std::int32_t numSamples, ChangePointQueue bypassPoints, ChangePointQueue amountPoints) noexcept
    : numSamples_(std::max(numSamples, 0))
{
    bypassCursor_.queue = bypassPoints;
    amountCursor_.queue = amountPoints;
    bypassCursor_.findNext(numSamples_);
    amountCursor_.findNext(numSamples_);
}

void BlockSlicer::start(double amount, bool bypass) noexcept
{
    amount_ = amount;
    bypass_ = bypass;
}

void BlockSlicer::takeDuePoints() noexcept
{
    while (bypassCursor_.dueAt(position_)) {
        const bool on = bypassCursor_.nextValue >= bypassOnThreshold;
        bypassChanged_ = bypassChanged_ || on != bypass_;
        bypass_ = on;
        bypassCursor_.findNext(numSamples_);
    }
    while (amountCursor_.dueAt(position_)) {
        const double value = std::clamp(amountCursor_.nextValue, 0.0, 1.0);
        amountChanged_ = amountChanged_ || !(value == amount_);
        amount_ = value;
        amountCursor_.findNext(numSamples_);
    }
}

bool BlockSlicer::nextSlice(BlockSlice& slice) noexcept
{
    takeDuePoints();
    if (position_ == numSamples_)
        return false;
    std::int32_t end = numSamples_;
    if (bypassCursor_.pending)
        end = std::min(end, bypassCursor_.nextOffset);
    if (amountCursor_.pending)
        end = std::min(end, amountCursor_.nextOffset);
    // Every pending point lies beyond the position (due ones were taken), so the slice is not empty.
    slice.startSample = position_;
    slice.lengthSamples = end - position_;
    slice.amount = amount_;
    slice.bypass = bypass_;
    position_ = end;
    return true;
}

} // namespace zel::oneknob
