#pragma once
// A counting replacement of the global allocator for test programs: operator new and delete in all
// their forms and, outside sanitizer builds, the C malloc family (forwarded to glibc's own entry
// points; sanitizer runtimes own malloc themselves, so there only operator new is counted).
// Linking this library into a program replaces the allocator; counting is off until a
// CountAllocations object exists.

namespace zel::testing {

/// True when the C allocator (malloc, calloc, ...) is counted too, not only operator new.
bool countsMalloc() noexcept;

/// Counts every heap allocation in the process while it lives. With failAt >= 0, the allocations
/// made after the first failAt ones throw std::bad_alloc (operator new) — to drive out-of-memory paths.
class CountAllocations {
public:
    explicit CountAllocations(long failAt = -1) noexcept;
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    long count() const noexcept;
};

} // namespace zel::testing
