#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__) && !defined(VEXLO_SANITIZER_RUNTIME)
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

namespace zel::testing {

bool countsMalloc() noexcept
{
#ifdef VEXLO_COUNTS_MALLOC
    return true;
#else
    return false;
#endif
}

CountAllocations::CountAllocations(long failAt) noexcept
{
    allocations.store(0);
    failAtAllocation.store(failAt);
    counting.store(true);
}

CountAllocations::~CountAllocations()
{
    counting.store(false);
    failAtAllocation.store(-1);
}

long CountAllocations::count() const noexcept { return allocations.load(); }

} // namespace zel::testing
