#pragma once
// A validating reader of flat JSON objects, the shape of the most common draft lines: every
// member is a string, a natural number, a literal or an array of natural numbers. It accepts only
// text that every JSON reader reads the same way (ASCII, no escape but \", numbers of at most 18
// digits without sign, fraction or exponent) and refuses anything else, which the caller then
// reads the general way. Only log/ sees this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace tavo_log::flat_object {

enum class Kind : std::uint8_t { String, Number, Array, Literal };

// Members are filled in as they are read; those past `Object::count` hold nothing.
struct Value {
    Kind kind;
    // A string's text between its quotes as written, a number's digits, an array's text between
    // its brackets, or the literal.
    std::string_view text;
    bool escaped;          // a string that holds \"
    std::uint64_t number;  // a number's value
};

struct Member {
    std::string_view key;
    Value value;
};

inline constexpr std::size_t k_most_members = 16;

struct Object {
    // The members are left unwritten until they are read (the first one read makes the array
    // the union's member): a line's object is made afresh for every line, and clearing all of
    // them would cost more than reading a short one.
    Object() {}
    union {
        Member members[k_most_members];
    };
    std::size_t count = 0;
    // True when no later member has the same key (of a repeated key the last one counts).
    bool is_last(std::size_t index) const;
    // The value of the last member named `key`.
    std::optional<Value> find(std::string_view key) const;
};

// How the object's text is written: as it is, or held in a JSON string, every quote written \"
// and no other escape (its strings then hold none).
enum class Quoting { Plain, InString };

// Reads the object that starts `text`, after any white space. Returns the bytes read up to and
// including its closing brace, or nothing when the text does not start with such an object.
std::optional<std::size_t> read(std::string_view text, Quoting quoting, Object& out);
// True when `text` is white space only.
bool is_blank_json(std::string_view text);

// Keys looked up together, with what settles most comparisons worked out once.
class KeySet {
  public:
    static constexpr std::size_t k_most = 10;
    explicit KeySet(std::initializer_list<std::string_view> keys);

  private:
    friend class Fields;
    static constexpr std::size_t k_slots = 64;
    std::array<std::string_view, k_most> m_keys{};
    std::array<std::uint32_t, k_most> m_hashes{};
    std::size_t m_count = 0;
    // Each key's place plus one at its hash's slot, so a member is compared with at most one
    // key; a set whose keys share a slot compares every key instead.
    std::array<std::uint8_t, k_slots> m_slots{};
    bool m_by_slot = true;
};

// Several keys of one object looked up in one walk, each its last member.
class Fields {
  public:
    static constexpr std::size_t k_most = KeySet::k_most;
    Fields(const Object& object, const KeySet& keys);
    std::optional<Value> direct(std::size_t key) const {
        if (m_found[key] == nullptr) return std::nullopt;
        return *m_found[key];
    }

  private:
    std::array<const Value*, k_most> m_found{};
};

// What `non_negative_integer`, `string_value` and `parse_ids` of log/line_json.hpp make of the
// value; a string's text as written (the caller refuses an escaped one it reads).
std::optional<std::uint64_t> non_negative_integer(std::optional<Value> value);
std::optional<std::string_view> string_value(std::optional<Value> value);
std::vector<std::uint32_t> parse_ids(const Value& value);

}  // namespace tavo_log::flat_object
