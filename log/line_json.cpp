#include "log/line_json.hpp"

#include "log/json_keys.hpp"
#include "log/line_dom.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/json.hpp"
#include "base/text.hpp"

namespace tavo_log {

std::optional<std::string_view> first_json_object(std::string_view text) {
    const std::size_t start = text.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character never ends the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) return text.substr(start, i - start + 1);
            --depth;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> first_json_object_pub(std::string_view text) {
    return first_json_object(text);
}

namespace {

constexpr std::size_t k_max_depth = 128;
// A parser that grew past this for one long line gives its buffers back afterwards; a few long
// lines must not keep tens of megabytes per thread.
constexpr std::size_t k_kept_capacity = std::size_t{1} << 20;

// The fast reader's buffers take about 15 bytes per byte of text; longer texts (the tailer takes
// lines of up to 8 MiB) go to the tree reader, whose memory follows the value it builds.
constexpr std::size_t k_fast_reader_limit = std::size_t{2} << 20;

thread_local bool t_reference_reader = false;

std::optional<nlohmann::json> parse_with_tree_reader(std::string_view text) {
    tavo_base::json::ParseOptions options;
    options.max_depth = k_max_depth;
    options.allow_duplicate_keys = true;
    try {
        auto parsed = tavo_base::json::parse(text, options);
        if (!parsed) return std::nullopt;
        return std::move(*parsed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The tree reader makes "-0" a fraction; the fast reader gives it as the integer 0. A number
// starts after '[', ',', ':' or white space and "-0" is an integer when no fraction or exponent
// follows. Text inside strings may match as well, which only costs the slower read.
// True when the "-0" at `at` can start an integer -0.
bool negative_zero_integer_at(std::string_view text, std::size_t at) {
    if (at > 0) {
        const char before = text[at - 1];
        if (before != '[' && before != ',' && before != ':' && before != ' ' && before != '\t' &&
            before != '\n' && before != '\r') {
            return false;
        }
    }
    const std::size_t next = at + 2;
    if (next >= text.size()) return true;
    const char after = text[next];
    return after != '.' && after != 'e' && after != 'E' && (after < '0' || after > '9');
}

// One pass, 16 positions at a time: the dashes of ids and dates make a search per "-0" costly.
bool may_hold_negative_zero_integer(std::string_view text) {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i dash = _mm_set1_epi8('-');
    const __m128i zero = _mm_set1_epi8('0');
    const char* data = text.data();
    for (; i + 17 <= text.size(); i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(here, dash), _mm_cmpeq_epi8(next, zero))));
        while (mask != 0) {
            if (negative_zero_integer_at(text, i + static_cast<std::size_t>(__builtin_ctz(mask)))) {
                return true;
            }
            mask &= mask - 1;
        }
    }
#endif
    for (; i + 1 < text.size(); ++i) {
        if (text[i] == '-' && text[i + 1] == '0' && negative_zero_integer_at(text, i)) return true;
    }
    return false;
}

// Non-negative integers are unsigned and negative ones signed, as the tree reader gives them.
// Members are assigned in text order, so of a repeated key the last one stays. Recursion is
// bounded by the parser's depth limit.
void to_json(simdjson::dom::element element, nlohmann::json& out) {
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
        out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        simdjson::dom::array array{};
        if (element.get_array().get(array) != simdjson::SUCCESS) return;
        items.reserve(array.size());
        for (const simdjson::dom::element child : array) {
            items.emplace_back();
            to_json(child, items.back());
        }
        return;
    }
    case simdjson::dom::element_type::OBJECT: {
        out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        simdjson::dom::object object{};
        if (element.get_object().get(object) != simdjson::SUCCESS) return;
        for (const simdjson::dom::key_value_pair field : object) {
            to_json(field.value, members[std::string(field.key)]);
        }
        return;
    }
    default: line_dom::scalar_to_json(element, out); return;
    }
}

simdjson::dom::parser& fast_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// True when the text holds a run of 19 or more digits: the least an integer outside the 64-bit
// ranges needs.
bool has_long_digit_run(std::string_view text) {
    std::size_t run = 0;
    for (const char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run >= 19) return true;
    }
    return false;
}

// Refusals that the tree reader makes of the same text: bad syntax, strings, literals, UTF-8,
// depth, and numbers unless an integer may lie outside 64 bits (the tree reader makes such an
// integer a fraction). Anything else, an allocation failure say, the tree reader decides.
bool refused_by_both(simdjson::error_code error, std::string_view text) {
    switch (error) {
    case simdjson::NUMBER_ERROR: return !has_long_digit_run(text);
    case simdjson::TAPE_ERROR:
    case simdjson::DEPTH_ERROR:
    case simdjson::STRING_ERROR:
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
    case simdjson::UTF8_ERROR:
    case simdjson::UNESCAPED_CHARS:
    case simdjson::UNCLOSED_STRING:
    case simdjson::EMPTY: return true;
    default: return false;
    }
}

std::optional<nlohmann::json> parse_fast(std::string_view text) {
    if (text.size() > k_fast_reader_limit || may_hold_negative_zero_integer(text)) {
        return parse_with_tree_reader(text);
    }
    simdjson::dom::parser& parser = fast_parser();
    if (parser.max_depth() != k_max_depth) {
        if (parser.allocate(std::max<std::size_t>(text.size(), 64), k_max_depth) !=
            simdjson::SUCCESS) {
            return parse_with_tree_reader(text);
        }
    }
    std::optional<nlohmann::json> result;
    simdjson::dom::element root;
    const simdjson::error_code error = parser.parse(text.data(), text.size(), true).get(root);
    if (error == simdjson::SUCCESS) {
        result.emplace();
        to_json(root, *result);
    }
    if (parser.capacity() > k_kept_capacity) parser = simdjson::dom::parser();
    if (error == simdjson::SUCCESS || refused_by_both(error, text)) return result;
    return parse_with_tree_reader(text);
}

}  // namespace

ReferenceJsonScope::ReferenceJsonScope() : m_previous(t_reference_reader) {
    t_reference_reader = true;
}

ReferenceJsonScope::~ReferenceJsonScope() {
    t_reference_reader = m_previous;
}

std::optional<nlohmann::json> parse_log_json(std::string_view text) {
    if (t_reference_reader) return parse_with_tree_reader(text);
    try {
        return parse_fast(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Most lines end with their one object. When the text from the first '{' to the last '}' reads
// as JSON, its braces balance only at its end, so it is the first balanced object and the scan
// for that object is spared; otherwise the scan finds it as before.
std::optional<std::string_view> outer_braces(std::string_view line) {
    const std::size_t start = line.find('{');
    const std::size_t end = line.rfind('}');
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return std::nullopt;
    }
    return line.substr(start, end - start + 1);
}

std::optional<nlohmann::json> parse_first_object(std::string_view line) {
    const std::optional<std::string_view> braces = outer_braces(line);
    if (!braces) return std::nullopt;
    const std::string_view span = *braces;
    if (auto whole = parse_log_json(span)) return whole;
    const auto object = first_json_object(span);
    if (!object || object->size() == span.size()) return std::nullopt;
    return parse_log_json(*object);
}

const nlohmann::json* direct_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto& members = value.get_ref<const nlohmann::json::object_t&>();
    const auto it = json_keys::find_member(members, key);
    return it == members.end() ? nullptr : &it->second;
}

const nlohmann::json* member_path(const nlohmann::json& value,
                                  std::initializer_list<std::string_view> keys) {
    const nlohmann::json* at = &value;
    for (const std::string_view key : keys) {
        at = direct_member(*at, key);
        if (at == nullptr) return nullptr;
    }
    return at;
}

const nlohmann::json* find_field(const nlohmann::json& value, std::string_view key) {
    if (value.is_object()) {
        if (const auto* hit = direct_member(value, key)) return hit;
        for (const auto& member : value.items()) {
            if (const auto* hit = find_field(member.value(), key)) return hit;
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (const auto* hit = find_field(element, key)) return hit;
        }
    }
    return nullptr;
}

nlohmann::json request_payload(const nlohmann::json& value) {
    if (const auto* request = string_value(direct_member(value, "request"))) {
        if (auto parsed = parse_log_json(*request)) {
            // Older logs hold the message one level deeper, as JSON text in "Payload".
            if (parsed->is_object()) {
                const auto payload = parsed->find("Payload");
                if (payload != parsed->end() && payload->is_string()) {
                    if (auto inner = parse_log_json(payload->get_ref<const std::string&>())) {
                        *payload = std::move(*inner);
                    }
                }
            }
            return std::move(*parsed);
        }
    }
    return value;
}

namespace line_dom {

bool may_hold_negative_zero(std::string_view text) {
    return may_hold_negative_zero_integer(text);
}

bool holds_negative_zero(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '"') {
            // Past the string: an escaped byte is never its end.
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\') ++at;
            }
            continue;
        }
        // Outside strings a dash only starts a number.
        if (text[at] == '-' && at + 1 < text.size() && text[at + 1] == '0') {
            const std::size_t next = at + 2;
            if (next == text.size()) return true;
            const char after = text[next];
            if (after != '.' && after != 'e' && after != 'E' && (after < '0' || after > '9')) {
                return true;
            }
        }
    }
    return false;
}

bool is_draft_id_key(std::string_view key) {
    constexpr std::string_view k_word = "draftid";
    if (key.size() < k_word.size()) return false;
    if (key.size() == k_word.size()) {
        // No room for an underscore: the word's seven letters in any case, from two overlapping
        // words of four bytes. The case bit joins a lower-case letter only to its capital.
        constexpr std::uint32_t k_case = 0x20202020;
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, key.data(), 4);
        std::memcpy(&tail, key.data() + 3, 4);
        std::uint32_t word_head = 0;
        std::uint32_t word_tail = 0;
        std::memcpy(&word_head, k_word.data(), 4);
        std::memcpy(&word_tail, k_word.data() + 3, 4);
        return (head | k_case) == word_head && (tail | k_case) == word_tail;
    }
    std::size_t matched = 0;
    for (const char c : key) {
        if (c == '_') continue;
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (matched == k_word.size() || lower != k_word[matched]) return false;
        ++matched;
    }
    return matched == k_word.size();
}

}  // namespace line_dom

std::optional<std::string> draft_id_in_json(const nlohmann::json& value) {
    if (value.is_string()) {
        // Only an object can hold the key, and text without a '{' or a backslash-u yields no
        // object, however deeply its strings are read again.
        const std::string& text = value.get_ref<const std::string&>();
        if (text.find('{') == std::string::npos && !contains(text, "\\u")) return std::nullopt;
        const auto parsed = parse_log_json(text);
        if (!parsed) return std::nullopt;
        return draft_id_in_json(*parsed);
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (auto found = draft_id_in_json(element)) return found;
        }
        return std::nullopt;
    }
    if (value.is_object()) {
        for (const auto& member : value.items()) {
            if (line_dom::is_draft_id_key(member.key()) && member.value().is_string()) {
                const auto& id = member.value().get_ref<const std::string&>();
                if (!tavo_base::text::trim(id).empty()) return id;
            }
            if (auto found = draft_id_in_json(member.value())) return found;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool string_equals(const nlohmann::json* value, std::string_view text) {
    const std::string* s = string_value(value);
    return s != nullptr && *s == text;
}

const nlohmann::json* array_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* member = direct_member(value, key);
    return member != nullptr && member->is_array() ? member : nullptr;
}

bool holds_string(const nlohmann::json* list, std::string_view text) {
    if (list == nullptr || !list->is_array()) return false;
    for (const nlohmann::json& element : *list) {
        if (element.is_string() && element.get_ref<const std::string&>() == text) return true;
    }
    return false;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') {
        if (negative) return std::nullopt;
    }
    constexpr auto k_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto magnitude = parse_decimal(text, negative ? k_max + 1 : k_max);
    if (!magnitude) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(*magnitude);
    if (*magnitude == k_max + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*magnitude);
}

namespace {

std::optional<std::uint32_t> card_id_from_text(std::string_view piece) {
    // Most pieces are a few bare digits, read here; anything else goes the general way.
    if (!piece.empty() && piece.size() <= 10) {
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(piece[digits] - '0');
            ++digits;
        }
        if (digits == piece.size()) {
            if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            return static_cast<std::uint32_t>(value);
        }
    }
    const auto value =
        parse_decimal(tavo_base::text::trim(piece), std::numeric_limits<std::uint32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

namespace {

// The digits of the word (each byte less '0'), `length` of them from its first byte, as a number:
// moved to the top bytes, zero bytes before them, then combined pairwise.
std::uint32_t digits_value(std::uint64_t digits, int length) {
    std::uint64_t value = digits << (8 * (8 - length));
    value = (value & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    value = (value & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    value = (value & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32;
    return static_cast<std::uint32_t>(value);
}

// The number of digits the word starts with, its bytes each less '0' in `digits`. Byte by byte
// less '0': a borrow or carry runs only into bytes after the first that is not a digit, and that
// byte is flagged right.
int leading_digits(std::uint64_t word, std::uint64_t& digits) {
    digits = word - 0x3030303030303030ULL;
    const std::uint64_t others =
        (digits | (digits + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
    return others == 0 ? 8 : __builtin_ctzll(others) / 8;
}

}  // namespace

std::vector<std::uint32_t> parse_ids_from_csv(std::string_view text) {
    std::vector<std::uint32_t> ids;
    // One allocation for a pack's list; a text of many empty pieces reserves no more than that.
    constexpr std::size_t k_reserved_ids = 64;
    // A list of n ids holds at least 2n - 1 bytes.
    ids.reserve(std::min(k_reserved_ids, text.size() / 2 + 1));
    // One pass: a piece of one to ten digits is read on the way, any other goes the general way.
    const char* at = text.data();
    const char* const end = at + text.size();
    while (true) {
        // A piece of one to seven digits before a comma, read from one word of eight bytes; the
        // last piece of a text of eight bytes or more from the word that ends the text, shifted
        // down to its first byte.
        const auto rest = end - at;
        if (rest >= 8 || (rest > 0 && text.size() >= 8)) {
            std::uint64_t word = 0;
            std::memcpy(&word, rest >= 8 ? at : end - 8, 8);
            if (rest < 8) word >>= 8 * (8 - rest);
            std::uint64_t digits = 0;
            const int length = leading_digits(word, digits);
            const bool last = rest < 8;
            if (last ? length == rest : length > 0 && length < 8 && at[length] == ',') {
                ids.push_back(digits_value(digits, length));
                if (last) break;
                at += length + 1;
                continue;
            }
        }
        const char* const start = at;
        std::uint64_t value = 0;
        while (at < end && static_cast<unsigned char>(*at - '0') < 10 && at - start < 10) {
            value = value * 10 + static_cast<std::uint64_t>(*at - '0');
            ++at;
        }
        if (at > start && (at == end || *at == ',')) {
            if (value <= std::numeric_limits<std::uint32_t>::max()) {
                ids.push_back(static_cast<std::uint32_t>(value));
            }
        } else {
            const auto* comma =
                static_cast<const char*>(std::memchr(at, ',', static_cast<std::size_t>(end - at)));
            at = comma != nullptr ? comma : end;
            const std::string_view piece(start, static_cast<std::size_t>(at - start));
            if (const auto id = card_id_from_text(piece)) ids.push_back(*id);
        }
        if (at == end) break;
        ++at;  // past the comma
    }
    return ids;
}

std::vector<std::uint32_t> parse_ids_from_array(const nlohmann::json& array) {
    std::vector<std::uint32_t> ids;
    if (!array.is_array()) return ids;
    for (const auto& element : array) {
        if (const auto number = non_negative_integer(element)) {
            ids.push_back(static_cast<std::uint32_t>(*number));
        } else if (const auto* text = string_value(&element)) {
            if (const auto id = card_id_from_text(*text)) ids.push_back(*id);
        }
    }
    return ids;
}

std::vector<std::uint32_t> parse_ids(const nlohmann::json& value) {
    if (const auto number = non_negative_integer(value)) {
        return {static_cast<std::uint32_t>(*number)};
    }
    if (const auto* text = string_value(&value)) return parse_ids_from_csv(*text);
    if (value.is_array()) return parse_ids_from_array(value);
    return {};
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    return non_negative_integer(*value);
}

std::optional<std::int64_t> integer_i64(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto unsigned_value = value->get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

const std::string* string_value(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return nullptr;
    return &value->get_ref<const std::string&>();
}

// Every white space outside ASCII starts with a byte of 0x80 or more, so ends that reach an ASCII
// byte other than white space are final; any other end goes the general way.
std::string_view trim_line(std::string_view line) {
    // Most lines start and end with a printable ASCII byte and are their own trimmed text.
    const auto printable = [](char c) {
        return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80;
    };
    if (!line.empty() && printable(line.front()) && printable(line.back())) return line;
    const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t start = 0;
    std::size_t end = line.size();
    while (start < end && ascii_space(line[start])) ++start;
    while (end > start && ascii_space(line[end - 1])) --end;
    if (start == end) return line.substr(start, 0);
    if (static_cast<unsigned char>(line[start]) >= 0x80 ||
        static_cast<unsigned char>(line[end - 1]) >= 0x80) {
        return tavo_base::text::trim(line);
    }
    return line.substr(start, end - start);
}

// Compares 16 positions at a time against the needle's first and last byte and verifies the
// candidates; most log lines are scanned several times, so this beats a general memmem.
bool contains(std::string_view haystack, std::string_view needle) {
    const std::size_t length = needle.size();
    if (length == 0) return true;
    if (length > haystack.size()) return false;
    if (length == 1) return std::memchr(haystack.data(), needle[0], haystack.size()) != nullptr;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    const char* data = haystack.data();
    for (; i + length - 1 + 16 <= haystack.size(); i += 16) {
        const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i at_last =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + length - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
        while (mask != 0) {
            const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(data + i + bit + 1, needle.data() + 1, length - 2) == 0) return true;
            mask &= mask - 1;
        }
    }
#endif
    // The tail (and any line shorter than a block) by first byte and compare: most lines are
    // short, and memmem's setup costs more than the whole scan of one.
    const char* at = haystack.data() + i;
    const char* const last_start = haystack.data() + haystack.size() - length;
    while (at <= last_start) {
        at = static_cast<const char*>(
            std::memchr(at, needle.front(), static_cast<std::size_t>(last_start - at) + 1));
        if (at == nullptr) return false;
        if (std::memcmp(at + 1, needle.data() + 1, length - 1) == 0) return true;
        ++at;
    }
    return false;
}

namespace {

// A keyword of `LineKeys`, found by the two bytes at `anchor`, which are rare in log lines. The
// first keywords each set their own flag, in the flags' order; the ones past them set a flag that
// one of those already sets, so such a flag stands for any of several texts.
struct Keyword {
    std::string_view text;
    std::size_t anchor;
    bool LineKeys::*flag;
};

constexpr std::array<Keyword, 30> k_keywords{{
    {"\"PackCards\"", 4, &LineKeys::pack_cards},
    {"\"constructedSeasonOrdinal\"", 17, &LineKeys::constructed_ordinal},
    {"\"Courses\"", 4, &LineKeys::courses},
    {"\"CourseId\"", 4, &LineKeys::course_id},
    {"\"CourseDeck\"", 4, &LineKeys::course_deck},
    {"\"MainDeck\"", 4, &LineKeys::main_deck},
    {"\"deckCards\"", 4, &LineKeys::deck_cards},
    {"MatchGameRoomStateType_", 4, &LineKeys::room_state},
    {"greToClientEvent", 10, &LineKeys::gre_event},
    {"gameStateMessage", 8, &LineKeys::game_state},
    {"DraftPack", 4, &LineKeys::draft_pack},
    {"BotDraftDraftPick", 12, &LineKeys::bot_pick},
    {"EventPlayerDraftMakePick", 4, &LineKeys::player_pick},
    {"Event_PlayerDraftMakePick", 11, &LineKeys::player_pick_},
    {"Draft.Notify", 4, &LineKeys::notify},
    {"EventJoin", 5, &LineKeys::event_join},
    {"Event_Join", 6, &LineKeys::event_join_},
    {"MatchGameRoomStateType_Playing", 4, &LineKeys::room_playing},
    {"MatchGameRoomStateType_MatchCompleted", 4, &LineKeys::room_completed},
    {"MatchGameRoomStateType_Concluded", 4, &LineKeys::room_concluded},
    {"\"limitedSeasonOrdinal\"", 13, &LineKeys::limited_ordinal},
    {"\\u", 0, &LineKeys::backslash_u},
    {"Retrieving asset manifest", 5, &LineKeys::client_loading},
    {R"("DraftStatus":"Completed")", 5, &LineKeys::draft_completion},
    {"AssetBundleProvisioner:GetAvailableManifests", 4, &LineKeys::client_loading},
    {"[Manifest]GET manifest pointer", 9, &LineKeys::client_loading},
    {"Manifest download complete", 9, &LineKeys::client_loading},
    {R"(DraftStatus\":\"Completed\")", 4, &LineKeys::draft_completion},
    {"==> DraftCompleteDraft", 1, &LineKeys::draft_completion},
    {"==> Draft_CompleteDraft", 1, &LineKeys::draft_completion},
}};

// The keywords found so far in a line, one bit each by their place in `k_keywords`.
using KeywordSet = std::uint32_t;
static_assert(k_keywords.size() <= 32);

// The distinct anchor byte pairs of the keywords, chosen among each keyword's pairs as the ones
// log lines hold least apart from the keywords themselves, and shared where keywords overlap.
constexpr std::array<std::array<char, 2>, 18> k_anchors{{{'k', 'C'},
                                                          {'n', 'O'},
                                                          {'r', 's'},
                                                          {'n', 'D'},
                                                          {'h', 'G'},
                                                          {'t', 'E'},
                                                          {'e', 'M'},
                                                          {'t', 'P'},
                                                          {'r', 'D'},
                                                          {'t', '.'},
                                                          {'J', 'o'},
                                                          {'\\', 'u'},
                                                          {'t', 'S'},
                                                          {'=', '>'},
                                                          {'e', 'v'},
                                                          {'t', 'B'},
                                                          {']', 'G'},
                                                          {'d', 'o'}}};

// Two bytes of a line as one number, the first one low.
constexpr std::uint32_t byte_pair(char first, char second) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(first)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(second)) << 8;
}

// A candidate's pair is looked up in a table of 32 slots by a multiplicative hash that gives
// each anchor pair a slot of its own, found when this file is compiled.
constexpr std::size_t k_pair_slot_count = 32;
struct PairHash {
    std::uint32_t multiplier = 0;
    std::uint32_t shift = 0;
    constexpr std::uint32_t slot(std::uint32_t pair) const {
        return (pair * multiplier >> shift) & static_cast<std::uint32_t>(k_pair_slot_count - 1);
    }
};

constexpr bool separates_anchors(PairHash hash) {
    std::uint32_t used = 0;
    for (const auto& anchor : k_anchors) {
        const std::uint32_t bit = 1u << hash.slot(byte_pair(anchor[0], anchor[1]));
        if ((used & bit) != 0) return false;
        used |= bit;
    }
    return true;
}

constexpr PairHash anchor_hash() {
    for (std::uint32_t multiplier = 1; multiplier < 4096; multiplier += 2) {
        for (std::uint32_t shift = 0; shift < 16; ++shift) {
            if (separates_anchors(PairHash{multiplier, shift})) return PairHash{multiplier, shift};
        }
    }
    return PairHash{};
}

constexpr PairHash k_anchor_hash = anchor_hash();
static_assert(k_anchor_hash.multiplier != 0, "no hash separates the anchor pairs");

// The slot of each anchor pair: the pair and the keywords anchored there. An empty slot holds no
// keyword, so whatever pair lands on it tests nothing.
struct PairSlot {
    std::uint32_t pair = 0;
    KeywordSet keywords = 0;
};

constexpr std::array<PairSlot, k_pair_slot_count> pair_slots() {
    std::array<PairSlot, k_pair_slot_count> slots{};
    for (std::size_t k = 0; k < k_keywords.size(); ++k) {
        const Keyword& keyword = k_keywords[k];
        const std::uint32_t pair =
            byte_pair(keyword.text[keyword.anchor], keyword.text[keyword.anchor + 1]);
        PairSlot& slot = slots[k_anchor_hash.slot(pair)];
        slot.pair = pair;
        slot.keywords |= KeywordSet{1} << k;
    }
    return slots;
}

constexpr std::array<PairSlot, k_pair_slot_count> k_pair_slots = pair_slots();

// Every keyword is tested at its anchor: its anchor bytes are one of the pairs.
constexpr bool every_keyword_anchored() {
    for (const Keyword& keyword : k_keywords) {
        bool anchored = false;
        for (const auto& anchor : k_anchors) {
            anchored = anchored || (anchor[0] == keyword.text[keyword.anchor] &&
                                    anchor[1] == keyword.text[keyword.anchor + 1]);
        }
        if (!anchored) return false;
    }
    return true;
}
static_assert(every_keyword_anchored());

// What a candidate tests of each keyword: its first 32 bytes (zero past a short one's end) with
// one bit for each byte it holds, so a test is one comparison of 32 bytes, where the keyword
// starts from its anchor, its length (and the bytes a test reads, at least 32), the keywords of
// its pair that cannot be found at the same anchor once it is, and its text for the rest.
constexpr std::size_t k_head_bytes = 32;
struct alignas(32) KeywordTest {
    std::array<char, k_head_bytes> head{};
    std::uint32_t head_mask = 0;
    std::uint32_t anchor = 0;
    std::uint32_t size = 0;
    std::uint32_t span = 0;
    KeywordSet excluded = 0;
    const char* text = nullptr;
};

// True when keywords `a` and `b`, with their anchors at one place, differ in a byte both cover.
constexpr bool exclusive(const Keyword& a, const Keyword& b) {
    for (std::size_t i = 0; i < a.text.size(); ++i) {
        const std::size_t j = i + b.anchor;  // the same byte's place in `b`
        if (j < a.anchor || j - a.anchor >= b.text.size()) continue;
        if (a.text[i] != b.text[j - a.anchor]) return true;
    }
    return false;
}

constexpr std::array<KeywordTest, k_keywords.size()> keyword_tests() {
    std::array<KeywordTest, k_keywords.size()> tests{};
    for (std::size_t k = 0; k < k_keywords.size(); ++k) {
        const Keyword& keyword = k_keywords[k];
        KeywordTest& test = tests[k];
        test.text = keyword.text.data();
        test.anchor = static_cast<std::uint32_t>(keyword.anchor);
        test.size = static_cast<std::uint32_t>(keyword.text.size());
        test.span = std::max<std::uint32_t>(test.size, k_head_bytes);
        for (std::size_t b = 0; b < k_head_bytes && b < test.size; ++b) {
            test.head[b] = keyword.text[b];
            test.head_mask |= std::uint32_t{1} << b;
        }
        const std::uint32_t pair =
            byte_pair(keyword.text[keyword.anchor], keyword.text[keyword.anchor + 1]);
        for (std::size_t other = 0; other < k_keywords.size(); ++other) {
            const Keyword& o = k_keywords[other];
            if (byte_pair(o.text[o.anchor], o.text[o.anchor + 1]) == pair &&
                exclusive(keyword, o)) {
                test.excluded |= KeywordSet{1} << other;
            }
        }
    }
    return tests;
}

constexpr std::array<KeywordTest, k_keywords.size()> k_keyword_tests = keyword_tests();

// True when bytes `from` to `size` (a keyword's, at least eight) of `bytes` and `text` are equal,
// compared by words of eight, the last one ending at `size`.
[[gnu::always_inline]] inline bool words_equal(const char* bytes, const char* text,
                                               std::size_t from, std::size_t size) {
    for (; from < size; from += 8) {
        const std::size_t word = std::min<std::size_t>(from, size - 8);
        std::uint64_t here = 0;
        std::uint64_t wanted = 0;
        std::memcpy(&here, bytes + word, 8);
        std::memcpy(&wanted, text + word, 8);
        if (here != wanted) return false;
    }
    return true;
}

// True when keyword `k` is in the line with its anchor at `at`.
inline bool keyword_at(std::string_view line, std::size_t at, std::size_t k) {
    const KeywordTest& test = k_keyword_tests[k];
    if (at < test.anchor) return false;
    const std::size_t start = at - test.anchor;
    const char* bytes = line.data() + start;
    const char* text = test.text;
    if (start + test.span > line.size()) {
        // Near the line's end by words, the last one ending at the keyword's end (byte by byte
        // for a keyword shorter than a word); loops rather than a call keep the scan a leaf.
        if (start + test.size > line.size()) return false;
        if (test.size < 8) {
            for (std::size_t b = 0; b < test.size; ++b) {
                if (bytes[b] != text[b]) return false;
            }
            return true;
        }
        return words_equal(bytes, text, 0, test.size);
    }
#ifdef __SSE2__
    const auto* head = reinterpret_cast<const __m128i*>(test.head.data());
    const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), head[0])));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16)), head[1])));
    if (((low | high << 16) & test.head_mask) != test.head_mask) return false;
#else
    if (std::memcmp(bytes, text, std::min<std::size_t>(test.size, k_head_bytes)) != 0) {
        return false;
    }
#endif
    // The rest: one word for all but the longest keywords.
    return words_equal(bytes, text, k_head_bytes, test.size);
}

// Tests the keywords anchored at `at` (a position with at least one byte after it) by its pair
// and adds those found; a keyword already found is not tested again.
inline KeywordSet match_keywords_at(std::string_view line, std::size_t at, KeywordSet found) {
    static_assert(std::endian::native == std::endian::little, "pairs are little-endian");
    std::uint16_t bytes = 0;
    std::memcpy(&bytes, line.data() + at, 2);
    const std::uint32_t pair = bytes;  // as `byte_pair` makes it
    const PairSlot& slot = k_pair_slots[k_anchor_hash.slot(pair)];
    if (slot.pair != pair) return found;
    for (KeywordSet left = slot.keywords & ~found; left != 0; left &= left - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(left));
        if (keyword_at(line, at, k)) {
            found |= KeywordSet{1} << k;
            left &= ~k_keyword_tests[k].excluded;
        }
    }
    return found;
}

// Tests the candidates of a block of positions from `at`, one bit each.
KeywordSet match_candidates(std::string_view line, std::size_t at, std::uint32_t mask,
                            KeywordSet found) {
    for (; mask != 0; mask &= mask - 1) {
        found = match_keywords_at(line, at + static_cast<std::size_t>(std::countr_zero(mask)),
                                  found);
    }
    return found;
}

constexpr std::size_t k_flags = sizeof(LineKeys);

// The place in `LineKeys` of the flag a keyword sets, or none when a keyword sets no single flag.
constexpr std::optional<std::size_t> flag_of(const Keyword& keyword) {
    LineKeys keys;
    keys.*keyword.flag = true;
    const auto bytes = std::bit_cast<std::array<unsigned char, k_flags>>(keys);
    std::optional<std::size_t> flag;
    for (std::size_t b = 0; b < bytes.size(); ++b) {
        if (bytes[b] == 0) continue;
        if (bytes[b] != 1 || flag) return std::nullopt;
        flag = b;
    }
    return flag;
}

// The first keywords' places in `k_keywords` are their flags' places in `LineKeys`, so those
// flags are the bits of a found set spread one to a byte.
constexpr bool flags_in_keyword_order() {
    for (std::size_t k = 0; k < k_keywords.size(); ++k) {
        const std::optional<std::size_t> flag = flag_of(k_keywords[k]);
        if (!flag || (k < k_flags && *flag != k)) return false;
    }
    return k_keywords.size() >= k_flags && k_keywords.size() <= 32;
}
static_assert(flags_in_keyword_order());

// The keywords past the flags, as the bit of the flag each sets.
struct SharedFlag {
    KeywordSet keywords = 0;
    KeywordSet flag = 0;
};

constexpr std::array<SharedFlag, k_flags> shared_by_flag() {
    std::array<SharedFlag, k_flags> shared{};
    for (std::size_t k = k_flags; k < k_keywords.size(); ++k) {
        const std::size_t flag = *flag_of(k_keywords[k]);
        shared[flag].keywords |= KeywordSet{1} << k;
        shared[flag].flag = KeywordSet{1} << flag;
    }
    return shared;
}

constexpr std::size_t k_shared_count =
    static_cast<std::size_t>(std::ranges::count_if(shared_by_flag(), [](const SharedFlag& shared) {
        return shared.keywords != 0;
    }));

// Only the flags that keywords share, so the fold tests nothing else.
constexpr std::array<SharedFlag, k_shared_count> shared_flags() {
    std::array<SharedFlag, k_shared_count> shared{};
    std::size_t count = 0;
    for (const SharedFlag& flag : shared_by_flag()) {
        if (flag.keywords != 0) shared[count++] = flag;
    }
    return shared;
}

constexpr std::array<SharedFlag, k_shared_count> k_shared_flags = shared_flags();

// The flags of a found set: the keywords past the flags set the flag they share.
constexpr KeywordSet flags_found(KeywordSet found) {
    KeywordSet flags = found & ((KeywordSet{1} << k_flags) - 1);
    for (const SharedFlag& shared : k_shared_flags) {
        if ((found & shared.keywords) != 0) flags |= shared.flag;
    }
    return flags;
}

// Eight bits spread to eight bytes of 0 or 1, the first bit in the first byte.
constexpr std::array<std::uint64_t, 256> spread_bits() {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t bits = 0; bits < table.size(); ++bits) {
        for (std::size_t b = 0; b < 8; ++b) {
            table[bits] |= std::uint64_t{(bits >> b) & 1} << (8 * b);
        }
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> k_spread_bits = spread_bits();

LineKeys keys_of(KeywordSet keywords) {
    const KeywordSet found = flags_found(keywords);
    static_assert(std::endian::native == std::endian::little, "bytes are spread little-endian");
    static_assert(sizeof(LineKeys) > 16 && sizeof(LineKeys) <= 24);
    // Written straight into the result, a word at a time: a result copied from words stored
    // elsewhere would be read back across them, which stalls the processor.
    LineKeys keys;
    auto* const out = reinterpret_cast<unsigned char*>(&keys);
    const std::uint64_t first = k_spread_bits[found & 0xffu];
    const std::uint64_t second = k_spread_bits[(found >> 8) & 0xffu];
    const std::uint64_t third = k_spread_bits[(found >> 16) & 0xffu];
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 8);
    std::memcpy(out + 16, &third, sizeof keys - 16);
    return keys;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVO_LOG_WIDE_SCAN 1
// Each anchor pair's bucket, a bit of the bytes the nibble tables below give. Pairs share a
// bucket where the mixed pairs it also lets through ("hM", "eG", "ks", "rC", "tU", "rO", ...)
// are rare in log lines; the verification refuses those.
constexpr std::array<std::size_t, k_anchors.size()> k_anchor_bucket = {
    2, 6, 2, 7, 1, 3, 1, 3, 6, 5, 4, 0, 5, 0, 1, 3, 0, 4};

// The vectors of the wide scan, each 32 bytes: for each byte of a pair, by low and by high
// nibble, the buckets of the pairs whose byte holds it (the same 16 bytes twice), and the nibble
// mask. A byte past ASCII looks up no bucket by its low nibble (the shuffle gives zero), as no
// anchor holds one.
struct alignas(32) WideVectors {
    using Bytes = std::array<std::uint8_t, 32>;
    Bytes first_low{};
    Bytes first_high{};
    Bytes second_low{};
    Bytes second_high{};
    Bytes nibble{};
};

constexpr WideVectors wide_vectors() {
    WideVectors v;
    for (std::size_t a = 0; a < k_anchors.size(); ++a) {
        const auto bit = static_cast<std::uint8_t>(1u << k_anchor_bucket[a]);
        const auto first = static_cast<unsigned char>(k_anchors[a][0]);
        const auto second = static_cast<unsigned char>(k_anchors[a][1]);
        for (std::size_t half = 0; half < 32; half += 16) {
            v.first_low[half + (first & 0x0f)] |= bit;
            v.first_high[half + (first >> 4)] |= bit;
            v.second_low[half + (second & 0x0f)] |= bit;
            v.second_high[half + (second >> 4)] |= bit;
        }
    }
    for (std::size_t i = 0; i < 32; ++i) v.nibble[i] = 0x0f;
    return v;
}

constexpr WideVectors k_wide_vectors = wide_vectors();

// The vectors in registers.
struct WideTables {
    __m256i first_low;
    __m256i first_high;
    __m256i second_low;
    __m256i second_high;
    __m256i nibble;
};

__attribute__((target("avx2"), always_inline)) inline WideTables wide_tables() {
#define TAVO_LOG_VECTOR(bytes) (*reinterpret_cast<const __m256i*>(k_wide_vectors.bytes.data()))
    WideTables t{TAVO_LOG_VECTOR(first_low), TAVO_LOG_VECTOR(first_high),
                 TAVO_LOG_VECTOR(second_low), TAVO_LOG_VECTOR(second_high),
                 TAVO_LOG_VECTOR(nibble)};
#undef TAVO_LOG_VECTOR
    return t;
}

// The candidates among 32 positions from `at`, one bit each: a position is one when the buckets
// of its byte and of the next one share a bit. Most blocks hold none, told by one test.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t wide_candidates(
    const WideTables& t, const char* at) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i here_buckets = _mm256_and_si256(
        _mm256_shuffle_epi8(t.first_low, here),
        _mm256_shuffle_epi8(t.first_high, _mm256_and_si256(_mm256_srli_epi16(here, 4), t.nibble)));
    const __m256i next_buckets = _mm256_and_si256(
        _mm256_shuffle_epi8(t.second_low, next),
        _mm256_shuffle_epi8(t.second_high,
                            _mm256_and_si256(_mm256_srli_epi16(next, 4), t.nibble)));
    if (_mm256_testz_si256(here_buckets, next_buckets)) return 0;
    const __m256i shared = _mm256_and_si256(here_buckets, next_buckets);
    return ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(shared, _mm256_setzero_si256())));
}

// The same for 16 positions from `at`.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t narrow_candidates(
    const WideTables& t, const char* at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i nibble = _mm256_castsi256_si128(t.nibble);
    const __m128i here_buckets = _mm_and_si128(
        _mm_shuffle_epi8(_mm256_castsi256_si128(t.first_low), here),
        _mm_shuffle_epi8(_mm256_castsi256_si128(t.first_high),
                         _mm_and_si128(_mm_srli_epi16(here, 4), nibble)));
    const __m128i next_buckets = _mm_and_si128(
        _mm_shuffle_epi8(_mm256_castsi256_si128(t.second_low), next),
        _mm_shuffle_epi8(_mm256_castsi256_si128(t.second_high),
                         _mm_and_si128(_mm_srli_epi16(next, 4), nibble)));
    const __m128i shared = _mm_and_si128(here_buckets, next_buckets);
    return ~static_cast<std::uint32_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(shared, _mm_setzero_si128()))) &
           0xffffu;
}

// The scan on processors with AVX2, for lines of at least 17 bytes: 32 positions a step (two
// steps of 16 for a line of at most 32 bytes), each candidate verified where it is met, so a
// line without one costs only the vector steps.
__attribute__((target("avx2"))) KeywordSet scan_wide(std::string_view line) {
    const WideTables t = wide_tables();
    const char* data = line.data();
    const std::size_t size = line.size();
    KeywordSet found = 0;
    if (size < 33) {
        const std::size_t at = size - 17;
        if (const std::uint32_t mask = narrow_candidates(t, data); mask != 0) {
            found = match_candidates(line, 0, mask, found);
        }
        if (at == 0) return found;
        const std::uint32_t mask =
            narrow_candidates(t, data + at) & (~std::uint32_t{0} << (16 - at));
        if (mask != 0) found = match_candidates(line, at, mask, found);
        return found;
    }
    // A step reads the byte after its 32 positions too, so the steps from the start stop at
    // `steps_end`, the first multiple of 32 where a whole step no longer fits. The positions
    // left are met first, as part of one step ending at the line's end.
    const std::size_t steps_end = (size - 33) / 32 * 32 + 32;
    if (steps_end + 1 < size) {
        const std::size_t from = size - 33;
        const std::uint32_t mask =
            wide_candidates(t, data + from) & (~std::uint32_t{0} << (steps_end - from));
        if (mask != 0) found = match_candidates(line, from, mask, found);
    }
    // Verification makes no call, so the tables stay in registers through the loop.
    const char* const last = data + steps_end;
    for (const char* at = data; at < last; at += 32) {
        if (const std::uint32_t mask = wide_candidates(t, at); mask != 0) [[unlikely]] {
            found = match_candidates(line, static_cast<std::size_t>(at - data), mask, found);
        }
    }
    return found;
}

// Settled once at start-up, so a scan tests a plain flag.
const bool k_has_wide_scan = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

namespace {

// The scan without AVX2, and for lines shorter than 17 bytes; out of line, as most lines take
// the wide scan.
__attribute__((noinline)) KeywordSet scan_narrow(std::string_view line) {
    if (line.size() < 2) return 0;
    std::size_t i = 0;
    KeywordSet found = 0;
#ifdef __SSE2__
    // 16 positions at a time: a position is a candidate when its byte and the next form an anchor.
    __m128i first[k_anchors.size()];
    __m128i second[k_anchors.size()];
    for (std::size_t a = 0; a < k_anchors.size(); ++a) {
        first[a] = _mm_set1_epi8(k_anchors[a][0]);
        second[a] = _mm_set1_epi8(k_anchors[a][1]);
    }
    const char* data = line.data();
    const auto block = [&](std::size_t at) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        __m128i hits = _mm_setzero_si128();
        for (std::size_t a = 0; a < k_anchors.size(); ++a) {
            hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(here, first[a]),
                                                    _mm_cmpeq_epi8(next, second[a])));
        }
        found = match_candidates(line, at, static_cast<std::uint32_t>(_mm_movemask_epi8(hits)),
                                 found);
    };
    for (; i + 17 <= line.size(); i += 16) block(i);
    // The rest as one block ending at the line's end; positions met twice set nothing new.
    if (i + 1 < line.size() && line.size() >= 17) {
        block(line.size() - 17);
        return found;
    }
#endif
    for (; i + 1 < line.size(); ++i) found = match_keywords_at(line, i, found);
    return found;
}

}  // namespace

LineKeys scan_line_keys(std::string_view line) {
#ifdef TAVO_LOG_WIDE_SCAN
    if (line.size() >= 17 && k_has_wide_scan) return keys_of(scan_wide(line));
#endif
    return keys_of(scan_narrow(line));
}

bool contains_unicode_escape(std::string_view text) {
    const char* at = text.data();
    const char* end = text.data() + text.size();
    // Escaped quotes are common in log lines; past the first backslash, a line without a
    // backslash-u pair holds no escape.
    const auto* first = static_cast<const char*>(std::memchr(at, '\\', text.size()));
    if (first == nullptr) return false;
    if (!contains(std::string_view(first, static_cast<std::size_t>(end - first)), "\\u")) {
        return false;
    }
    at = first;
    while (at < end) {
        const auto* backslash =
            static_cast<const char*>(std::memchr(at, '\\', static_cast<std::size_t>(end - at)));
        if (backslash == nullptr || backslash + 1 >= end) return false;
        if (backslash[1] == 'u') return true;
        at = backslash + 2;  // the escaped character is never the start of another escape
    }
    return false;
}

namespace line_dom {

bool reference_reading() {
    return t_reference_reader;
}

// Non-negative integers are unsigned and negative ones signed, as the tree reader gives them.
void scalar_to_json(Element element, nlohmann::json& out) {
    switch (element.type()) {
    case simdjson::dom::element_type::INT64: {
        const std::int64_t value = element.get_int64().value_unsafe();
        if (value >= 0) {
            out = static_cast<std::uint64_t>(value);
        } else {
            out = value;
        }
        return;
    }
    case simdjson::dom::element_type::UINT64: out = element.get_uint64().value_unsafe(); return;
    case simdjson::dom::element_type::DOUBLE: out = element.get_double().value_unsafe(); return;
    case simdjson::dom::element_type::STRING:
        out = std::string(element.get_string().value_unsafe());
        return;
    case simdjson::dom::element_type::BOOL: out = element.get_bool().value_unsafe(); return;
    case simdjson::dom::element_type::NULL_VALUE: out = nullptr; return;
    case simdjson::dom::element_type::ARRAY:
    case simdjson::dom::element_type::OBJECT: return;
    }
}

namespace {

using simdjson::dom::element_type;

// One level's parser and the text it last read; texts below level 0 are strings of the level
// above, so the same pointer and length is the same text until a level at or above it reads again.
struct Level {
    simdjson::dom::parser parser;
    const char* text = nullptr;
    std::size_t size = 0;
    bool cached = false;
    Read read = Read::Undecided;
    Element value;
};

std::array<Level, k_levels>& levels() {
    thread_local std::array<Level, k_levels> t_levels;
    return t_levels;
}

// Texts this long are left to the tree readers, so no level's buffers grow past the size the
// shared fast reader gives back.
constexpr std::size_t k_in_place_limit = k_kept_capacity / 2;
// The text length whose buffers a level keeps between lines (about 15 bytes per byte of text).
constexpr std::size_t k_kept_in_place = std::size_t{64} << 10;

// The most members of one object walked in key order here; larger objects are undecided.
constexpr std::size_t k_sorted_members = 24;

struct Member {
    std::string_view key;
    Element value;
};

// The array of a value known to be one.
simdjson::dom::array array_of(Element value) {
    simdjson::dom::array array{};
    if (value.get_array().get(array) != simdjson::SUCCESS) return {};
    return array;
}

simdjson::dom::object object_of(Element value) {
    simdjson::dom::object object{};
    if (value.get_object().get(object) != simdjson::SUCCESS) return {};
    return object;
}

bool is_container(Element value) {
    const element_type type = value.type();
    return type == element_type::OBJECT || type == element_type::ARRAY;
}

// An object, or an array holding an object or array: what a search for a key can enter.
bool may_hold_members(Element value) {
    if (value.type() == element_type::OBJECT) return true;
    if (value.type() != element_type::ARRAY) return false;
    for (const Element element : array_of(value)) {
        if (is_container(element)) return true;
    }
    return false;
}

// The members of an object as the tree holds them: in key order, a repeated key by its last
// value. Returns the count, or none when the object has too many members.
std::optional<std::size_t> sorted_members(simdjson::dom::object object,
                                          std::array<Member, k_sorted_members>& out) {
    std::size_t count = 0;
    for (const simdjson::dom::key_value_pair field : object) {
        if (count == out.size()) return std::nullopt;
        out[count++] = Member{field.key, field.value};
    }
    // Insertion sort, stable and without a buffer: of equal keys the text order stays, and the
    // last of each run is kept.
    for (std::size_t i = 1; i < count; ++i) {
        const Member member = out[i];
        std::size_t j = i;
        for (; j > 0 && member.key < out[j - 1].key; --j) out[j] = out[j - 1];
        out[j] = member;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count && out[i + 1].key == out[i].key) continue;
        out[kept++] = out[i];
    }
    return kept;
}

}  // namespace

Read parse(std::string_view text, std::size_t level, Element& out) {
    if (level >= k_levels || t_reference_reader || text.size() > k_in_place_limit ||
        may_hold_negative_zero_integer(text)) {
        return Read::Undecided;
    }
    auto& all = levels();
    Level& slot = all[level];
    if (level > 0 && slot.cached && slot.text == text.data() && slot.size == text.size()) {
        out = slot.value;
        return slot.read;
    }
    for (std::size_t below = level; below < k_levels; ++below) all[below].cached = false;
    // A level that grew for one long text gives its buffers back on its next short one.
    if (slot.parser.capacity() > k_kept_in_place && text.size() <= k_kept_in_place) {
        slot.parser = simdjson::dom::parser();
    }
    if (slot.parser.max_depth() != k_max_depth &&
        slot.parser.allocate(std::max<std::size_t>(text.size(), 64), k_max_depth) !=
            simdjson::SUCCESS) {
        return Read::Undecided;
    }
    const simdjson::error_code error =
        slot.parser.parse(text.data(), text.size(), true).get(out);
    Read read = Read::Value;
    if (error != simdjson::SUCCESS) {
        read = refused_by_both(error, text) ? Read::Refused : Read::Undecided;
    }
    if (read != Read::Undecided) {
        slot.text = text.data();
        slot.size = text.size();
        slot.cached = true;
        slot.read = read;
        slot.value = out;
    }
    return read;
}

// A plain span reads the same as JSON everywhere, so it is the object `first_object` would read.
PlainValue plain_first_object(std::string_view line) {
    if (t_reference_reader) return nullptr;
    const std::size_t start = line.find('{');
    const std::size_t end = line.rfind('}');
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return nullptr;
    }
    return plain_json::read(line.substr(start, end - start + 1));
}

Read first_object(std::string_view line, Element& out) {
    const std::size_t start = line.find('{');
    const std::size_t end = line.rfind('}');
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return Read::Refused;
    }
    const std::string_view span = line.substr(start, end - start + 1);
    const Read whole = parse(span, 0, out);
    if (whole != Read::Refused) return whole;
    const auto object = first_json_object(span);
    if (!object || object->size() == span.size()) return Read::Refused;
    return parse(*object, 0, out);
}

namespace {

// The first quote or backslash from `at` on, or `end`; sixteen bytes at a time while sixteen are
// left.
const char* quote_or_backslash(const char* at, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
        if (mask != 0) return at + __builtin_ctz(mask);
        at += 16;
    }
#endif
    while (at < end && *at != '"' && *at != '\\') ++at;
    return at;
}

}  // namespace

// The braces and brackets are followed as in any JSON text, so for an object that reads, every
// string met at depth 1 is one of its keys or top-level values, and the walk ends at its close.
// An object that does not read, or a first balanced one that does not, yields nothing.
bool may_have_member(std::string_view line, std::initializer_list<std::string_view> keys) {
    const std::size_t start = line.find('{');
    if (start == std::string_view::npos) return false;
    const char* at = line.data() + start;
    const char* const end = line.data() + line.size();
    std::size_t depth = 0;
    while (at < end) {
        const char c = *at++;
        if (c == '"') {
            const char* const first = at;
            bool escaped = false;
            while ((at = quote_or_backslash(at, end)) < end && *at == '\\') {
                escaped = true;
                at += 2;  // the escaped byte never ends the string
                if (at >= end) return true;
            }
            if (at == end) return true;
            if (depth == 1) {
                if (escaped) return true;
                const std::string_view text(first, static_cast<std::size_t>(at - first));
                for (const std::string_view key : keys) {
                    if (text == key) return true;
                }
            }
            ++at;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return false;
        }
    }
    return true;
}

std::optional<Element> direct_member(Element value, std::string_view key) {
    simdjson::dom::object object{};
    if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<Element> found;
    for (const simdjson::dom::key_value_pair field : object) {
        if (field.key == key) found = field.value;
    }
    return found;
}

std::optional<Element> find_field(Element value, std::string_view key, Reading& reading) {
    if (value.type() == element_type::OBJECT) {
        const simdjson::dom::object object = object_of(value);
        bool nested = false;
        std::optional<Element> direct;
        for (const simdjson::dom::key_value_pair field : object) {
            if (field.key == key) direct = field.value;
            nested = nested || may_hold_members(field.value);
        }
        if (direct || !nested) return direct;
        std::array<Member, k_sorted_members> members;
        const auto count = sorted_members(object, members);
        if (!count) {
            reading.undecided = true;
            return std::nullopt;
        }
        for (std::size_t i = 0; i < *count; ++i) {
            if (!is_container(members[i].value)) continue;
            if (auto hit = find_field(members[i].value, key, reading)) return hit;
            if (reading.undecided) return std::nullopt;
        }
    } else if (value.type() == element_type::ARRAY) {
        for (const Element element : array_of(value)) {
            if (!is_container(element)) continue;
            if (auto hit = find_field(element, key, reading)) return hit;
            if (reading.undecided) return std::nullopt;
        }
    }
    return std::nullopt;
}

Fields::Fields(Element value, std::initializer_list<std::string_view> keys) : m_value(value) {
    std::size_t count = 0;
    for (const std::string_view key : keys) {
        if (count < k_most) m_keys[count++] = key;
    }
    if (value.type() != element_type::OBJECT) return;
    for (const simdjson::dom::key_value_pair field : object_of(value)) {
        // Lengths and first bytes settle most pairs of keys before a full comparison.
        for (std::size_t k = 0; k < count; ++k) {
            const std::string_view key = m_keys[k];
            if (field.key.size() == key.size() && (key.empty() || field.key[0] == key[0]) &&
                field.key == key) {
                m_found[k] = field.value;
            }
        }
        m_nested = m_nested || may_hold_members(field.value);
    }
}

std::optional<Element> Fields::find(std::size_t key, Reading& reading) const {
    if (m_found[key]) return m_found[key];
    if (m_value.type() == element_type::OBJECT && !m_nested) return std::nullopt;
    return find_field(m_value, m_keys[key], reading);
}

std::optional<std::uint64_t> non_negative_integer(std::optional<Element> value) {
    if (!value) return std::nullopt;
    if (value->type() == element_type::UINT64) return value->get_uint64().value_unsafe();
    if (value->type() == element_type::INT64) {
        const std::int64_t number = value->get_int64().value_unsafe();
        if (number >= 0) return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::string_view> string_value(std::optional<Element> value) {
    if (!value || value->type() != element_type::STRING) return std::nullopt;
    return value->get_string().value_unsafe();
}

std::vector<std::uint32_t> parse_ids(Element value) {
    if (const auto number = non_negative_integer(value)) {
        return {static_cast<std::uint32_t>(*number)};
    }
    if (const auto text = string_value(value)) return parse_ids_from_csv(*text);
    std::vector<std::uint32_t> ids;
    if (value.type() != element_type::ARRAY) return ids;
    for (const Element element : array_of(value)) {
        if (const auto number = non_negative_integer(element)) {
            ids.push_back(static_cast<std::uint32_t>(*number));
        } else if (const auto text = string_value(element)) {
            if (const auto id = card_id_from_text(*text)) ids.push_back(*id);
        }
    }
    return ids;
}

namespace {

// A string the id search reads again as JSON: only an object holds keys, and text without a '{'
// or a backslash-u yields none.
bool may_hold_json_object(std::string_view text) {
    return text.find('{') != std::string_view::npos || contains(text, "\\u");
}

// False when the search finds no id in a member, whatever the rest of the object holds.
bool may_yield_draft_id(std::string_view key, Element value) {
    switch (value.type()) {
    case element_type::STRING:
        return is_draft_id_key(key) || may_hold_json_object(value.get_string().value_unsafe());
    case element_type::OBJECT: return true;
    case element_type::ARRAY:
        for (const Element element : array_of(value)) {
            if (may_yield_draft_id({}, element)) return true;
        }
        return false;
    default: return false;
    }
}

bool key_repeated(simdjson::dom::object object, std::string_view key) {
    bool seen = false;
    for (const simdjson::dom::key_value_pair field : object) {
        if (field.key != key) continue;
        if (seen) return true;
        seen = true;
    }
    return false;
}

// A member's own id, else one found in its value.
std::optional<std::string> draft_id_of_member(const Member& member, std::size_t level,
                                              Reading& reading) {
    if (is_draft_id_key(member.key)) {
        if (const auto id = string_value(member.value)) {
            if (!tavo_base::text::trim(*id).empty()) return std::string(*id);
        }
    }
    return draft_id(member.value, level, reading);
}

}  // namespace

std::optional<std::string> draft_id(Element value, std::size_t level, Reading& reading) {
    switch (value.type()) {
    case element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        if (!may_hold_json_object(text)) return std::nullopt;
        Element inner;
        const Read read = parse(text, level + 1, inner);
        if (read == Read::Undecided) reading.undecided = true;
        if (read != Read::Value) return std::nullopt;
        return draft_id(inner, level + 1, reading);
    }
    case element_type::ARRAY:
        for (const Element element : array_of(value)) {
            if (auto found = draft_id(element, level, reading)) return found;
            if (reading.undecided) return std::nullopt;
        }
        return std::nullopt;
    case element_type::OBJECT: {
        const simdjson::dom::object object = object_of(value);
        // Most objects hold one member that can yield an id; when its key is not repeated, the
        // walk in key order meets nothing else that yields one.
        std::optional<Member> only;
        bool several = false;
        for (const simdjson::dom::key_value_pair field : object) {
            if (!may_yield_draft_id(field.key, field.value)) continue;
            several = several || only.has_value();
            only = Member{field.key, field.value};
        }
        if (!only) return std::nullopt;
        if (!several && !key_repeated(object, only->key)) {
            return draft_id_of_member(*only, level, reading);
        }
        std::array<Member, k_sorted_members> members;
        const auto count = sorted_members(object, members);
        if (!count) {
            reading.undecided = true;
            return std::nullopt;
        }
        for (std::size_t i = 0; i < *count; ++i) {
            if (auto found = draft_id_of_member(members[i], level, reading)) return found;
            if (reading.undecided) return std::nullopt;
        }
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

TreeValue member(TreeValue value, std::string_view key) {
    return value == nullptr ? nullptr : tavo_log::direct_member(*value, key);
}

DomValue member(DomValue value, std::string_view key) {
    return value ? direct_member(*value, key) : std::nullopt;
}

std::optional<std::string_view> text(TreeValue value) {
    const std::string* string = tavo_log::string_value(value);
    if (string == nullptr) return std::nullopt;
    return std::string_view(*string);
}

std::optional<std::string_view> text(DomValue value) {
    return string_value(value);
}

std::optional<std::int64_t> integer(TreeValue value) {
    return tavo_log::integer_i64(value);
}

// The fast reader keeps integers past the signed range unsigned, which `integer_i64` refuses.
std::optional<std::int64_t> integer(DomValue value) {
    if (!value || value->type() != element_type::INT64) return std::nullopt;
    return value->get_int64().value_unsafe();
}

std::optional<std::uint64_t> natural(TreeValue value) {
    return tavo_log::non_negative_integer(value);
}

std::optional<std::uint64_t> natural(DomValue value) {
    return non_negative_integer(value);
}

}  // namespace line_dom

}  // namespace tavo_log
