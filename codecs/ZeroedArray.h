// A fixed array in pages of its own, zero from the start: a response store
// that a channel never fills takes no resident memory.
#pragma once
#include <cstddef>
#include <new>

#include "platform/pages.h"

namespace zel {

template <typename T>  // T is an array type, e.g. unsigned char[20][100][200]
class ZeroedArray {
public:
    ZeroedArray() : m_p(static_cast<T*>(PagesAlloc(sizeof(T)))) {
        if (!m_p) throw std::bad_alloc();
    }
    ~ZeroedArray() { PagesFree(m_p, sizeof(T)); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    auto& operator[](std::size_t i) { return (*m_p)[i]; }
    const auto& operator[](std::size_t i) const { return (*m_p)[i]; }

private:
    T* m_p;
};

}  // namespace zel
