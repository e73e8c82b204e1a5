// Allocations that fail on purpose, in the program that links
// FailingAllocations.cpp (it replaces the global operator new).
#pragma once

namespace zel::test {

// On this thread, the next n allocations succeed and the ones after throw
// std::bad_alloc; -1 lets every allocation succeed again.
void FailAllocationsAfter(long n);

}  // namespace zel::test
