#include "log/flat_object.hpp"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "log/line_json.hpp"

namespace tavo_log::flat_object {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The text being read, with the reading position.
class Cursor {
  public:
    Cursor(std::string_view text, Quoting quoting)
        : m_start(text.data()),
          m_at(text.data()),
          m_end(text.data() + text.size()),
          m_in_string(quoting == Quoting::InString) {}

    // Most tokens follow one another without white space; a byte past a space settles that.
    void skip_space() {
        while (m_at < m_end && static_cast<unsigned char>(*m_at) <= ' ' && is_space(*m_at)) ++m_at;
    }
    // True, past the byte, when the next byte is `c`.
    bool take(char c) {
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }
    // True, past it, when a quote as this text writes it comes next.
    bool take_quote() {
        if (!m_in_string) return take('"');
        if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != '"') return false;
        m_at += 2;
        return true;
    }
    char peek() const { return m_at < m_end ? *m_at : '\0'; }
    bool string(std::string_view& text, bool& escaped);
    bool number(std::string_view& digits, std::uint64_t& value);
    bool literal();
    bool array(std::string_view& text);
    std::size_t consumed() const { return static_cast<std::size_t>(m_at - m_start); }

  private:
    const char* m_start;
    const char* m_at;
    const char* m_end;
    bool m_in_string;
};

bool is_plain_string_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// A string after its opening quote: up to its closing quote, refusing bytes past ASCII, control
// bytes and any escape but \" (inside a string, any escape but the closing \"). The special bytes
// are found sixteen at a time where the text allows, and every one of a block is settled from
// that block's mask, so a string of many \" is loaded once.
bool Cursor::string(std::string_view& text, bool& escaped) {
    const char* const start = m_at;
    const char* at = m_at;
    escaped = false;
    // True, the string's end then set, when the special byte at `special` closes the string;
    // false with `refused` set when it is a byte the string may not hold; otherwise it opens an
    // escaped quote, passed over.
    bool refused = false;
    const auto settle = [&](const char* special) {
        if (*special == '"' && !m_in_string) {
            text = std::string_view(start, static_cast<std::size_t>(special - start));
            m_at = special + 1;
            return true;
        }
        if (*special != '\\' || special + 1 >= m_end || special[1] != '"') {
            refused = true;
            return false;
        }
        if (m_in_string) {
            text = std::string_view(start, static_cast<std::size_t>(special - start));
            m_at = special + 2;
            return true;
        }
        escaped = true;
        return false;
    };
    while (true) {
#ifdef __SSE2__
        if (m_end - at >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // Compared as signed bytes, control bytes and bytes past ASCII lie below a space.
            const __m128i found = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                _mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
            const char* next = at + 16;
            while (mask != 0) {
                const auto bit = static_cast<unsigned>(__builtin_ctz(mask));
                if (settle(at + bit)) return true;
                if (refused) return false;
                // The escaped quote's bit goes too; past the block, the next load starts after it.
                mask &= ~(3u << bit);
                if (at + bit + 2 > next) next = at + bit + 2;
            }
            at = next;
            continue;
        }
#endif
        while (at < m_end && is_plain_string_byte(*at)) ++at;
        if (at == m_end) return false;
        if (settle(at)) return true;
        if (refused) return false;
        at += 2;
    }
}

// "0", or a digit other than 0 and at most 17 more, with no fraction or exponent after it.
bool Cursor::number(std::string_view& digits, std::uint64_t& value) {
    const char* const start = m_at;
    constexpr std::ptrdiff_t k_most_digits = 18;
    value = 0;
    if (m_at == m_end || !is_digit(*m_at)) return false;
    if (*m_at == '0') {
        ++m_at;
    } else {
        while (m_at < m_end && is_digit(*m_at)) {
            if (m_at - start == k_most_digits) return false;
            value = value * 10 + static_cast<std::uint64_t>(*m_at - '0');
            ++m_at;
        }
    }
    if (m_at < m_end && (is_digit(*m_at) || *m_at == '.' || *m_at == 'e' || *m_at == 'E')) {
        return false;
    }
    digits = std::string_view(start, static_cast<std::size_t>(m_at - start));
    return true;
}

bool Cursor::literal() {
    for (const std::string_view word : {"true", "false", "null"}) {
        if (static_cast<std::size_t>(m_end - m_at) >= word.size() &&
            std::memcmp(m_at, word.data(), word.size()) == 0) {
            m_at += word.size();
            return true;
        }
    }
    return false;
}

// An array after its opening bracket: natural numbers only, up to the closing bracket.
bool Cursor::array(std::string_view& text) {
    const char* const start = m_at;
    skip_space();
    if (!take(']')) {
        while (true) {
            std::string_view digits;
            std::uint64_t value = 0;
            if (!number(digits, value)) return false;
            skip_space();
            if (take(']')) break;
            if (!take(',')) return false;
            skip_space();
        }
    }
    text = std::string_view(start, static_cast<std::size_t>(m_at - 1 - start));
    return true;
}

bool read_value(Cursor& cursor, Value& value) {
    const char c = cursor.peek();
    if (cursor.take_quote()) {
        value.kind = Kind::String;
        return cursor.string(value.text, value.escaped);
    }
    if (cursor.take('[')) {
        value.kind = Kind::Array;
        return cursor.array(value.text);
    }
    if (is_digit(c)) {
        value.kind = Kind::Number;
        return cursor.number(value.text, value.number);
    }
    value.kind = Kind::Literal;
    return cursor.literal();
}

}  // namespace

bool Object::is_last(std::size_t index) const {
    for (std::size_t later = index + 1; later < count; ++later) {
        if (members[later].key == members[index].key) return false;
    }
    return true;
}

std::optional<Value> Object::find(std::string_view key) const {
    for (std::size_t m = count; m > 0; --m) {
        if (members[m - 1].key == key) return members[m - 1].value;
    }
    return std::nullopt;
}

std::optional<std::size_t> read(std::string_view text, Quoting quoting, Object& out) {
    Cursor cursor(text, quoting);
    out.count = 0;
    cursor.skip_space();
    if (!cursor.take('{')) return std::nullopt;
    cursor.skip_space();
    if (cursor.take('}')) return cursor.consumed();
    while (true) {
        if (out.count == k_most_members) return std::nullopt;
        out.members[out.count] = Member{};
        Member& member = out.members[out.count++];
        bool escaped_key = false;
        if (!cursor.take_quote() || !cursor.string(member.key, escaped_key) || escaped_key) {
            return std::nullopt;
        }
        cursor.skip_space();
        if (!cursor.take(':')) return std::nullopt;
        cursor.skip_space();
        if (!read_value(cursor, member.value)) return std::nullopt;
        cursor.skip_space();
        if (cursor.take('}')) return cursor.consumed();
        if (!cursor.take(',')) return std::nullopt;
        cursor.skip_space();
    }
}

bool is_blank_json(std::string_view text) {
    for (const char c : text) {
        if (!is_space(c)) return false;
    }
    return true;
}

namespace {

// A key's first and last four bytes (its bytes when shorter) and its length in one word: the
// keys looked up together differ in it.
std::uint32_t key_hash(std::string_view key) {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    if (key.size() >= 4) {
        std::memcpy(&head, key.data(), 4);
        std::memcpy(&tail, key.data() + key.size() - 4, 4);
    } else {
        for (const char c : key) head = head << 8 | static_cast<unsigned char>(c);
    }
    return (head * 0x9E3779B1u) ^ (tail * 0x85EBCA77u) ^ static_cast<std::uint32_t>(key.size());
}

// A key's slot of a key set, six bits of its hash.
std::size_t slot_of(std::uint32_t hash) {
    return (hash * 0x9E3779B1u) >> 26;
}

}  // namespace

KeySet::KeySet(std::initializer_list<std::string_view> keys) {
    static_assert(k_slots == 64, "slot_of gives six bits");
    for (const std::string_view key : keys) {
        if (m_count == k_most) break;
        m_hashes[m_count] = key_hash(key);
        m_keys[m_count++] = key;
    }
    for (std::size_t k = 0; k < m_count; ++k) {
        auto& slot = m_slots[slot_of(m_hashes[k])];
        if (slot != 0) m_by_slot = false;
        slot = static_cast<std::uint8_t>(k + 1);
    }
}

Fields::Fields(const Object& object, const KeySet& keys) {
    for (std::size_t m = 0; m < object.count; ++m) {
        const Member& member = object.members[m];
        const std::uint32_t hash = key_hash(member.key);
        if (keys.m_by_slot) {
            const std::size_t slot = keys.m_slots[slot_of(hash)];
            if (slot != 0 && member.key == keys.m_keys[slot - 1]) m_found[slot - 1] = &member.value;
            continue;
        }
        for (std::size_t k = 0; k < keys.m_count; ++k) {
            if (hash == keys.m_hashes[k] && member.key == keys.m_keys[k]) {
                m_found[k] = &member.value;
            }
        }
    }
}

std::optional<std::uint64_t> non_negative_integer(std::optional<Value> value) {
    if (!value || value->kind != Kind::Number) return std::nullopt;
    return value->number;
}

std::optional<std::string_view> string_value(std::optional<Value> value) {
    if (!value || value->kind != Kind::String) return std::nullopt;
    return value->text;
}

// A number gives its low 32 bits, in a list as well as alone; a string is a comma-separated list.
std::vector<std::uint32_t> parse_ids(const Value& value) {
    switch (value.kind) {
    case Kind::Number: return {static_cast<std::uint32_t>(value.number)};
    case Kind::String: return parse_ids_from_csv(value.text);
    case Kind::Literal: return {};
    case Kind::Array: break;
    }
    std::vector<std::uint32_t> ids;
    std::uint64_t number = 0;
    bool in_number = false;
    for (const char c : value.text) {
        if (is_digit(c)) {
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
            in_number = true;
        } else if (in_number) {
            ids.push_back(static_cast<std::uint32_t>(number));
            number = 0;
            in_number = false;
        }
    }
    if (in_number) ids.push_back(static_cast<std::uint32_t>(number));
    return ids;
}

}  // namespace tavo_log::flat_object
