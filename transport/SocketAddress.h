#pragma once
#include <cstdint>
#include <cstring>

#include "platform/socket.h"

namespace zel {

// 128 bytes holding a socket address; the first 16-bit field is the family.
struct SocketAddress {
    alignas(8) unsigned char m_btStorage[kSockAddrStorageSize];

    SocketAddress() { std::memset(m_btStorage, 0, sizeof(m_btStorage)); }

    uint16_t Family() const {
        uint16_t family;
        std::memcpy(&family, m_btStorage, sizeof(family));
        return family;
    }
    // 16 for AF_INET, else the whole record.
    int Length() const { return Family() == kAfInet ? 16 : static_cast<int>(kSockAddrStorageSize); }
    bool IsZero() const;

    // Zeroes the record and resolves into it; true when something was stored.
    bool Resolve(const char* szHost, const char* szService, int iFamily);
};

}  // namespace zel
