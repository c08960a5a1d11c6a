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
// `draft_id_in_json` of a value read at `level`.
std::optional<std::string> draft_id(Element value, std::size_t level, Reading& reading);

}  // namespace tavo_log::line_dom
