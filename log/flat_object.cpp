#include "log/flat_object.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "log/line_json.hpp"
#include "log/plain_bytes.hpp"

namespace tavo_log::flat_object {
namespace {

using plain_bytes::is_digit;
using plain_bytes::is_space;

using plain_bytes::is_plain_string_byte;
#ifdef __SSE2__
using plain_bytes::special_bits;

inline unsigned special_mask(const char* at) {
    return special_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// The first `size` (less than sixteen) of the sixteen bytes, the others zero.
inline __m128i first_bytes(__m128i bytes, std::size_t size) {
    alignas(16) static constexpr std::array<signed char, 32> k_ones_then_zeros = {
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const auto* const mask = k_ones_then_zeros.data() + 16 - size;
    return _mm_and_si128(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}
#endif

// The text being read: its bounds, and how it is written (held in a string or not), which
// settles every test of it when the readers are built. The readers below take the reading
// position and return the position past what they read, or null when the text does not read.
template <bool InString>
struct Text {
    static constexpr bool in_string = InString;
    const char* start;
    const char* end;

    // Past any white space. Most tokens follow one another without it, which a byte past a space
    // settles; inside a string, where control bytes are refused, only spaces can lie there.
    const char* gap(const char* at) const {
        while (at < end && static_cast<unsigned char>(*at) <= ' ' &&
               (in_string ? *at == ' ' : is_space(*at))) {
            ++at;
        }
        return at;
    }
    // Past `c` after any white space, or null.
    const char* past(const char* at, char c) const {
        if (at < end && *at == c) return at + 1;
        at = gap(at);
        return at < end && *at == c ? at + 1 : nullptr;
    }
    // Past a quote as this text writes it, or null.
    const char* past_quote(const char* at) const {
        if (!in_string) return at < end && *at == '"' ? at + 1 : nullptr;
        return end - at >= 2 && at[0] == '\\' && at[1] == '"' ? at + 2 : nullptr;
    }
    const char* first_special(const char* at) const;
    const char* unescaped_string(const char* at, std::string_view& text) const;
    const char* key(const char* at, const KeySet& keys, std::string_view& name,
                    std::size_t& place) const;
    const char* escapable_string(const char* at, Value& out) const;
    const char* array(const char* at, std::string_view& text, std::uint64_t& count) const;
    const char* value(const char* at, Value& out) const;
    const char* nested_value(const char* at, Value& out, Nested& nested) const;
};

// The first byte from `at` on that a string may not hold as it is, or the end. Sixteen bytes are
// tested at a time; the last few through the sixteen that end the text, those before `at` shifted
// out, so a short tail is loaded once too.
template <bool InString>
inline const char* Text<InString>::first_special(const char* at) const {
#ifdef __SSE2__
    while (end - at >= 16) {
        const unsigned mask = special_mask(at);
        if (mask != 0) return at + __builtin_ctz(mask);
        at += 16;
    }
    if (at < end && end - start >= 16) {
        const auto before = static_cast<unsigned>(16 - (end - at));
        const unsigned mask = special_mask(end - 16) >> before;
        return mask != 0 ? at + __builtin_ctz(mask) : end;
    }
#endif
    while (at < end && is_plain_string_byte(*at)) ++at;
    return at;
}

// A string after its opening quote that holds no escape, up to its closing quote (\" inside a
// string): a key, or any string of a text held inside a string.
template <bool InString>
inline const char* Text<InString>::unescaped_string(const char* at, std::string_view& text) const {
    const char* const special = first_special(at);
    if (special == end) return nullptr;
    text = std::string_view(at, static_cast<std::size_t>(special - at));
    if (!in_string) return *special == '"' ? special + 1 : nullptr;
    return *special == '\\' && special + 1 < end && special[1] == '"' ? special + 2 : nullptr;
}

// A member's key from its opening quote: its text and its place in `keys`. A key that ends within
// the sixteen bytes after its quote is found from those bytes as they are loaded.
template <bool InString>
inline const char* Text<InString>::key(const char* at, const KeySet& keys, std::string_view& name,
                                       std::size_t& place) const {
    at = past_quote(at);
    if (at == nullptr) return nullptr;
#ifdef __SSE2__
    if (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        if (const unsigned mask = special_bits(bytes); mask != 0) {
            const auto size = static_cast<std::size_t>(__builtin_ctz(mask));
            const char* const special = at + size;
            const bool closed =
                in_string ? *special == '\\' && special + 1 < end && special[1] == '"'
                          : *special == '"';
            if (!closed) return nullptr;
            name = std::string_view(at, size);
            const __m128i key = first_bytes(bytes, size);
            place = keys.find_short(static_cast<std::uint64_t>(_mm_cvtsi128_si64(key)),
                                    static_cast<std::uint64_t>(
                                        _mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key))),
                                    size);
            if (place == KeySet::k_unknown) place = keys.find(name);
            return special + (in_string ? 2 : 1);
        }
    }
#endif
    const char* const next = unescaped_string(at, name);
    if (next != nullptr) place = keys.find(name);
    return next;
}

// A string after its opening quote, up to its closing quote, with any number of \" in it.
template <bool InString>
inline const char* Text<InString>::escapable_string(const char* at, Value& out) const {
    const char* from = at;
    while (true) {
        const char* const special = first_special(from);
        if (special == end) return nullptr;
        if (*special == '"') {
            out.text = std::string_view(at, static_cast<std::size_t>(special - at));
            return special + 1;
        }
        if (*special != '\\' || special + 1 == end || special[1] != '"') return nullptr;
        out.escaped = true;
        from = special + 2;
    }
}

// A number at a digit: "0", or a digit other than 0 and at most 17 more, with no fraction or
// exponent after it.
inline const char* number(const char* at, const char* end, std::uint64_t& value) {
    constexpr std::ptrdiff_t k_most_digits = 18;
    // Summed apart from `value`, which may alias the text's object, so it stays in a register; a
    // digit past the eighteenth is refused with those after the number.
    std::uint64_t sum = static_cast<std::uint64_t>(*at - '0');
    const char* const last = end - at > k_most_digits ? at + k_most_digits : end;
    ++at;
    if (sum != 0) {
        while (at < last && is_digit(*at)) {
            sum = sum * 10 + static_cast<std::uint64_t>(*at - '0');
            ++at;
        }
    }
    value = sum;
    // Only 'e' and 'E' give 'e' with the case bit set.
    if (at < end && (is_digit(*at) || *at == '.' || (*at | 0x20) == 'e')) return nullptr;
    return at;
}

const char* literal(const char* at, const char* end) {
    const auto rest = end - at;
    for (const std::string_view word : {"true", "false", "null"}) {
        if (rest >= static_cast<std::ptrdiff_t>(word.size()) &&
            std::memcmp(at, word.data(), word.size()) == 0) {
            return at + word.size();
        }
    }
    return nullptr;
}

// An array after its opening bracket: natural numbers only, up to the closing bracket.
template <bool InString>
inline const char* Text<InString>::array(const char* at, std::string_view& text,
                                         std::uint64_t& count) const {
    const char* const first = at;
    at = gap(at);
    if (at == end) return nullptr;
    std::uint64_t numbers = 0;
    while (*at != ']') {
        std::uint64_t value = 0;
        if (!is_digit(*at) || (at = number(at, end, value)) == nullptr) return nullptr;
        ++numbers;
        at = gap(at);
        if (at == end) return nullptr;
        if (*at == ']') break;
        if (*at != ',') return nullptr;
        at = gap(at + 1);
        if (at == end || !is_digit(*at)) return nullptr;
    }
    text = std::string_view(first, static_cast<std::size_t>(at - first));
    count = numbers;
    return at + 1;
}

template <bool InString>
[[gnu::always_inline]] inline const char* Text<InString>::value(const char* at, Value& out) const {
    // Each field is written once on the way; a value that does not read is never looked at.
    out.escaped = false;
    if (const char* const inside = past_quote(at)) {
        out.kind = Kind::String;
        out.number = 0;
        return in_string ? unescaped_string(inside, out.text) : escapable_string(inside, out);
    }
    if (at == end) return nullptr;
    if (*at == '[') {
        out.kind = Kind::Array;
        return array(at + 1, out.text, out.number);
    }
    const char* next = nullptr;
    if (is_digit(*at)) {
        out.kind = Kind::Number;
        next = number(at, end, out.number);
    } else {
        out.kind = Kind::Literal;
        out.number = 0;
        next = literal(at, end);
    }
    if (next != nullptr) out.text = std::string_view(at, static_cast<std::size_t>(next - at));
    return next;
}

// A string that holds a flat object and white space is read as that object, which gives the
// string's end too. Inside the object only \" escapes and plain bytes are taken, and a quote
// not escaped ends no token there, so the object lies within the string.
template <bool InString>
inline const char* Text<InString>::nested_value(const char* at, Value& out, Nested& nested) const {
    nested.read = false;
    if (in_string || at == end || *at != '"') return value(at, out);
    const char* const inner = at + 1;
    const std::string_view rest(inner, static_cast<std::size_t>(end - inner));
    if (const auto length = read(rest, Quoting::InString, nested.keys, nested.object)) {
        const char* close = inner + length;
        while (close < end && *close == ' ') ++close;
        if (close < end && *close == '"') {
            // Every member's key is quoted \", and an empty object holds no escape.
            out = Value{Kind::String, nested.object.count > 0,
                        std::string_view(inner, static_cast<std::size_t>(close - inner)), 0};
            nested.read = true;
            return close + 1;
        }
    }
    return value(at, out);
}

}  // namespace

KeySet::KeySet(std::initializer_list<std::string_view> keys) {
    static_assert(k_slots == 64, "slot_of gives six bits");
    for (const std::string_view key : keys) {
        if (m_count == k_most) break;
        const auto [low, high] = words_of(key);
        m_entries[m_count++] = Entry{key, low, high};
    }
    // Odd multipliers in turn, until one gives each key a slot of its own.
    constexpr int k_tries = 256;
    for (int attempt = 0; attempt < k_tries && !m_by_slot; ++attempt) {
        m_multiplier = 0xD6E8FEB86659FD93ULL + 2ULL * static_cast<std::uint64_t>(attempt);
        m_slots = {};
        m_by_slot = true;
        for (std::size_t k = 0; k < m_count && m_by_slot; ++k) {
            auto& slot = m_slots[slot_of(m_entries[k].key.size(), m_entries[k].low,
                                         m_entries[k].high)];
            if (slot != 0) m_by_slot = false;
            slot = static_cast<std::uint8_t>(k + 1);
        }
    }
}

std::size_t KeySet::find_each(std::string_view key) const {
    for (std::size_t k = 0; k < m_count; ++k) {
        if (m_entries[k].key == key) return k;
    }
    return k_none;
}

namespace {

template <bool InString>
std::size_t read_as(std::string_view text, const KeySet& keys, Object& out, Nested* nested) {
    const Text<InString> t{text.data(), text.data() + text.size()};
    // The count and the last members are kept here and stored once the object is read: a byte
    // stored through the object could be any memory, which the key set would be loaded again
    // after. An object that does not read is left empty.
    out.count = 0;
    out.last = {};
    std::size_t count = 0;
    // Each key's byte of `last`, held in a register: bytes stored one at a time and copied out
    // as words would stall the processor on reading them back.
    static_assert(KeySet::k_most <= 16);
    std::array<std::uint64_t, 2> last{};
    const char* at = t.past(t.start, '{');
    if (at == nullptr) return 0;
    at = t.gap(at);
    if (at < t.end && *at == '}') return static_cast<std::size_t>(at + 1 - t.start);
    while (true) {
        if (count == k_most_members) return 0;
        std::string_view name;
        std::size_t key = KeySet::k_none;
        at = t.key(at, keys, name, key);
        if (at != nullptr) at = t.past(at, ':');
        if (at == nullptr) return 0;
        // Written in place: the first write makes the array the union's member.
        out.members[count].key = name;
        Value& value = out.members[count].value;
        at = t.gap(at);
        at = nested != nullptr && key == nested->key ? t.nested_value(at, value, *nested)
                                                     : t.value(at, value);
        if (at == nullptr) return 0;
        ++count;
        if (key != KeySet::k_none) {
            std::uint64_t& word = last[key / 8];
            const unsigned shift = 8 * static_cast<unsigned>(key % 8);
            word = (word & ~(std::uint64_t{0xff} << shift)) | std::uint64_t{count} << shift;
        }
        if (at < t.end && *at == ',') {
            at = t.gap(at + 1);
            continue;
        }
        at = t.gap(at);
        if (at < t.end && *at == '}') break;
        if (at == t.end || *at != ',') return 0;
        at = t.gap(at + 1);
    }
    out.count = count;
    static_assert(std::endian::native == std::endian::little, "the bytes are a key's in order");
    std::memcpy(out.last.data(), last.data(), out.last.size());
    return static_cast<std::size_t>(at + 1 - t.start);
}

}  // namespace

std::size_t read(std::string_view text, Quoting quoting, const KeySet& keys, Object& out,
                 Nested* nested) {
    if (quoting == Quoting::InString) return read_as<true>(text, keys, out, nested);
    return read_as<false>(text, keys, out, nested);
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
    ids.reserve(static_cast<std::size_t>(value.number));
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
