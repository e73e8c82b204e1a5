// The command sections already read from one version of a profile file, by
// the section name exactly as the caller passed it (a name in other case or
// with blanks is an entry of its own): a read-out asks for the same few
// sections over and over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/ProfileSections.h"

namespace zel {

class CommandMemo {
public:
    struct Key {
        const char* name;
        size_t len;
        uint64_t hash;
    };

    static Key KeyOf(const char* szSection) {
        const size_t len = std::strlen(szSection);
        uint64_t h = 1469598103934665603ULL;
        for (size_t i = 0; i < len; ++i) {
            h ^= static_cast<unsigned char>(szSection[i]);
            h *= 1099511628211ULL;
        }
        return Key{szSection, len, h};
    }

    const CommandSection* Find(const Key& key) const {
        if (m_index.empty()) return nullptr;
        const size_t mask = m_index.size() - 1;
        for (size_t at = key.hash & mask; m_index[at] != 0; at = (at + 1) & mask) {
            const Entry& e = m_entries[m_index[at] - 1];
            if (e.hash == key.hash && e.name.size() == key.len && std::memcmp(e.name.data(), key.name, key.len) == 0) {
                return &e.value;
            }
        }
        return nullptr;
    }

    // The first value kept for a name stays; past kMaxEntries nothing more is kept.
    void Add(const Key& key, const CommandSection& value) {
        if (m_entries.size() >= kMaxEntries || Find(key)) return;
        m_entries.push_back(Entry{std::string(key.name, key.len), key.hash, value});
        if (m_entries.size() * 2 > m_index.size()) {
            Rehash();
        } else {
            Place(m_entries.size() - 1);
        }
    }

    void Clear() {
        m_entries.clear();
        m_index.clear();
    }

    // As many names as the requests of a profile can list.
    static constexpr size_t kMaxEntries = static_cast<size_t>(kMaxRequests) * kMaxCommands;

private:
    struct Entry {
        std::string name;
        uint64_t hash;
        CommandSection value;
    };

    void Place(size_t i) {
        const size_t mask = m_index.size() - 1;
        size_t at = m_entries[i].hash & mask;
        while (m_index[at] != 0) at = (at + 1) & mask;
        m_index[at] = static_cast<uint32_t>(i + 1);
    }

    void Rehash() {
        size_t slots = 16;
        while (slots < m_entries.size() * 2) slots *= 2;
        m_index.assign(slots, 0);
        for (size_t i = 0; i < m_entries.size(); ++i) Place(i);
    }

    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_index;  // open addressing: entry number + 1, 0 when free
};

}  // namespace zel
