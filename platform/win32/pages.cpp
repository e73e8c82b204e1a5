/*
 * Hands out zeroed, writable pages; releasing them takes size 0, so PagesFree ignores its size.
 */
#include "platform/pages.h"

#include <windows.h>

namespace zel {

void* PagesAlloc(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void PagesFree(void* pages, std::size_t) {
    if (pages) VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace zel
