/*
 * Maps private anonymous memory. PagesFree must be given the size that was allocated, since none
 * is recorded.
 */
#include "platform/pages.h"

#include <sys/mman.h>

namespace zel {

void* PagesAlloc(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void PagesFree(void* pages, std::size_t size) {
    if (pages) munmap(pages, size);
}

}  // namespace zel
