#pragma once
// Log-line JSON read in place by the fast reader, for readers that take a few fields without
// building a tree. Every helper gives what its tree counterpart in log/line_json.hpp gives for the
// same text, or says the text is undecided here, and the caller then reads it through the tree.
// Only log/ sees this header (the fast reader is a private dependency of the log library).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "log/line_json.hpp"
#include "log/plain_json.hpp"

namespace tavo_log::line_dom {

using Element = simdjson::dom::element;

enum class Read {
    Value,      // `out` holds the value
    Refused,    // the tree readers refuse the text as well
    Undecided,  // only the tree readers can tell (reference reading, long text, -0, ...)
};

// JSON text held inside JSON strings is read at the next level; a value stays valid until text
// is read again at its level or a level above it.
inline constexpr std::size_t k_levels = 4;

// A number, string, bool or null as the tree reader gives it (arrays and objects are left to
// the caller's walk).
void scalar_to_json(Element element, nlohmann::json& out);

// True when the text may hold the integer -0, which the two readers give differently (a
// fraction for the tree reader): the text must then go to the tree reader.
bool may_hold_negative_zero(std::string_view text);
// True when the JSON text holds the integer -0 outside its strings: unlike
// `may_hold_negative_zero`, text inside strings never counts (for a text that is not JSON the
// answer is of no use, as no reader takes it).
bool holds_negative_zero(std::string_view text);

// True while this thread's log JSON is read by the tree reader alone (`ReferenceJsonScope`).
bool reference_reading();

// `parse_log_json` at `level`.
Read parse(std::string_view text, std::size_t level, Element& out);
// `parse_first_object` at level 0.
Read first_object(std::string_view line, Element& out);

// Reading state of one line: set once anything is met that only the tree readers decide.
struct Reading {
    bool undecided = false;
};

// `direct_member`: the last member named `key` (of a repeated key the last one counts).
std::optional<Element> direct_member(Element value, std::string_view key);
// `find_field`: a direct member first, then members in key order, array elements in order.
std::optional<Element> find_field(Element value, std::string_view key, Reading& reading);
// Several keys of one value looked up in a single walk of its members: `direct` is
// `direct_member`, `find` is `find_field`, entering the value only when a key is not a direct
// member and some member can hold members.
class Fields {
  public:
    static constexpr std::size_t k_most = 10;
    Fields(Element value, std::initializer_list<std::string_view> keys);
    std::optional<Element> direct(std::size_t key) const { return m_found[key]; }
    std::optional<Element> find(std::size_t key, Reading& reading) const;

  private:
    Element m_value;
    std::array<std::string_view, k_most> m_keys{};
    std::array<std::optional<Element>, k_most> m_found{};
    bool m_nested = false;
};

// `non_negative_integer` and `string_value`.
std::optional<std::uint64_t> non_negative_integer(std::optional<Element> value);
std::optional<std::string_view> string_value(std::optional<Element> value);
// `parse_ids`.
std::vector<std::uint32_t> parse_ids(Element value);
// A key that reads "draftid" ignoring ASCII case and underscores.
bool is_draft_id_key(std::string_view key);
// `draft_id_in_json` of a value read at `level`.
std::optional<std::string> draft_id(Element value, std::size_t level, Reading& reading);

// The few reads of the lean field readers (completed matches, courses, ranks), over the tree's
// value (`TreeValue`, null when absent) and the fast reader's (`DomValue`), so that one reader
// serves both: a text the fast reader leaves undecided is read the same way through the tree.
using TreeValue = const nlohmann::json*;
using DomValue = std::optional<Element>;
// A plainly written line's value (log/plain_json.hpp), null when absent.
using PlainValue = const plain_json::Node*;

// A direct member (the last of a repeated key), absent for anything but an object.
TreeValue member(TreeValue value, std::string_view key);
DomValue member(DomValue value, std::string_view key);
// `member` of each of `keys`, an object's members walked once.
template <std::size_t N>
using Keys = std::array<std::string_view, N>;
template <std::size_t N>
std::array<TreeValue, N> members(TreeValue value, const Keys<N>& keys) {
    std::array<TreeValue, N> found{};
    for (std::size_t k = 0; k < N; ++k) found[k] = member(value, keys[k]);
    return found;
}
template <std::size_t N>
std::array<PlainValue, N> members(PlainValue value, const Keys<N>& keys) {
    std::array<PlainValue, N> found{};
    if (value == nullptr || value->type != plain_json::Type::Object) return found;
    const PlainValue end = plain_json::next(value);
    for (PlainValue key = value + 1; key < end; key = plain_json::next(key + 1)) {
        const std::string_view name = plain_json::string_of(key);
        for (std::size_t k = 0; k < N; ++k) {
            if (name.size() == keys[k].size() && name == keys[k]) found[k] = key + 1;
        }
    }
    return found;
}
inline PlainValue member(PlainValue value, std::string_view key) {
    return members(value, Keys<1>{key})[0];
}
template <std::size_t N>
std::array<DomValue, N> members(DomValue value, const Keys<N>& keys) {
    std::array<DomValue, N> found{};
    simdjson::dom::object object{};
    if (!value || value->get_object().get(object) != simdjson::SUCCESS) return found;
    for (const simdjson::dom::key_value_pair field : object) {
        for (std::size_t k = 0; k < N; ++k) {
            if (field.key.size() == keys[k].size() && field.key == keys[k]) found[k] = field.value;
        }
    }
    return found;
}
template <class Value>
Value member_path(Value value, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) value = member(value, key);
    return value;
}
// A string's text.
std::optional<std::string_view> text(TreeValue value);
std::optional<std::string_view> text(DomValue value);
inline std::optional<std::string_view> text(PlainValue value) {
    if (value == nullptr || value->type != plain_json::Type::String) return std::nullopt;
    return plain_json::string_of(value);
}
// An integer within the signed 64-bit range (`integer_i64`).
std::optional<std::int64_t> integer(TreeValue value);
std::optional<std::int64_t> integer(DomValue value);
inline std::optional<std::int64_t> integer(PlainValue value) {
    if (value == nullptr || value->type != plain_json::Type::Integer) return std::nullopt;
    return value->number;
}
// `non_negative_integer`.
std::optional<std::uint64_t> natural(TreeValue value);
std::optional<std::uint64_t> natural(DomValue value);
inline std::optional<std::uint64_t> natural(PlainValue value) {
    const auto number = integer(value);
    if (!number || *number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*number);
}
// Calls `each` with every element of an array in order; false for anything but an array.
template <class Each>
bool for_each_element(TreeValue value, Each each) {
    if (value == nullptr || !value->is_array()) return false;
    for (const nlohmann::json& element : *value) each(TreeValue(&element));
    return true;
}
template <class Each>
bool for_each_element(PlainValue value, Each each) {
    if (value == nullptr || value->type != plain_json::Type::Array) return false;
    const PlainValue end = plain_json::next(value);
    for (PlainValue element = value + 1; element < end; element = plain_json::next(element)) {
        each(element);
    }
    return true;
}
template <class Each>
bool for_each_element(DomValue value, Each each) {
    simdjson::dom::array array{};
    if (!value || value->get_array().get(array) != simdjson::SUCCESS) return false;
    for (const Element element : array) each(DomValue(element));
    return true;
}

// False when the first object of `line`, as `read_first_object` finds it, is certainly unreadable
// or has none of `keys` as a member: its top-level strings are compared with them, and one
// written with an escape, which may spell any key, counts as a match.
bool may_have_member(std::string_view line, std::initializer_list<std::string_view> keys);

// The first object of a line whose text from its first '{' to its last '}' is written plainly,
// else null (and always under `reference_reading`). Valid until the next such read.
PlainValue plain_first_object(std::string_view line);

// Reads the first JSON object of `line` with `read`: from its plain nodes where it is written
// plainly, in place where the fast reader decides the text and through the tree otherwise; an
// unreadable object yields nothing.
template <class Reader>
auto read_first_object(std::string_view line, Reader read) -> decltype(read(TreeValue())) {
    using Result = decltype(read(TreeValue()));
    if (const PlainValue plain = plain_first_object(line)) return read(plain);
    Element object;
    const Read outcome = first_object(line, object);
    if (outcome == Read::Value) return read(DomValue(object));
    if (outcome == Read::Refused) return Result();
    const auto tree = parse_first_object(line);
    if (!tree) return Result();
    return read(TreeValue(&*tree));
}

}  // namespace tavo_log::line_dom
