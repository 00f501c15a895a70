/*
 * Replaces every global operator new and delete for the whole test program and, on glibc without a
 * sanitizer, malloc, calloc and realloc, which forward to glibc's __libc_ functions. Each
 * allocation bumps a thread-local counter only while a ScopedAllocationCounter on that thread has
 * switched counting on. Every form of new allocates with malloc or posix_memalign, so every form
 * of delete frees with std::free.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

using namespace tovra;

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  // Clang reports sanitizers through __has_feature; GCC defines the macros tested below.
  #define TOVRA_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TOVRA_SANITIZED 1
#endif
// JUCE's buffers allocate with malloc, calloc and realloc directly: count those too (glibc lets a
// program supply its own and forward to the library's). Sanitizers bring their own allocator.
#if defined(__GLIBC__) && ! defined(TOVRA_SANITIZED)
 #define TOVRA_COUNT_MALLOC 1
#endif

namespace
{
// Thread-local, so allocations on other threads are never counted.
thread_local bool counting = false;
thread_local size_t allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

// When malloc is replaced, the malloc call below already counts, so counting here as well would
// count twice. A zero size becomes 1 byte so each call returns a distinct non-null pointer.
void* allocate (std::size_t size)
{
#if ! TOVRA_COUNT_MALLOC
    noteAllocation(); // else malloc counts it
#endif
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation(); // posix_memalign is not counted on its own
    const auto align = static_cast<std::size_t> (alignment);
    void* p = nullptr;
    // posix_memalign needs an alignment of at least sizeof (void*): 4 becomes 8 on a 64-bit build.
    if (posix_memalign (&p, align < sizeof (void*) ? sizeof (void*) : align, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace tovra::testsupport
{
// Zeroes the shared per-thread count, so a nested counter resets the outer one, and its destructor
// stops counting for both.
ScopedAllocationCounter::ScopedAllocationCounter()
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = false;
}

size_t ScopedAllocationCounter::count() const
{
    return allocations;
}

namespace
{
const void* volatile keptAllocation = nullptr;
}

bool countsMallocCalls() noexcept
{
#if TOVRA_COUNT_MALLOC
    return true;
#else
    return false;
#endif
}

void keepAllocation (const void* p) noexcept
{
    keptAllocation = p;
}
} // namespace tovra::testsupport

// The whole test program's operator new goes through here.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn allocate's bad_alloc into a null return.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
// std::free fits both malloc and posix_memalign memory, so the size and alignment arguments can be
// ignored.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

#if TOVRA_COUNT_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);

// Forwards to __libc_malloc rather than malloc, which would call this function again.
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

// Every call counts once, whether it grows, shrinks or starts from null.
void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}
}
#endif
