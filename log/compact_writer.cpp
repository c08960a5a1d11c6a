/*
 * Turns a sequence of begin, key, value and end calls into JSON text, working out commas and
 * escapes on the way. A value or opening bracket first passes through `separate`, which uses the
 * flag of the innermost open level, and then through `put`, which drops everything once `m_ok` is
 * false. Callers must give a key before each object member and match every begin with its end, as
 * neither is checked. `text_length` predicts the size of a quoted text without a writer, so its
 * escape table must agree with the escapes `value` writes.
 */
#include "log/compact_writer.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace tavo_log::compact {

// The qualified call to the budget bypasses virtual dispatch. Pieces accepted before a refusal
// stay with the sink, so a failed writer leaves partial text.
void Writer::put(std::string_view bytes) {
    if (!m_ok || bytes.empty()) return;
    m_ok = m_budget != nullptr ? m_budget->ByteBudget::write(bytes) : m_sink.write(bytes);
}

void Writer::separate() {
    // The key has already placed any comma. In {"a":1,"b":2} the 1 only clears this flag, and the
    // comma comes from key "b", which finds `first` false.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_depth == 0) return;
    bool& first = m_first[m_depth - 1];
    if (!first) put(",");
    first = false;
}

void Writer::open(char bracket) {
    separate();
    put(std::string_view(&bracket, 1));
    // The 129th nested bracket is still offered to the sink, but it has no slot in `m_first`, so
    // writing stops here.
    if (m_depth == m_first.size()) {
        m_ok = false;
        m_too_deep = true;
        return;
    }
    ++m_depth;
    m_first[m_depth - 1] = true;
}

void Writer::begin_object() {
    open('{');
}
void Writer::begin_array() {
    open('[');
}

void Writer::end_object() {
    put("}");
    // An open refused for depth added no level, yet its end still arrives; without this test the
    // count would wrap below zero.
    if (m_depth > 0) --m_depth;
}

void Writer::end_array() {
    put("]");
    if (m_depth > 0) --m_depth;
}

void Writer::key(std::string_view name) {
    separate();
    if (m_budget != nullptr) {
        // A budget only counts: the name with its quotes and colon is one piece. A refusal
        // stops the writing as it would have a piece later.
        if (m_ok) m_ok = m_budget->take(name.size() + 3);
    } else {
        put("\"");
        put(name);
        put("\":");
    }
    // Set only after `separate` has run, since that call would otherwise use up the flag meant for
    // the value.
    m_after_key = true;
}

// Bytes needing no escape are gathered and offered as one run: a"b goes out as the opening quote,
// a, \", b and the closing quote. Bytes from 0x80 up pass unchanged.
void Writer::value(std::string_view text) {
    separate();
    put("\"");
    std::size_t run = 0;  // start of the bytes not yet offered
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        switch (byte) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case 0x08:
                escape = "\\b";
                break;
            case 0x09:
                escape = "\\t";
                break;
            case 0x0A:
                escape = "\\n";
                break;
            case 0x0C:
                escape = "\\f";
                break;
            case 0x0D:
                escape = "\\r";
                break;
            default:
                break;
        }
        if (escape == nullptr && byte >= 0x20) continue;
        put(text.substr(run, i - run));
        if (escape != nullptr) {
            put(escape);
        } else {
            static constexpr char k_hex[] = "0123456789abcdef";
            const char unicode[6] = {'\\', 'u', '0', '0', k_hex[byte >> 4], k_hex[byte & 0xF]};
            put(std::string_view(unicode, sizeof unicode));
        }
        run = i + 1;
    }
    put(text.substr(run));
    put("\"");
}

namespace {

// Bytes an escape adds to each byte value: one for a two-byte escape, five for \u00XX.
constexpr std::array<std::uint8_t, 256> k_escape_extra = [] {
    std::array<std::uint8_t, 256> extra{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) extra[byte] = 5;
    // Must follow the loop above, because the five control bytes with a short escape replace their
    // 5 with 1.
    for (const unsigned char byte : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) extra[byte] = 1;
    return extra;
}();

}  // namespace

// Whether any of 8 bytes needs an escape (below 0x20, a quote or a backslash). Each test can
// mark a byte wrongly only past one that truly matches, so the answer itself is exact.
bool any_escape(std::uint64_t bytes) {
    constexpr std::uint64_t k_ones = 0x0101010101010101;
    constexpr std::uint64_t k_highs = 0x8080808080808080;
    // Subtracting one from a zero byte borrows into its high bit, and `~x` rules out bytes whose
    // high bit was already set. A quote gives 0x22 ^ 0x22 = 0, then 0xFF, which is marked.
    const auto zero_byte = [](std::uint64_t x) { return (x - k_ones) & ~x & k_highs; };
    // The same test for bytes below 0x20: 0x1F - 0x20 gives 0xFF and is marked, while 0xC3 gives
    // 0xA3 but is masked out by `~bytes`.
    const std::uint64_t control = (bytes - k_ones * 0x20) & ~bytes & k_highs;
    return (control | zero_byte(bytes ^ (k_ones * '"')) | zero_byte(bytes ^ (k_ones * '\\'))) != 0;
}

std::uint64_t text_length(std::string_view text) {
    // The 2 is for the quotes; a"b measures 3 + 2 + 1 = 6.
    std::uint64_t length = text.size() + 2;
    std::size_t i = 0;
    // Eight bytes at a time past the runs that need no escape, the usual case.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t bytes;
        // Copying allows any alignment, and byte order does not matter because only the presence
        // of an escape is asked.
        std::memcpy(&bytes, text.data() + i, sizeof bytes);
        if (!any_escape(bytes)) continue;
        for (std::size_t j = i; j < i + 8; ++j) {
            length += k_escape_extra[static_cast<unsigned char>(text[j])];
        }
    }
    // Counts the last seven bytes at most, or the whole of a shorter text.
    for (; i < text.size(); ++i) length += k_escape_extra[static_cast<unsigned char>(text[i])];
    return length;
}

void Writer::value(bool flag) {
    separate();
    put(flag ? "true" : "false");
}

void Writer::value(std::uint64_t number) {
    separate();
    // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void Writer::value(std::int64_t number) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void Writer::null() {
    separate();
    put("null");
}

void write_value(const nlohmann::ordered_json& value, Writer& out) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::object:
            out.begin_object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                out.key(it.key());
                write_value(it.value(), out);
            }
            out.end_object();
            return;
        case nlohmann::ordered_json::value_t::array:
            out.begin_array();
            for (const auto& element : value) write_value(element, out);
            out.end_array();
            return;
        case nlohmann::ordered_json::value_t::string:
            out.value(value.get_ref<const std::string&>());
            return;
        case nlohmann::ordered_json::value_t::boolean:
            out.value(value.get<bool>());
            return;
        // Kept apart from signed integers because values above the signed 64-bit maximum fit only
        // here.
        case nlohmann::ordered_json::value_t::number_unsigned:
            out.value(value.get<std::uint64_t>());
            return;
        case nlohmann::ordered_json::value_t::number_integer:
            out.value(value.get<std::int64_t>());
            return;
        case nlohmann::ordered_json::value_t::number_float:
            out.number_text(tavo_base::json::format_f64(value.get<double>()));
            return;
        default:
            out.null();
            return;
    }
}

void Writer::number_text(std::string_view digits) {
    separate();
    put(digits);
}

}  // namespace tavo_log::compact
