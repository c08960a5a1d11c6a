#pragma once
// A validating reader of flat JSON objects, the shape of the most common draft lines: every
// member is a string, a natural number, a literal or an array of natural numbers. It accepts only
// text that every JSON reader reads the same way (ASCII, no escape but \", numbers of at most 18
// digits without sign, fraction or exponent) and refuses anything else, which the caller then
// reads the general way. Only log/ sees this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo_log::flat_object {

enum class Kind : std::uint8_t { String, Number, Array, Literal };

struct Value {
    Kind kind;
    bool escaped;  // a string that holds \"
    // A string's text between its quotes as written, a number's digits, an array's text between
    // its brackets, or the literal.
    std::string_view text;
    std::uint64_t number;  // a number's value, an array's count of numbers, 0 for anything else
};

struct Member {
    std::string_view key;
    Value value;
};

inline constexpr std::size_t k_most_members = 16;

// Keys a reading looks up, each matched from its length and its first sixteen bytes (zero past
// its end), which decide keys of up to sixteen bytes alone.
class KeySet {
  public:
    static constexpr std::size_t k_most = 10;
    static constexpr std::size_t k_none = k_most;
    explicit KeySet(std::initializer_list<std::string_view> keys);
    // The place of `key` in the set, or `k_none`.
    std::size_t find(std::string_view key) const {
        if (!m_by_slot) return find_each(key);
        const auto [low, high] = words_of(key);
        const std::size_t place = find_words(low, high, key.size());
        return place == k_none || key.size() <= 16 || m_entries[place].key == key ? place : k_none;
    }
    // The place of the key of `size` bytes, less than sixteen, whose bytes are `low` and `high`
    // (zero past the key), or `k_none`.
    std::size_t find_short(std::uint64_t low, std::uint64_t high, std::size_t size) const {
        if (!m_by_slot) return k_unknown;
        return find_words(low, high, size);
    }
    // What `find_short` gives when only `find` decides.
    static constexpr std::size_t k_unknown = k_most + 1;

  private:
    struct Entry {
        std::string_view key;
        std::uint64_t low = 0;
        std::uint64_t high = 0;
    };
    static constexpr std::size_t k_slots = 64;
    // A key's first sixteen bytes as two words, zero past its end.
    static std::pair<std::uint64_t, std::uint64_t> words_of(std::string_view key) {
        std::array<char, 16> bytes{};
        if (!key.empty()) std::memcpy(bytes.data(), key.data(), key.size() < 16 ? key.size() : 16);
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, bytes.data(), 8);
        std::memcpy(&high, bytes.data() + 8, 8);
        return {low, high};
    }
    std::size_t slot_of(std::size_t size, std::uint64_t low, std::uint64_t high) const {
        const std::uint64_t mixed = low ^ (high * 0x9E3779B97F4A7C15ULL) ^ size;
        return static_cast<std::size_t>((mixed * m_multiplier) >> 58);
    }
    std::size_t find_words(std::uint64_t low, std::uint64_t high, std::size_t size) const {
        const std::size_t slot = m_slots[slot_of(size, low, high)];
        if (slot == 0) return k_none;
        const Entry& entry = m_entries[slot - 1];
        const bool same = entry.key.size() == size && entry.low == low && entry.high == high;
        return same ? slot - 1 : k_none;
    }
    std::size_t find_each(std::string_view key) const;
    std::array<Entry, k_most> m_entries{};
    std::size_t m_count = 0;
    // Each key's place plus one at its slot, so a member is compared with at most one key. The
    // multiplier is the first that gives every key a slot of its own; a set that none separates
    // compares every key instead.
    std::array<std::uint8_t, k_slots> m_slots{};
    std::uint64_t m_multiplier = 0;
    bool m_by_slot = false;
};

struct Object {
    // The members are left unwritten until they are read (the first one read makes the array
    // the union's member): a line's object is made afresh for every line, and clearing all of
    // them would cost more than reading a short one.
    Object() {}
    union {
        Member members[k_most_members];
    };
    std::size_t count = 0;
    // For each key of the set the object was read with, the place plus one of its last member.
    std::array<std::uint8_t, KeySet::k_most> last{};
    // True when no later member has the same key (of a repeated key the last one counts).
    bool is_last(std::size_t index) const {
        for (std::size_t later = index + 1; later < count; ++later) {
            if (members[later].key == members[index].key) return false;
        }
        return true;
    }
    // The last member named by key `key` of the set, if any.
    std::optional<Value> field(std::size_t key) const {
        if (last[key] == 0) return std::nullopt;
        return members[last[key] - 1].value;
    }
    // The same in place, or null.
    const Value* find(std::size_t key) const {
        return last[key] == 0 ? nullptr : &members[last[key] - 1].value;
    }
};

// How the object's text is written: as it is, or held in a JSON string, every quote written \"
// and no other escape (its strings then hold none).
enum class Quoting { Plain, InString };

struct Nested;

// Reads the object that starts `text`, after any white space, noting the last member of each key
// of `keys`. Returns the bytes read up to and including its closing brace, or 0 when the text
// does not start with such an object (a plain length: an optional returned out of line is
// written to memory a byte at a time and read back whole, which stalls on every line).
std::size_t read(std::string_view text, Quoting quoting, const KeySet& keys, Object& out,
                 Nested* nested = nullptr);

// A flat object held as text in the strings of one key of a plain object, read in the same pass
// as the string: for the last member of key `key`, `read` tells whether its value is a string
// holding such an object and white space only, the object then in `object`.
struct Nested {
    std::size_t key;
    const KeySet& keys;
    Object& object;
    bool read = false;
};

// What `non_negative_integer`, `string_value` and `parse_ids` of log/line_json.hpp make of the
// value; a string's text as written (the caller refuses an escaped one it reads).
inline std::optional<std::uint64_t> non_negative_integer(std::optional<Value> value) {
    if (!value || value->kind != Kind::Number) return std::nullopt;
    return value->number;
}
inline std::optional<std::string_view> string_value(std::optional<Value> value) {
    if (!value || value->kind != Kind::String) return std::nullopt;
    return value->text;
}
std::vector<std::uint32_t> parse_ids(const Value& value);

}  // namespace tavo_log::flat_object
