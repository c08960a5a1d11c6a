/*
 * Turns JSON text into a positioned tree, and in-memory values back into text. For reading,
 * parse_node runs nlohmann's SAX parser over CountingIterator, which shares a read pointer with
 * TreeBuilder; the builder's events derive line and column from that pointer and fill the tree,
 * and its finish must run last to turn the outcome into a Result. The tree then goes to to_value,
 * or to ObjectReader and the functions in detail, whose failures quote the stored positions. For
 * writing, Writer walks a value recursively and pushes pieces into a Sink, stopping at the first
 * failure. Both directions report errors as Results with a message.
 */
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <numeric>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tavo_base::json {
namespace {

// Walks the text for the parser and publishes how far it has read, so that each SAX event knows
// the position of the last consumed byte.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Constructing an iterator leaves *consumed alone, so making the end iterator does not disturb
    // the count. The caller must point *consumed at the start of the text first.
    CountingIterator(const char* at, const char** consumed) : m_at(at), m_consumed(consumed) {}
    reference operator*() const { return *m_at; }
    CountingIterator& operator++() {
        *m_consumed = ++m_at;
        return *this;
    }
    // Goes through the prefix form so that this way of advancing publishes the new position too.
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at;
    const char** m_consumed;
};

// Used to tell whether the last byte read still belongs to a number. It tests single bytes, not
// whether a sequence of them is a well-formed number.
bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Text of nlohmann's parse error, reduced to a short phrase of our own.
std::string syntax_phrase(const nlohmann::detail::exception& error) {
    const std::string_view what = error.what();
    const auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    // Recognised by its exception id, while the tests below search the message text. Their order
    // matters, since several phrases contain one another.
    if (error.id == 406) return "number out of range";
    // The leading "; " is needed: "unexpected end of input" also contains "expected end of input",
    // but means that the text stopped too early.
    if (has("; expected end of input")) return "trailing characters";
    if (has("missing closing quote")) return "EOF while parsing a string";
    // Must come before the "expected '[', '{', or a literal" test, because the message for an
    // empty text contains both phrases.
    if (has("unexpected end of input")) return "EOF while parsing a value";
    if (has("ill-formed UTF-8")) return "invalid UTF-8";
    if (has("invalid literal") || has("expected '[', '{', or a literal")) return "expected value";
    // The key and separator tests precede the plain "parsing object" test, which would match both
    // of their messages.
    if (has("parsing object key")) return "key must be a string";
    if (has("parsing object separator")) return "expected `:`";
    if (has("parsing array")) return "expected `,` or `]`";
    if (has("parsing object")) return "expected `,` or `}`";
    // Lexer messages ("invalid string: ...", "invalid number; ...") are clear as they are.
    const auto start = what.find(" - ");
    // Cuts the prefix up to " - " and the quoted input at the end. "... while parsing value -
    // invalid number; expected digit after '-'; last read: '-x'" becomes "invalid number; expected
    // digit after '-'".
    auto phrase = start == std::string_view::npos ? what : what.substr(start + 3);
    return std::string(phrase.substr(0, phrase.find("; last read")));
}

// SAX handler that builds the positioned tree and applies the limits.
class TreeBuilder {
public:
    // The read pointer and the options are held by reference, so both must outlive the builder.
    // The text must stay in place as well, since offsets are computed from its first byte.
    TreeBuilder(std::string_view text, const char** consumed, const ParseOptions& options)
        : m_text(text), m_consumed(consumed), m_options(options) {}

    bool null() { return leaf(Node{}, position()); }
    bool boolean(bool value) {
        Node node;
        node.kind = Kind::Bool;
        node.boolean = value;
        return leaf(std::move(node), position());
    }
    // Only negative numbers arrive here; "-0" keeps its sign as a fraction.
    bool number_integer(std::int64_t value) {
        Node node;
        // An integer cannot hold a negative zero, so "-0" becomes the Float -0.0. An integer
        // reader therefore refuses it as a wrong type.
        node.kind = value == 0 ? Kind::Float : Kind::Int;
        node.integer = value;
        node.number = value == 0 ? -0.0 : 0.0;
        return leaf(std::move(node), number_end());
    }
    bool number_unsigned(std::uint64_t value) {
        Node node;
        node.kind = Kind::UInt;
        node.unsigned_ = value;
        return leaf(std::move(node), number_end());
    }
    bool number_float(double value, const std::string& /*raw*/) {
        Node node;
        node.kind = Kind::Float;
        node.number = value;
        return leaf(std::move(node), number_end());
    }
    bool string(std::string& value) {
        Node node;
        node.kind = Kind::String;
        // Takes over the lexer's buffer, which the SAX interface passes as a non-const reference,
        // instead of copying it.
        node.string = std::move(value);
        return leaf(std::move(node), position());
    }
    bool binary(nlohmann::json::binary_t& /*value*/) { return false; }  // never produced by text
    bool start_object(std::size_t /*size*/) { return open(Kind::Object); }
    bool start_array(std::size_t /*size*/) { return open(Kind::Array); }
    bool key(std::string& key) {
        // Adds the member with a Null placeholder; the value's own event comes next and attach()
        // fills the last member. The position is taken now because it must be that of the key,
        // before the parser reads on.
        m_open.back()->members.push_back(Node::Member{std::move(key), position(), Node{}});
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t /*offset*/, const std::string& token,
                     const nlohmann::detail::exception& error) {
        // An error raised by a number, such as one out of range, is placed at the number's last
        // byte. For "[1e999]" the lexer has already read the bracket at column 7, so the error is
        // put at column 6. The test for an empty token is needed because all_of is true for an
        // empty range.
        const bool after_number = !token.empty() && std::all_of(token.begin(), token.end(),
                                                                is_number_byte);
        const Position pos = after_number ? number_end() : position();
        m_error = syntax_phrase(error) + at(pos);
        return false;
    }

    Result<Node> finish(bool ok) {
        // The first choice is the message left by the handler that stopped the parse, as it names
        // the cause and the place.
        if (!m_error.empty()) return fail(std::move(m_error));
        // Covers a parse that stopped without a message, as after binary(), or that left a
        // container open.
        if (!ok || !m_open.empty()) return fail("invalid JSON" + at(position()));
        // nlohmann's lexer takes a NUL byte for the end of the input, so a value followed by a
        // NUL and anything after it would pass. A raw NUL is never valid JSON, and after a
        // complete value it is the first trailing character.
        if (const std::size_t nul = m_text.find('\0'); nul != std::string_view::npos) {
            return fail("trailing characters" + at(position_of(nul + 1)));
        }
        return std::move(m_root);
    }

private:
    std::string_view m_text;
    const char** m_consumed;
    const ParseOptions& m_options;
    Node m_root;
    std::vector<Node*> m_open;  // containers being filled, innermost last
    std::string m_error;
    std::size_t m_values = 0;
    std::size_t m_scanned = 0;  // line and column below are for m_text[0, m_scanned)
    Position m_pos;

    Position position_of(std::size_t offset) {
        if (offset < m_scanned) {
            m_scanned = 0;
            m_pos = Position{};
        }
        for (; m_scanned < offset; ++m_scanned) {
            if (m_text[m_scanned] == '\n') {
                ++m_pos.line;
                m_pos.column = 0;
            } else {
                ++m_pos.column;
            }
        }
        return m_pos;
    }
    std::size_t consumed() const { return static_cast<std::size_t>(*m_consumed - m_text.data()); }
    Position position() { return position_of(consumed()); }
    // The lexer reads one byte past a number (unless the text ends there).
    Position number_end() {
        std::size_t offset = consumed();
        // In "12,5" the comma has been read when 12 is reported, so offset 3 steps back to 2. When
        // the text is just "12", the last byte read is a digit and nothing is subtracted.
        if (offset > 0 && !is_number_byte(m_text[offset - 1])) --offset;
        return position_of(offset);
    }

    // Places the node in the innermost open container, or at the root, and returns its address
    // there. The addresses in m_open stay valid because only the innermost container grows: an
    // outer vector gets no new element, and so cannot reallocate, while one of its children is
    // open.
    Node* attach(Node&& node) {
        if (m_open.empty()) {
            m_root = std::move(node);
            return &m_root;
        }
        Node& parent = *m_open.back();
        if (parent.kind == Kind::Array) {
            parent.items.push_back(std::move(node));
            return &parent.items.back();
        }
        // key() has already added this member, so a value inside an object always has a last
        // member to go to.
        parent.members.back().value = std::move(node);
        return &parent.members.back().value;
    }
    // Counts one more value; false (with the error) once the text holds more than allowed.
    bool count_value() {
        // Runs before the node is stored, so the tree never exceeds the limit. With a limit of 3,
        // "[1,2]" passes as one array and two numbers, and a third number would be refused.
        if (++m_values <= m_options.max_values) return true;
        m_error = fmt::format("too many values (more than {}){}", m_options.max_values, at(position()));
        return false;
    }
    bool leaf(Node&& node, Position pos) {
        if (!count_value()) return false;
        node.pos = pos;
        attach(std::move(node));
        return true;
    }
    bool open(Kind kind) {
        // m_open does not yet include the new container. With max_depth 1, "[1]" is accepted and
        // the second bracket of "[[" is refused.
        if (m_open.size() >= m_options.max_depth) {
            m_error = "recursion limit exceeded" + at(position());
            return false;
        }
        if (!count_value()) return false;
        Node node;
        node.kind = kind;
        // The node must be attached before it is recorded, because later events write through this
        // pointer into the tree and not into the local object.
        m_open.push_back(attach(std::move(node)));
        return true;
    }
    bool close() {
        Node& node = *m_open.back();
        // The position is set only now, so a container reports the place of its closing bracket.
        node.pos = position();
        if (node.kind == Kind::Object && !check_duplicates(node)) return false;
        m_open.pop_back();
        return true;
    }
    // Strict: refuses a repeated key at the first repetition in the text. Lenient: keeps the
    // last of each key.
    bool check_duplicates(Node& object) {
        auto& members = object.members;
        // keep_duplicate_keys takes precedence over allow_duplicate_keys: the repeats stay in the
        // tree, for the code that reads it to deal with.
        if (members.size() < 2 || m_options.keep_duplicate_keys) return true;
        std::vector<std::size_t> order(members.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Sorts indexes rather than members, which brings equal keys together and keeps the text
        // order of the members. The sort must be stable so that equal keys stay in text order and
        // the last of a group is the latest one.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return members[a].key < members[b].key;
        });
        std::vector<bool> superseded(members.size(), false);
        std::size_t first_repeat = members.size();
        for (std::size_t i = 1; i < order.size(); ++i) {
            if (members[order[i]].key != members[order[i - 1]].key) continue;
            superseded[order[i - 1]] = true;
            // Groups are visited in key order, so the smallest index has to be tracked. Keys b, b,
            // a, a sort to the indexes 2, 3, 0, 1; the repeat at 3 is found first, but the one at
            // 1 comes first in the text.
            first_repeat = std::min(first_repeat, order[i]);
        }
        if (first_repeat == members.size()) return true;
        if (!m_options.allow_duplicate_keys) {
            const auto& repeat = members[first_repeat];
            m_error = duplicate_field(repeat);
            return false;
        }
        // Closes the gaps in place and keeps the text order. For the keys a, b, a, indexes 0 and 2
        // form a group and 0 is superseded, which leaves b and then the second a.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (superseded[i]) continue;
            // A member that stays in place is not moved onto itself, which would empty it.
            if (kept != i) members[kept] = std::move(members[i]);
            ++kept;
        }
        members.resize(kept);
        return true;
    }
};

// JSON escape of one byte; empty when the byte is written as it is.
std::string escape_of(char c) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    // The cast matters where char is signed: bytes of multi-byte UTF-8 would be negative and be
    // taken for control characters.
    if (static_cast<unsigned char>(c) >= 0x20) return {};
    static constexpr char k_hex[] = "0123456789abcdef";
    return std::string("\\u00") + k_hex[(c >> 4) & 0xF] + k_hex[c & 0xF];
}

// Makes text for error messages. Unlike the writer's string(), it does not check that the input is
// UTF-8.
std::string quote_json(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const std::string escape = escape_of(c);
        if (escape.empty()) {
            out += c;
        } else {
            out += escape;
        }
    }
    out += '"';
    return out;
}

// Works on the argument's own type, because the shortest text that reads back exactly differs
// between float and double: 0.1f gives "0.1", but widened to double first it would give
// "0.10000000149011612".
template <class F>
std::string format_float(F value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Keeps a whole number recognisable as a fraction, so that it reads back as Kind::Float: "3"
    // becomes "3.0". A text such as "1e+20" is already distinct, and "inf" and "nan" get no
    // suffix.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

template <class I>
std::string format_integer(I value) {
    // The longest 64-bit values, signed or unsigned, take 20 characters. to_chars writes no
    // terminator, so the string is cut at result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

// Searches in text order. In a tree that keeps repeated keys this finds the first one, whereas
// to_value ends up with the last. The returned pointer is into the tree and lives no longer than
// it.
const Node* Node::find(std::string_view key) const {
    for (const Member& member : members) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

Result<Node> parse_node(std::string_view text, const ParseOptions& options) {
    const char* consumed = text.data();
    TreeBuilder builder(text, &consumed, options);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(CountingIterator(text.data(), &consumed),
                                       CountingIterator(text.data() + text.size(), &consumed),
                                       &builder);
    } catch (const nlohmann::json::exception& error) {
        // Turns what nlohmann throws, rather than reports through parse_error, into a failed
        // Result. Other exceptions, such as std::bad_alloc, pass through to the caller.
        return fail(std::string("invalid JSON: ") + error.what());
    }
    return builder.finish(ok);
}

Result<Node> parse_record_node(std::string_view text) {
    return parse_node(text, ParseOptions{.keep_duplicate_keys = true});
}

std::string duplicate_field(const Node::Member& member) {
    return "duplicate field `" + member.key + "`" + at(member.key_pos);
}

// Recursion is bounded by the depth limit of the parser that built the tree.
nlohmann::json to_value(const Node& node) {
    switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.boolean;
    case Kind::Int: return node.integer;
    case Kind::UInt: return node.unsigned_;
    case Kind::Float: return node.number;
    case Kind::String: return node.string;
    case Kind::Array: {
        // Created explicitly as an array, because a default-constructed value is null and an empty
        // array would then turn into null.
        nlohmann::json out = nlohmann::json::array();
        for (const Node& item : node.items) out.push_back(to_value(item));
        return out;
    }
    case Kind::Object: {
        nlohmann::json out = nlohmann::json::object();
        // Assigning through the key overwrites an earlier value, so the last of a repeated key
        // remains.
        for (const Node::Member& member : node.members) out[member.key] = to_value(member.value);
        return out;
    }
    }
    return nullptr;
}

Result<nlohmann::json> parse(std::string_view text, const ParseOptions& options) {
    const Node node = TAVO_TRY(parse_node(text, options));
    return to_value(node);
}

std::string describe_unexpected(const Node& node) {
    switch (node.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + format_integer(node.integer) + "`";
    case Kind::UInt: return "integer `" + format_integer(node.unsigned_) + "`";
    case Kind::Float: return "floating point `" + format_f64(node.number) + "`";
    case Kind::String: return "string " + quote_json(node.string);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

std::string at(const Position& pos) {
    return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::string invalid_type(const Node& node, std::string_view expected) {
    return "invalid type: " + describe_unexpected(node) + ", expected " + std::string(expected) +
           at(node.pos);
}

std::string invalid_value(const Node& node, std::string_view expected) {
    return "invalid value: " + describe_unexpected(node) + ", expected " + std::string(expected) +
           at(node.pos);
}

namespace detail {

Result<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view expected) {
    // A non-negative integer is always stored as UInt, so this is the only accepted kind. A value
    // above `max`, such as 300 with a maximum of 255, has the right type and is reported as an
    // invalid value.
    if (node.kind == Kind::UInt) {
        if (node.unsigned_ > max) return fail(invalid_value(node, expected));
        return node.unsigned_;
    }
    // Int holds negative numbers only: an integer, but out of range. A fraction is a wrong type
    // even when it is whole, as in 5.0.
    if (node.kind == Kind::Int) return fail(invalid_value(node, expected));
    return fail(invalid_type(node, expected));
}

// Expects min <= 0 <= max, because each bound is compared with only one of the two integer kinds.
Result<std::int64_t> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                 std::string_view expected) {
    if (node.kind == Kind::Int) {
        if (node.integer < min || node.integer > max) return fail(invalid_value(node, expected));
        return node.integer;
    }
    if (node.kind == Kind::UInt) {
        // Compared as unsigned, since the value may exceed what int64 holds. Only after this check
        // is the cast below exact. With the 32-bit maximum 2147483647, the value 2147483648 is
        // refused.
        if (node.unsigned_ > static_cast<std::uint64_t>(max)) {
            return fail(invalid_value(node, expected));
        }
        return static_cast<std::int64_t>(node.unsigned_);
    }
    return fail(invalid_type(node, expected));
}

// Accepts integers as well as fractions; those beyond 2^53 may be rounded to the nearest double.
Result<double> read_number(const Node& node, bool as_f32) {
    const std::string_view expected = as_f32 ? "f32" : "f64";
    double value = 0;
    switch (node.kind) {
    case Kind::Int: value = static_cast<double>(node.integer); break;
    case Kind::UInt: value = static_cast<double>(node.unsigned_); break;
    case Kind::Float: value = node.number; break;
    default: return fail(invalid_type(node, expected));
    }
    // A number such as 1e39 is finite as a double but becomes infinite as a float. The float
    // serves only for this test; the value returned keeps its double precision.
    if (as_f32 && !std::isfinite(static_cast<float>(value))) {
        return fail(invalid_value(node, expected));
    }
    return value;
}

Result<bool> read_bool(const Node& node) {
    if (node.kind != Kind::Bool) return fail(invalid_type(node, "a boolean"));
    return node.boolean;
}

Result<std::string> read_string(const Node& node) {
    if (node.kind != Kind::String) return fail(invalid_type(node, "a string"));
    return node.string;
}

Result<void> expect_kind(const Node& node, Kind kind, std::string_view expected) {
    if (node.kind != kind) return fail(invalid_type(node, expected));
    return {};
}

}  // namespace detail

// ---- ObjectReader ----

namespace {

std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& fields) {
    std::string out = "unknown field `";
    out.append(key).append("`, ");
    if (fields.empty()) return out.append("there are no fields");
    out.append(fields.size() == 1 ? "expected " : "expected one of ");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append("`").append(fields[i]).append("`");
    }
    return out;
}

// Returns fields.size() when the field is not in the list, which callers must check before using
// the result as an index.
std::size_t index_of(const std::vector<std::string_view>& fields, std::string_view field) {
    const auto it = std::find(fields.begin(), fields.end(), field);
    return static_cast<std::size_t>(it - fields.begin());
}

}  // namespace

Result<ObjectReader> ObjectReader::open(const Node& node, std::string_view type_name,
                                        std::vector<std::string_view> fields,
                                        Strictness strictness, AllowArrayForm array_form) {
    ObjectReader reader;
    reader.m_node = &node;
    reader.m_type_name = std::string(type_name);
    // The views are stored, not the characters, so the field names must live as long as the
    // reader. The type name is copied.
    reader.m_fields = std::move(fields);
    reader.m_strictness = strictness;
    // m_values runs parallel to m_fields. A null pointer means absent; a JSON null is a pointer to
    // a Node of Kind::Null, so the two can be told apart.
    reader.m_values.assign(reader.m_fields.size(), nullptr);
    const std::size_t count = reader.m_fields.size();
    if (node.kind == Kind::Object) {
        for (const Node::Member& member : node.members) {
            const std::size_t index = index_of(reader.m_fields, member.key);
            if (index == count) {
                // Only noted here, so a repeated declared field is reported in preference to an
                // unknown one wherever they stand in the text. Repeats of an undeclared key are
                // not refused.
                if (reader.m_unknown == nullptr) reader.m_unknown = &member;
            } else if (reader.m_values[index] == nullptr) {
                reader.m_values[index] = &member.value;
            } else {
                // Only a tree that keeps repeated keys gets here: a field read twice is refused.
                return fail(duplicate_field(member));
            }
        }
        TAVO_TRY(reader.finish());
        return reader;
    }
    if (node.kind == Kind::Array && array_form == AllowArrayForm::Yes) {
        // IgnoreUnknown refuses surplus elements just as Strict does; only Lenient drops them.
        if (node.items.size() > count && !reader.lenient()) {
            return fail("invalid length " + std::to_string(node.items.size()) +
                        ", expected struct " + reader.m_type_name + " with " +
                        std::to_string(count) + (count == 1 ? " element" : " elements") +
                        at(node.pos));
        }
        // Values are matched by place. An array shorter than the field list leaves the remaining
        // fields absent: with three fields, [1,2] fills the first two.
        for (std::size_t i = 0; i < count && i < node.items.size(); ++i) {
            reader.m_values[i] = &node.items[i];
        }
        return reader;
    }
    return fail(invalid_type(node, "struct " + reader.m_type_name));
}

// Gives null both for an absent field and for one that was not declared, where lookup() fails for
// the latter.
const Node* ObjectReader::raw(std::string_view field) const {
    const std::size_t index = index_of(m_fields, field);
    return index == m_fields.size() ? nullptr : m_values[index];
}

Result<void> ObjectReader::finish() const {
    if (m_unknown == nullptr || m_strictness != Strictness::Strict) return {};
    return fail(unknown_field_message(m_unknown->key, m_fields) + at(m_unknown->key_pos));
}

Result<void> ObjectReader::missing(std::string_view field) const {
    // There is no value to point at, so the error carries the position where the enclosing object
    // or array ends.
    return fail("missing field `" + std::string(field) + "`" + at(m_node->pos));
}

Result<const Node*> ObjectReader::lookup(std::string_view field) const {
    const std::size_t index = index_of(m_fields, field);
    if (index == m_fields.size()) {
        return fail("field `" + std::string(field) + "` is not declared for struct " +
                    m_type_name);
    }
    return m_values[index];
}

// ---- Writing ----

bool StringSink::write(std::string_view bytes) {
    m_out.append(bytes);
    return true;
}

bool CountingSink::write(std::string_view bytes) {
    // m_count never exceeds m_limit, so the subtraction cannot wrap, while adding the sizes first
    // could. With a limit of 10 and a count of 8, three bytes are refused and the count stays 8.
    if (bytes.size() > m_limit - m_count) return false;
    m_count += bytes.size();
    return true;
}

std::string format_f32(float value) { return format_float(value); }
std::string format_f64(double value) { return format_float(value); }

// A plain cast would expose the float's binary error once written as a double: 0.1f would become
// 0.10000000149011612. Reading the short text "0.1" back gives the double 0.1 instead.
double widen_f32(float value) {
    const std::string text = format_f32(value);
    double wide = static_cast<double>(value);  // kept for "inf"/"nan"
    std::from_chars(text.data(), text.data() + text.size(), wide);
    return wide;
}

namespace {

constexpr std::size_t k_max_write_depth = 128;  // what the reader accepts

// Compact or indented writer over either member order of nlohmann's value.
template <class Json>
class Writer {
public:
    Writer(Sink& sink, Layout layout) : m_sink(sink), m_layout(layout) {}

    // `depth` is the number of containers around the value, 0 for the outermost one. array() and
    // object() receive their own level, one higher, and pass it on to their elements.
    Result<void> value(const Json& v, std::size_t depth) {
        switch (v.type()) {
        case nlohmann::json::value_t::null: return put("null");
        case nlohmann::json::value_t::boolean: return put(v.template get<bool>() ? "true" : "false");
        case nlohmann::json::value_t::number_integer:
            return put(format_integer(v.template get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return put(format_integer(v.template get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: {
            const double number = v.template get<double>();
            // JSON has no notation for infinity or NaN, and format_f64 would put "inf" or "nan"
            // into the output.
            if (!std::isfinite(number)) {
                return fail("cannot write the non-finite number " + format_f64(number));
            }
            return put(format_f64(number));
        }
        case nlohmann::json::value_t::string:
            return string(v.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return array(v, depth + 1);
        case nlohmann::json::value_t::object: return object(v, depth + 1);
        case nlohmann::json::value_t::binary: return fail("cannot write a binary value as JSON");
        case nlohmann::json::value_t::discarded: return fail("cannot write a discarded value");
        }
        return fail("cannot write an unknown value");
    }

private:
    Sink& m_sink;
    Layout m_layout;

    Result<void> put(std::string_view bytes) {
        if (!m_sink.write(bytes)) return fail("JSON output refused by the sink");
        return {};
    }
    Result<void> check_depth(std::size_t depth) {
        // Checked before the opening bracket, and for empty containers too. Containers at levels 1
        // to 128 are written and one at level 129 is refused. This also bounds the writer's own
        // recursion.
        if (depth > k_max_write_depth) return fail("cannot write JSON nested deeper than 128 levels");
        return {};
    }
    // Indented: a line break and two spaces per level before each element and before the
    // closing bracket of a non-empty container.
    Result<void> line_break(std::size_t depth) {
        if (m_layout == Layout::Compact) return {};
        TAVO_TRY(put("\n"));
        static constexpr std::string_view k_spaces = "                                ";
        // Deep levels need more spaces than k_spaces holds, so the indentation goes out in pieces
        // without building a string.
        for (std::size_t left = depth * 2; left > 0;) {
            const std::size_t step = std::min(left, k_spaces.size());
            TAVO_TRY(put(k_spaces.substr(0, step)));
            left -= step;
        }
        return {};
    }
    Result<void> array(const Json& v, std::size_t depth) {
        TAVO_TRY(check_depth(depth));
        if (v.empty()) return put("[]");
        TAVO_TRY(put("["));
        bool first = true;
        for (const Json& item : v) {
            if (!first) TAVO_TRY(put(","));
            first = false;
            TAVO_TRY(line_break(depth));
            TAVO_TRY(value(item, depth));
        }
        // The closing bracket lines up with the line on which the container began, one level above
        // its elements.
        TAVO_TRY(line_break(depth - 1));
        return put("]");
    }
    Result<void> object(const Json& v, std::size_t depth) {
        TAVO_TRY(check_depth(depth));
        if (v.empty()) return put("{}");
        TAVO_TRY(put("{"));
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) TAVO_TRY(put(","));
            first = false;
            TAVO_TRY(line_break(depth));
            // Keys go through the same UTF-8 check and escaping as string values.
            TAVO_TRY(string(it.key()));
            TAVO_TRY(put(m_layout == Layout::Compact ? ":" : ": "));
            TAVO_TRY(value(it.value(), depth));
        }
        TAVO_TRY(line_break(depth - 1));
        return put("}");
    }
    // Escapes quotes, backslashes and control characters; other UTF-8 is written as it is.
    Result<void> string(std::string_view s) {
        // Checked before the opening quote, so an invalid string leaves none of its own bytes in
        // the sink.
        if (!text::is_valid_utf8(s)) return fail("cannot write a string that is not valid UTF-8");
        TAVO_TRY(put("\""));
        // Start of the bytes not yet written. For a"b the run a goes out first, then the escape
        // \", then run moves to 2 and the tail b is written after the loop. Whole runs reach the
        // sink in one call instead of byte by byte.
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Most bytes are written as they are; only these are escaped.
            const char c = s[i];
            if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
            const std::string escape = escape_of(c);
            TAVO_TRY(put(s.substr(run, i - run)));
            TAVO_TRY(put(escape));
            run = i + 1;
        }
        TAVO_TRY(put(s.substr(run)));
        return put("\"");
    }
};

template <class Json>
Result<std::string> dump_value(const Json& value, Layout layout) {
    StringSink sink;
    // On failure the partial text disappears with the local sink, so the caller gets either the
    // whole text or an error.
    TAVO_TRY(Writer<Json>(sink, layout).value(value, 0));
    // str() returns a reference to the sink's buffer, so the move hands over the text without
    // copying it.
    return std::move(sink.str());
}

}  // namespace

// Starts at depth 0. The caller owns the sink and has to discard its content when this fails.
Result<void> write(const nlohmann::ordered_json& value, Sink& sink, Layout layout) {
    return Writer<nlohmann::ordered_json>(sink, layout).value(value, 0);
}

Result<void> write(const nlohmann::json& value, Sink& sink, Layout layout) {
    return Writer<nlohmann::json>(sink, layout).value(value, 0);
}

Result<std::string> dump(const nlohmann::ordered_json& value, Layout layout) {
    return dump_value(value, layout);
}
Result<std::string> dump(const nlohmann::json& value, Layout layout) {
    return dump_value(value, layout);
}
Result<std::string> dump_indented(const nlohmann::ordered_json& value) {
    return dump_value(value, Layout::Indented);
}
Result<std::string> dump_indented(const nlohmann::json& value) {
    return dump_value(value, Layout::Indented);
}

}  // namespace tavo_base::json
