// The audio thread never allocates: this program replaces the global allocator (operator new and
// delete in all their forms and, outside sanitizer builds, the C malloc family) with counting
// versions, and drives prepared engine frames through seconds of varied audio, knob movement,
// bypass changes and host block sizes while counting.

#include "dsp/engine_frame.h"
#include "engine_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The C allocator is counted too, forwarded to glibc's own entry points. Sanitizer runtimes own
// malloc themselves, so there only operator new is counted.
#define VEXLO_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}
#endif

namespace {

#ifdef VEXLO_COUNTS_MALLOC
void* rawAllocate(std::size_t size) noexcept { return __libc_malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept { return __libc_memalign(alignment, size); }
void rawFree(void* p) noexcept { __libc_free(p); }
#else
void* rawAllocate(std::size_t size) noexcept { return std::malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept
{
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void rawFree(void* p) noexcept { std::free(p); }
#endif

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// While counting, operator new fails (throws std::bad_alloc) once this many allocations are made.
std::atomic<long> failAtAllocation{-1};

void noteAllocation() noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

bool shouldFail() noexcept
{
    const long limit = failAtAllocation.load(std::memory_order_relaxed);
    return counting.load(std::memory_order_relaxed) && limit >= 0 &&
           allocations.load(std::memory_order_relaxed) > limit;
}

void* allocateOrThrow(std::size_t size)
{
    noteAllocation();
    if (shouldFail())
        throw std::bad_alloc();
    if (void* p = rawAllocate(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (shouldFail())
        throw std::bad_alloc();
    const auto align = static_cast<std::size_t>(alignment);
    if (void* p = rawAllocateAligned(align, size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return rawAllocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return rawAllocate(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void operator delete(void* p) noexcept { rawFree(p); }
void operator delete[](void* p) noexcept { rawFree(p); }
void operator delete(void* p, std::size_t) noexcept { rawFree(p); }
void operator delete[](void* p, std::size_t) noexcept { rawFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { rawFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { rawFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { rawFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { rawFree(p); }

#ifdef VEXLO_COUNTS_MALLOC
extern "C" {
void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace zel::dsp {
namespace {

using signals::Noise;

class CountAllocations {
public:
    explicit CountAllocations(long failAt = -1)
    {
        allocations.store(0);
        failAtAllocation.store(failAt);
        counting.store(true);
    }
    ~CountAllocations()
    {
        counting.store(false);
        failAtAllocation.store(-1);
    }
    long count() const { return allocations.load(); }
};

TEST(EngineAllocation, TheCounterSeesAllocations)
{
    long seen = 0;
    {
        CountAllocations counter;
        auto* p = new int(3);
        delete p;
#ifdef VEXLO_COUNTS_MALLOC
        void* volatile q = std::malloc(16);
        std::free(q);
#endif
        seen = counter.count();
    }
#ifdef VEXLO_COUNTS_MALLOC
    EXPECT_EQ(seen, 2);
#else
    EXPECT_EQ(seen, 1);
#endif
}

template <typename Sample>
void driveWithoutAllocating(double rate, std::int32_t channels, std::int32_t maxBlock, double seconds)
{
    SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " ch, " << 8 * sizeof(Sample) << "-bit");
    EngineFrame frame;
    ASSERT_TRUE(frame.prepare(rate, maxBlock, channels));

    // Everything the host side needs is made before counting starts.
    const auto length = static_cast<std::size_t>(seconds * rate);
    std::vector<double> left = signals::whiteNoise(length, 0.01, 21), right = signals::whiteNoise(length, 0.01, 22);
    for (std::size_t start = 0; start + static_cast<std::size_t>(0.5 * rate) < length;
         start += static_cast<std::size_t>(0.9 * rate)) {
        signals::addVoicedBurst(left, rate, start, static_cast<std::size_t>(0.4 * rate), 0.5, 130.0);
        signals::addVoicedBurst(right, rate, start, static_cast<std::size_t>(0.4 * rate), 0.4, 130.0);
    }
    left[length / 3] = std::numeric_limits<double>::quiet_NaN();
    right[length / 2] = 1e30;
    const auto input = signals::toChannels<Sample>(left, right);
    std::vector<std::vector<Sample>> output(2, std::vector<Sample>(static_cast<std::size_t>(maxBlock)));
    Noise plan(23);

    long seen = 0;
    {
        CountAllocations counter;
        double amount = 0.5;
        bool bypass = false;
        for (std::size_t p = 0; p < length;) {
            const auto n = static_cast<std::int32_t>(
                std::min<std::size_t>(length - p, 1 + plan.nextBelow(static_cast<std::uint64_t>(maxBlock))));
            if (plan.nextBelow(8) == 0)
                amount = (plan.next() + 1.0) * 0.5;
            if (plan.nextBelow(40) == 0)
                bypass = !bypass;
            const Sample* ins[2] = {input[0].data() + p, input[1].data() + p};
            Sample* outs[2] = {output[0].data(), output[1].data()};
            if constexpr (sizeof(Sample) == sizeof(float))
                frame.process32(ins, outs, n, amount, bypass);
            else
                frame.process64(ins, outs, n, amount, bypass);
            p += static_cast<std::size_t>(n);
        }
        seen = counter.count();
    }
    EXPECT_EQ(seen, 0);
}

TEST(EngineAllocation, ProcessingNeverAllocates)
{
    driveWithoutAllocating<float>(48000.0, 2, 4096, 3.0);
    driveWithoutAllocating<double>(48000.0, 2, 512, 3.0);
    driveWithoutAllocating<float>(44100.0, 1, 1024, 1.5);
    driveWithoutAllocating<double>(96000.0, 2, 2048, 1.5);
}

// Every allocation of prepare may fail: each failure is a refusal (false, latency 0), never an
// escaping exception, and the frame prepares normally afterwards.
TEST(EngineAllocation, AFailedAllocationInPrepareIsARefusal)
{
    long needed = 0;
    {
        EngineFrame frame;
        CountAllocations counter;
        ASSERT_TRUE(frame.prepare(48000.0, 512, 2));
        needed = counter.count();
    }
    ASSERT_GT(needed, 0);
    for (long failAt = 0; failAt < needed; ++failAt) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failAt << " of " << needed << " fails");
        EngineFrame frame;
        bool prepared = true;
        {
            CountAllocations counter(failAt);
            prepared = frame.prepare(48000.0, 512, 2);
        }
        EXPECT_FALSE(prepared);
        EXPECT_EQ(frame.latencySamples(), 0);
        EXPECT_EQ(frame.tailSamples(), 0);
        ASSERT_TRUE(frame.prepare(48000.0, 512, 2));
        EXPECT_EQ(frame.latencySamples(), 27103);
    }
}

} // namespace
} // namespace zel::dsp
