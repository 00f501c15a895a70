#pragma once

#include <cstddef>

namespace tovra::testsupport
{
// Counts heap allocations (operator new in every form, and malloc, calloc and realloc) made on
// the calling thread while an instance lives.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    size_t count() const;
};

// False under a sanitizer, whose own allocator takes malloc, calloc and realloc: then only
// operator new is counted.
bool countsMallocCalls() noexcept;

// Hands a pointer to code the optimiser cannot see into, so that an allocation made only to
// check the counter is not removed as unused.
void keepAllocation (const void* p) noexcept;
} // namespace tovra::testsupport
