// What a reply names of the request it answers. A Modbus reply names its
// device, its function code and (codes 1 to 4) a byte count that the request
// fixes, and over Modbus TCP the number of its exchange too; a YD/T reply its
// ADR; a DCON reply nothing. Two requests whose keys
// may be confused can be answered by each other's replies; two others cannot,
// whatever comes late or twice.
#pragma once
#include <cstdint>

namespace zel {

struct AnswerKey {
    int iAddr = 0;
    // High half the kind of reply; low half a detail that tells replies of
    // one kind apart, 0 where the reply does not fix it (it matches any).
    uint32_t uShape = 0;
    bool bNamed = false;  // false: the reply names nothing (or nothing usable)
    // 1 + the number of the exchange the reply carries; 0 where it carries
    // none. Replies of two exchanges of their own can never be confused.
    uint32_t uExchange = 0;

    static AnswerKey Named(int iAddr, uint32_t uShape) { return AnswerKey{iAddr, uShape, true}; }
    static AnswerKey Unnamed() { return AnswerKey{}; }
    AnswerKey InExchange(uint32_t uNumber) const {
        AnswerKey key = *this;
        key.uExchange = uNumber + 1;
        return key;
    }
    bool operator==(const AnswerKey& other) const {
        return iAddr == other.iAddr && uShape == other.uShape && bNamed == other.bNamed &&
               uExchange == other.uExchange;
    }
};

inline bool MayBeConfused(const AnswerKey& a, const AnswerKey& b) {
    if (!a.bNamed || !b.bNamed) return true;
    if (a.uExchange != 0 && b.uExchange != 0 && a.uExchange != b.uExchange) return false;
    if (a.iAddr != b.iAddr || (a.uShape >> 16) != (b.uShape >> 16)) return false;
    const uint32_t uA = a.uShape & 0xFFFFu, uB = b.uShape & 0xFFFFu;
    return uA == 0 || uB == 0 || uA == uB;
}

}  // namespace zel
