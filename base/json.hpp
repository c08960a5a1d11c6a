#pragma once
// Strict JSON reading for records, lenient reading for the game's JSON, and compact writing.
//
// Reading goes through a positioned tree (`Node`) built with nlohmann's SAX interface, so that
// duplicate keys, depth, trailing text, non-finite numbers and invalid UTF-8 are refused with a
// line and column, and integers stay apart from fractions. Record readers then pull typed fields
// out of it with `ObjectReader`, which produces the messages:
//   "missing field `name` at line 1 column 23"
//   "duplicate field `deck` at line L column C"
//   "invalid type: string \"4\", expected f64 at line L column C"
//   "invalid value: integer `-1`, expected u32 at line L column C"
//   "unknown field `notes`, expected one of `card_key`, `arena_ids` at line L column C"
//   "invalid length 3, expected struct Entry with 2 elements at line L column C" (array form)
// The in-memory value elsewhere is nlohmann::json (members sorted by name).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_base::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

// One parsed value with the position at which it ends (where type errors are reported).
struct Node {
    Kind kind = Kind::Null;
    Position pos;
    bool boolean = false;
    std::int64_t integer = 0;    // Kind::Int (negative values; "-0" is a Float)
    std::uint64_t unsigned_ = 0; // Kind::UInt (non-negative integers)
    double number = 0;           // Kind::Float
    std::string string;
    std::vector<Node> items;     // Kind::Array
    struct Member;
    std::vector<Member> members; // Kind::Object, in text order

    const Node* find(std::string_view key) const;  // first member with that key
};

struct Node::Member {
    std::string key;
    Position key_pos;  // the key's closing quote
    Node value;
};

struct ParseOptions {
    std::size_t max_depth = 128;
    // Values in the whole text (every scalar, array and object counts one); a tree node costs
    // about 150 bytes, so this bounds the memory a hostile file can make the parser take.
    std::size_t max_values = static_cast<std::size_t>(-1);
    bool allow_duplicate_keys = false;  // lenient readers: the last one wins
    // Records: every repeated member stays in the tree and the readers decide per value. A record
    // (`ObjectReader`) and a map refuse a key they read that is given twice; a member the record
    // does not read is skipped whatever it holds; a value read whole (`to_value`) keeps the last.
    bool keep_duplicate_keys = false;
};

// Parses one complete JSON text (only white space may follow).
Result<Node> parse_node(std::string_view text, const ParseOptions& options = {});
// `parse_node` with the duplicate-key rule of records (`keep_duplicate_keys`).
Result<Node> parse_record_node(std::string_view text);
// The same checks, yielding the in-memory value.
Result<nlohmann::json> parse(std::string_view text, const ParseOptions& options = {});
// Of a key given twice in one object (kept by `keep_duplicate_keys`), the last one counts.
nlohmann::json to_value(const Node& node);
// "duplicate field `key` at line L column C", at the key's position.
std::string duplicate_field(const Node::Member& member);

// Text for "invalid type: <unexpected>": null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string describe_unexpected(const Node& node);
std::string at(const Position& pos);  // " at line L column C"
// "invalid type: <unexpected>, expected <expected> at line L column C"
std::string invalid_type(const Node& node, std::string_view expected);
// "invalid value: <unexpected>, expected <expected> at line L column C"
std::string invalid_value(const Node& node, std::string_view expected);

// IgnoreUnknown: types as Strict, but members the record does not declare are skipped.
enum class Strictness { Strict, Lenient, IgnoreUnknown };
enum class AllowArrayForm { No, Yes };

// Value readers. Extend by giving a record type `static Result<T> read_json(const Node&)`.
template <class T>
struct ValueReader;

template <class T>
Result<T> read(const Node& node) {
    return ValueReader<T>::read(node);
}

// Pulls declared fields out of an object (or, when allowed, an array of the field values in
// declared order). Strict: an unknown field fails `open()` (and `finish()`), a wrong type fails,
// an array form with more values than fields fails. Lenient: unknown fields and extra values are
// skipped and a value of another type is treated as absent. IgnoreUnknown: unknown fields are
// skipped, everything else as Strict (a page's filter). The reader points into `node`, which
// must outlive it.
class ObjectReader {
public:
    static Result<ObjectReader> open(const Node& node, std::string_view type_name,
                                     std::vector<std::string_view> fields,
                                     Strictness strictness = Strictness::Strict,
                                     AllowArrayForm array_form = AllowArrayForm::No);

    template <class T>
    Result<T> get(std::string_view field) const;  // required
    template <class T>
    Result<std::optional<T>> get_optional(std::string_view field) const;  // absent or null
    template <class T>
    Result<T> get_or(std::string_view field, T fallback) const;  // absent (not null) → fallback

    const Node* raw(std::string_view field) const;
    // Strict: refuses the first unknown field. Lenient and IgnoreUnknown: always succeed.
    Result<void> finish() const;
    const Node& node() const { return *m_node; }

private:
    ObjectReader() = default;
    const Node* m_node = nullptr;
    std::string m_type_name;
    std::vector<std::string_view> m_fields;
    std::vector<const Node*> m_values;  // per declared field, null when absent
    const Node::Member* m_unknown = nullptr;  // first member not declared
    Strictness m_strictness = Strictness::Strict;
    Result<void> missing(std::string_view field) const;
    // The field's value, null when absent; fails for a field that was not declared.
    Result<const Node*> lookup(std::string_view field) const;
    bool lenient() const { return m_strictness == Strictness::Lenient; }
};

// ---- Writing ----

// A byte sink; `write` returns false to refuse (the writer then stops with an error).
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

class StringSink : public Sink {
public:
    bool write(std::string_view bytes) override;
    std::string& str() { return m_out; }
private:
    std::string m_out;
};

// Counts bytes and refuses once the total would pass `limit`, so a record's size can be measured
// without building its text.
class CountingSink : public Sink {
public:
    explicit CountingSink(std::size_t limit) : m_limit(limit) {}
    bool write(std::string_view bytes) override;
    std::size_t count() const { return m_count; }
private:
    std::size_t m_limit;
    std::size_t m_count = 0;
};

// Shortest round-trip text: 67.5641f → "67.5641", 3.0 → "3.0" ("inf"/"nan" when not finite).
std::string format_f32(float value);
std::string format_f64(double value);
// A 32-bit float for the in-memory value, widened through its shortest decimal text.
double widen_f32(float value);

// Compact: no white space at all. Indented: one member or element per line, two spaces per
// level, `"key": value`, `[]` and `{}` for empty containers, no newline after the last bracket.
enum class Layout { Compact, Indented };

// Writes JSON in the value's member order (use nlohmann::ordered_json for declared order).
// Refuses non-finite numbers, strings that are not UTF-8, binary values, nesting deeper than 128
// levels (the reader would refuse it) and a sink's refusal; the sink may then hold a partial text.
// Both layouts write numbers and strings alike.
Result<void> write(const nlohmann::ordered_json& value, Sink& sink,
                   Layout layout = Layout::Compact);
Result<void> write(const nlohmann::json& value, Sink& sink, Layout layout = Layout::Compact);
Result<std::string> dump(const nlohmann::ordered_json& value, Layout layout = Layout::Compact);
Result<std::string> dump(const nlohmann::json& value, Layout layout = Layout::Compact);
Result<std::string> dump_indented(const nlohmann::ordered_json& value);
Result<std::string> dump_indented(const nlohmann::json& value);

}  // namespace tavo_base::json

#include "base/json_read_impl.hpp"  // template definitions of the readers
