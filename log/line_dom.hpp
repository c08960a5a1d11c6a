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

// A direct member (the last of a repeated key), absent for anything but an object.
TreeValue member(TreeValue value, std::string_view key);
DomValue member(DomValue value, std::string_view key);
template <class Value>
Value member_path(Value value, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) value = member(value, key);
    return value;
}
// A string's text.
std::optional<std::string_view> text(TreeValue value);
std::optional<std::string_view> text(DomValue value);
// An integer within the signed 64-bit range (`integer_i64`).
std::optional<std::int64_t> integer(TreeValue value);
std::optional<std::int64_t> integer(DomValue value);
// `non_negative_integer`.
std::optional<std::uint64_t> natural(TreeValue value);
std::optional<std::uint64_t> natural(DomValue value);
// Calls `each` with every element of an array in order; false for anything but an array.
template <class Each>
bool for_each_element(TreeValue value, Each each) {
    if (value == nullptr || !value->is_array()) return false;
    for (const nlohmann::json& element : *value) each(TreeValue(&element));
    return true;
}
template <class Each>
bool for_each_element(DomValue value, Each each) {
    simdjson::dom::array array{};
    if (!value || value->get_array().get(array) != simdjson::SUCCESS) return false;
    for (const Element element : array) each(DomValue(element));
    return true;
}

// Reads the first JSON object of `line` with `read`, in place where the fast reader decides the
// text and through the tree otherwise; an unreadable object yields nothing.
template <class Reader>
auto read_first_object(std::string_view line, Reader read) -> decltype(read(TreeValue())) {
    using Result = decltype(read(TreeValue()));
    Element object;
    const Read outcome = first_object(line, object);
    if (outcome == Read::Value) return read(DomValue(object));
    if (outcome == Read::Refused) return Result();
    const auto tree = parse_first_object(line);
    if (!tree) return Result();
    return read(TreeValue(&*tree));
}

}  // namespace tavo_log::line_dom
