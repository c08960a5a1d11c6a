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

inline std::uint32_t load32(const char* at) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Negative or positive as two words differ read in byte order (most significant first).
template <class Word>
inline int word_order(Word x, Word y) {
    if constexpr (std::endian::native == std::endian::little) {
        x = std::byteswap(x);
        y = std::byteswap(y);
    }
    return x < y ? -1 : 1;
}

// Negative, zero or positive as `a.compare(b)`: bytes compared as unsigned, then lengths. The
// common part is read in words of eight, its end in one word overlapping the one before (the
// bytes read twice are equal, so the first byte that differs decides either way); a common part
// under eight bytes in two overlapping words of four, or under four as its first, middle and
// last bytes, which order such short texts as their bytes do.
inline int compare(std::string_view a, std::string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    if (common >= 8) {
        std::size_t at = 0;
        for (; at + 8 <= common; at += 8) {
            const std::uint64_t x = load64(a.data() + at);
            const std::uint64_t y = load64(b.data() + at);
            if (x != y) return word_order(x, y);
        }
        if (at < common) {
            const std::uint64_t x = load64(a.data() + common - 8);
            const std::uint64_t y = load64(b.data() + common - 8);
            if (x != y) return word_order(x, y);
        }
    } else if (common >= 4) {
        std::uint32_t x = load32(a.data());
        std::uint32_t y = load32(b.data());
        if (x != y) return word_order(x, y);
        x = load32(a.data() + common - 4);
        y = load32(b.data() + common - 4);
        if (x != y) return word_order(x, y);
    } else if (common > 0) {
        const auto bytes = [common](std::string_view text) {
            const auto byte = [&](std::size_t at) {
                return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at]));
            };
            return byte(0) << 16 | byte(common / 2) << 8 | byte(common - 1);
        };
        const std::uint32_t x = bytes(a);
        const std::uint32_t y = bytes(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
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

// Writes `text` over `held` only where they differ: a short text refreshed for every message
// mostly stays the same, and comparing costs less than writing.
inline void assign_if_changed(std::string& held, std::string_view text) {
    if (!equal(held, text)) held = text;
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
