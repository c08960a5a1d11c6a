#pragma once
// Member names of JSON objects compared without a call into the C library: the keys of log
// objects are short and mostly differ in their first bytes, where a call to memcmp per
// comparison costs more than the comparison itself. `find_member` searches an object's members
// (a tree ordered by std::string's order) with the same order, so it finds what `find` finds.

#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavo_log::json_keys {

inline std::uint64_t load64(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Negative, zero or positive as `a.compare(b)`: bytes compared as unsigned, then lengths.
inline int compare(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    std::size_t at = 0;
    for (; at + 8 <= common; at += 8) {
        std::uint64_t x = load64(a.data() + at);
        std::uint64_t y = load64(b.data() + at);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (; at < common; ++at) {
        const auto p = static_cast<unsigned char>(a[at]);
        const auto q = static_cast<unsigned char>(b[at]);
        if (p != q) return p < q ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline std::uint32_t load32(const char* at) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether two names are the same bytes: words of eight (the last one overlapping the one
// before), or two overlapping words of four for a short name.
inline bool equal(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8) {
            if (load64(a.data() + at) != load64(b.data() + at)) return false;
        }
        return load64(a.data() + size - 8) == load64(b.data() + size - 8);
    }
    if (size >= 4) {
        return load32(a.data()) == load32(b.data()) &&
               load32(a.data() + size - 4) == load32(b.data() + size - 4);
    }
    for (std::size_t at = 0; at < size; ++at) {
        if (a[at] != b[at]) return false;
    }
    return true;
}

// A name looked up in a tree of std::string keys, ordered as they are.
struct Probe {
    std::string_view text;
};
inline bool operator<(const std::string& key, const Probe& probe) {
    return compare(key, probe.text) < 0;
}
inline bool operator<(const Probe& probe, const std::string& key) {
    return compare(probe.text, key) < 0;
}

// The member named `key` of an object's members, or their end.
inline nlohmann::json::object_t::const_iterator find_member(const nlohmann::json::object_t& members,
                                                            std::string_view key) {
    return members.find(Probe{key});
}
inline nlohmann::json::object_t::iterator find_member(nlohmann::json::object_t& members,
                                                      std::string_view key) {
    return members.find(Probe{key});
}

}  // namespace tavo_log::json_keys
