// Zero-filled memory straight from the system, whose pages take no room
// until they are first written.
#pragma once
#include <cstddef>

namespace zel {

void* PagesAlloc(std::size_t size);  // null on failure
void PagesFree(void* pages, std::size_t size);

}  // namespace zel
