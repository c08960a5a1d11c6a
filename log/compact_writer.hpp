#pragma once
// Streams compact JSON text (no white space, members in the order written) into a byte sink
// piece by piece, without building the text. The records of replay frames write themselves
// through it, so a frame can be measured against a byte budget without allocating.

#include <array>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.hpp"
#include "log/byte_budget.hpp"

namespace tavo_log::compact {

inline constexpr const char* k_too_deep = "JSON nesting is deeper than 128 levels";

class Writer {
  public:
    static constexpr std::size_t k_max_depth = 128;

    explicit Writer(tavo_base::json::Sink& sink) : m_sink(sink) {}
    // The same for a byte budget, offered each piece without a virtual call (a frame is
    // measured piece by piece on every state message).
    explicit Writer(replay::ByteBudget& budget) : m_sink(budget), m_budget(&budget) {}

    // False once the sink refused a piece; nothing more is offered after that.
    bool ok() const { return m_ok; }
    // The value nested deeper than `k_max_depth`; the writer stopped there.
    bool too_deep() const { return m_too_deep; }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The member name of the next value (a comma first unless it is the first member).
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(std::uint64_t number);
    void value(std::int64_t number);
    void value(std::uint32_t number) { value(static_cast<std::uint64_t>(number)); }
    void value(std::uint8_t number) { value(static_cast<std::uint64_t>(number)); }
    void null();
    // A number already written as JSON text.
    void number_text(std::string_view digits);
    template <class T>
    void value(const std::optional<T>& optional) {
        if (optional) {
            value(*optional);
        } else {
            null();
        }
    }

  private:
    void put(std::string_view bytes);
    void separate();  // the comma before an array element
    void open(char bracket);

    tavo_base::json::Sink& m_sink;
    replay::ByteBudget* m_budget = nullptr;  // the sink, when it is a budget
    bool m_ok = true;
    // Per open object or array: whether nothing was written in it yet. Records nest a few
    // levels deep; a value nested deeper than the JSON reader accepts stops the writer.
    std::array<bool, k_max_depth> m_first{};
    std::size_t m_depth = 0;
    bool m_after_key = false;
    bool m_too_deep = false;
};

// Appends everything offered to a string.
class AppendSink : public tavo_base::json::Sink {
  public:
    explicit AppendSink(std::string& out) : m_out(out) {}
    bool write(std::string_view bytes) override {
        m_out.append(bytes);
        return true;
    }

  private:
    std::string& m_out;
};

// Streams an in-memory JSON value in its own member order.
void write_value(const nlohmann::ordered_json& value, Writer& out);

// Records that stream their own compact text.
template <class Record>
concept StreamsCompact = requires(const Record& record, Writer& out) {
    record.write_compact(out);
};

// Compact text of a record: its own streaming writer, or its ordered JSON value streamed.
template <class Record>
void write_record(const Record& record, Writer& out) {
    if constexpr (StreamsCompact<Record>) {
        record.write_compact(out);
    } else {
        write_value(record.to_ordered_json(), out);
    }
}

// ---- Records described once by their fields ----
//
// A record lists its members in declared order with
//     template <class Visit> void visit_fields(Visit&& visit) const { visit("a", a); ... }
// and gets its compact text and its ordered JSON value from that one list. Member values may be
// texts, booleans, integers, optionals (null when absent), vectors, maps keyed by card id
// (members named by the id in decimal) and nested records.

template <class T>
concept FieldRecord = requires(const T& record) {
    record.visit_fields([](std::string_view, const auto&) {});
};

template <class T>
void write_field_value(Writer& out, const T& value);

template <class T>
void write_field_value(Writer& out, const std::optional<T>& value) {
    if (value) {
        write_field_value(out, *value);
    } else {
        out.null();
    }
}

template <class T>
void write_field_value(Writer& out, const std::vector<T>& list) {
    out.begin_array();
    for (const T& element : list) write_field_value(out, element);
    out.end_array();
}

// Maps keyed by card id, iterated in id order (std::map and the flat card counts).
template <class M>
concept IdMap =
    std::same_as<typename M::key_type, std::uint32_t> && requires { typename M::mapped_type; };

template <IdMap M>
void write_field_value(Writer& out, const M& map) {
    out.begin_object();
    for (const auto& [id, value] : map) {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
        out.key(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        write_field_value(out, value);
    }
    out.end_object();
}

template <class T>
void write_field_value(Writer& out, const T& value) {
    if constexpr (FieldRecord<T>) {
        out.begin_object();
        value.visit_fields([&out](std::string_view name, const auto& member) {
            out.key(name);
            write_field_value(out, member);
        });
        out.end_object();
    } else if constexpr (StreamsCompact<T>) {
        value.write_compact(out);
    } else {
        out.value(value);
    }
}

// ---- The byte count of that compact text, found without writing it ----
//
// `field_length(value)` is the size of the text `write_field_value` gives, piece for piece; a
// record that streams itself is counted by its own `compact_length`, or else by streaming it
// into an unlimited budget.

// Bytes of the quoted, escaped text.
std::uint64_t text_length(std::string_view text);

// Decimal digits of `number`: the bit width gives the count or one more, which one power of ten
// decides.
inline std::uint64_t digit_count(std::uint64_t number) {
    static constexpr std::array<std::uint64_t, 20> k_powers = [] {
        std::array<std::uint64_t, 20> powers{};
        std::uint64_t power = 1;
        for (std::uint64_t& entry : powers) {
            entry = power;
            power *= 10;
        }
        return powers;
    }();
    // 1233 / 4096 is just above log10(2): `guess` is the digit count or one less. Zero counts
    // as one, which has one digit.
    const std::uint64_t odd = number | 1;
    const auto guess = static_cast<std::size_t>((std::bit_width(odd) * 1233) >> 12);
    return guess + (odd >= k_powers[guess] ? 1 : 0);
}

template <class T>
std::uint64_t field_length(const T& value);

template <class T>
std::uint64_t field_length(const std::optional<T>& value) {
    return value ? field_length(*value) : 4;  // null
}

// Brackets and the commas between elements.
inline std::uint64_t bracket_length(std::size_t elements) {
    return 2 + (elements == 0 ? 0 : elements - 1);
}

// One object member: the quoted name, its colon and a value of `value_length` bytes.
inline std::uint64_t member_length(std::string_view name, std::uint64_t value_length) {
    return name.size() + 3 + value_length;
}

// Records that count their own compact text (those that stream it in their own shape).
template <class Record>
concept CountsCompact = requires(const Record& record) {
    { record.compact_length() } -> std::same_as<std::uint64_t>;
};

template <class T>
std::uint64_t field_length(const std::vector<T>& list) {
    std::uint64_t length = bracket_length(list.size());
    for (const T& element : list) length += field_length(element);
    return length;
}

template <IdMap M>
std::uint64_t field_length(const M& map) {
    std::uint64_t length = bracket_length(map.size());
    for (const auto& [id, value] : map) length += digit_count(id) + 3 + field_length(value);
    return length;
}

// The size of a record's text whose members' values measure `value_length(member)` bytes; a
// caller that knows the size of a member already gives it without counting it again.
template <FieldRecord Record, class Measure>
std::uint64_t record_length(const Record& record, Measure&& value_length) {
    std::uint64_t length = 0;
    std::size_t members = 0;
    record.visit_fields([&](std::string_view name, const auto& member) {
        length += member_length(name, value_length(member));
        ++members;
    });
    return length + bracket_length(members);
}

template <class T>
std::uint64_t field_length(const T& value) {
    if constexpr (FieldRecord<T>) {
        return record_length(value, [](const auto& member) { return field_length(member); });
    } else if constexpr (CountsCompact<T>) {
        return value.compact_length();
    } else if constexpr (StreamsCompact<T>) {
        replay::ByteBudget budget(UINT64_MAX);
        Writer writer(budget);
        value.write_compact(writer);
        return budget.written();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? 4 : 5;
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return digit_count(value);
    } else if constexpr (std::is_integral_v<T>) {
        return value < 0 ? 1 + digit_count(0 - static_cast<std::uint64_t>(value))
                         : digit_count(static_cast<std::uint64_t>(value));
    } else {
        return text_length(std::string_view(value));
    }
}

template <class T>
nlohmann::ordered_json field_json(const T& value);

template <class T>
nlohmann::ordered_json field_json(const std::optional<T>& value) {
    return value ? field_json(*value) : nlohmann::ordered_json(nullptr);
}

template <class T>
nlohmann::ordered_json field_json(const std::vector<T>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const T& element : list) out.push_back(field_json(element));
    return out;
}

template <IdMap M>
nlohmann::ordered_json field_json(const M& map) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [id, value] : map) out[std::to_string(id)] = field_json(value);
    return out;
}

template <class T>
nlohmann::ordered_json field_json(const T& value) {
    if constexpr (FieldRecord<T>) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        value.visit_fields([&out](std::string_view name, const auto& member) {
            out[std::string(name)] = field_json(member);
        });
        return out;
    } else if constexpr (requires { value.to_ordered_json(); }) {
        return value.to_ordered_json();
    } else {
        return nlohmann::ordered_json(value);
    }
}

}  // namespace tavo_log::compact
