#pragma once

#include <cstddef>

namespace testsupport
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
} // namespace testsupport
