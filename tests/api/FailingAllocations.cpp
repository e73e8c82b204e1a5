#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long t_nAllocationsLeft = -1;
}  // namespace

namespace zel::test {
void FailAllocationsAfter(long n) { t_nAllocationsLeft = n; }
}  // namespace zel::test

// In a file of their own, so that the compiler sees no malloc behind a new
// it may pair with a delete inlined elsewhere.
void* operator new(std::size_t nSize) {
    if (t_nAllocationsLeft == 0) throw std::bad_alloc();
    if (t_nAllocationsLeft > 0) --t_nAllocationsLeft;
    if (void* p = std::malloc(nSize ? nSize : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t nSize) { return operator new(nSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
    try {
        return operator new(nSize);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t nSize, const std::nothrow_t& tag) noexcept { return operator new(nSize, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
