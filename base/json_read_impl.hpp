/*
 * Turns parsed JSON nodes into C++ values, picking the conversion by target type at compile time.
 * Container readers call the reader of their element type, so nested types unfold by recursion
 * until a scalar reader hands the node to a `detail` function. The first failure travels up
 * unchanged through TAVO_TRY. The getters look a field up first and convert it second; they differ
 * in how they treat an absent, null or mistyped field, and a lenient reader softens only the
 * conversion step.
 */
#pragma once
// Template definitions of the JSON value readers and ObjectReader's typed getters. The checks
// themselves live in json.cpp; these only dispatch, so that the header stays cheap to include.

#include <limits>
#include <type_traits>

#include "base/json.hpp"

namespace tavo_base::json {
namespace detail {

// Integers within [0, max]; `expected` names the type ("u32").
Result<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view expected);
// Integers within [min, max].
Result<std::int64_t> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                 std::string_view expected);
// Any number; `as_f32` also refuses values outside the 32-bit range.
Result<double> read_number(const Node& node, bool as_f32);
Result<bool> read_bool(const Node& node);
Result<std::string> read_string(const Node& node);
// Fails with "invalid type" unless the node has the kind.
Result<void> expect_kind(const Node& node, Kind kind, std::string_view expected);

// Chosen by size and sign, not by type name, so `long` and `long long` of eight bytes both report
// "i64".
template <class T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
    }
}

}  // namespace detail

// Records: `static Result<T> read_json(const Node&)`.
template <class T>
struct ValueReader {
    // A type without a specialization lands here, so it must supply `read_json` or the program
    // does not compile.
    static Result<T> read(const Node& node) { return T::read_json(node); }
};

template <>
struct ValueReader<bool> {
    static Result<bool> read(const Node& node) { return detail::read_bool(node); }
};

// `bool` stays out because JSON keeps it apart from numbers: `true` read as i64 is an error, not
// 1.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct ValueReader<T> {
    static Result<T> read(const Node& node) {
        if constexpr (std::is_unsigned_v<T>) {
            const auto value = TAVO_TRY(detail::read_unsigned(
                node, std::numeric_limits<T>::max(), detail::integer_name<T>()));
            // The cast cannot lose bits, since the bound was checked first: 256 for a u8 has
            // already failed.
            return static_cast<T>(value);
        } else {
            const auto value = TAVO_TRY(detail::read_signed(node, std::numeric_limits<T>::min(),
                                                            std::numeric_limits<T>::max(),
                                                            detail::integer_name<T>()));
            return static_cast<T>(value);
        }
    }
};

template <>
struct ValueReader<double> {
    static Result<double> read(const Node& node) { return detail::read_number(node, false); }
};

template <>
struct ValueReader<float> {
    static Result<float> read(const Node& node) {
        // The 32-bit range check must precede the cast, because converting a double outside the
        // range of float is undefined behaviour.
        const double value = TAVO_TRY(detail::read_number(node, true));
        return static_cast<float>(value);
    }
};

template <>
struct ValueReader<std::string> {
    static Result<std::string> read(const Node& node) { return detail::read_string(node); }
};

template <class T>
struct ValueReader<std::vector<T>> {
    static Result<std::vector<T>> read(const Node& node) {
        TAVO_TRY(detail::expect_kind(node, Kind::Array, "a sequence"));
        std::vector<T> out;
        out.reserve(node.items.size());
        for (const Node& item : node.items) {
            // One bad element fails the whole vector, with the element's own position in the
            // message.
            out.push_back(TAVO_TRY(ValueReader<T>::read(item)));
        }
        return out;
    }
};

template <class T>
struct ValueReader<std::optional<T>> {
    static Result<std::optional<T>> read(const Node& node) {
        // Null is tested before the inner reader runs, which would refuse it for a type such as
        // u32.
        if (node.kind == Kind::Null) return std::optional<T>();
        return std::optional<T>(TAVO_TRY(ValueReader<T>::read(node)));
    }
};

template <class T>
struct ValueReader<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const Node& node) {
        TAVO_TRY(detail::expect_kind(node, Kind::Object, "a map"));
        std::map<std::string, T> out;
        for (const Node::Member& member : node.members) {
            auto value = TAVO_TRY(ValueReader<T>::read(member.value));
            // `emplace` never overwrites, so the second `a` in {"a":1,"b":2,"a":3} fails here. Its
            // value is converted first, so a mistyped repeat reports the type error instead.
            if (!out.emplace(member.key, std::move(value)).second) {
                return fail(duplicate_field(member));
            }
        }
        return out;
    }
};

// A JSON value read whole, whatever it holds.
template <>
struct ValueReader<nlohmann::json> {
    static Result<nlohmann::json> read(const Node& node) { return to_value(node); }
};

template <class T>
Result<T> ObjectReader::get(std::string_view field) const {
    // A lookup error, such as a repeated field, is returned even by a lenient reader.
    const Node* value = TAVO_TRY(lookup(field));
    if (value == nullptr) return missing(field);
    if (!lenient()) return read<T>(*value);
    auto result = read<T>(*value);
    // The type error is dropped in favour of "missing field".
    if (!result) return missing(field);
    return result;
}

template <class T>
Result<std::optional<T>> ObjectReader::get_optional(std::string_view field) const {
    const Node* value = TAVO_TRY(lookup(field));
    // Null counts as absent here, in strict mode too; `get_or` makes no such exception.
    if (value == nullptr || value->kind == Kind::Null) return std::optional<T>();
    auto result = read<T>(*value);
    if (!result) {
        if (lenient()) return std::optional<T>();
        return std::unexpected<std::string>(std::move(result.error()));
    }
    return std::optional<T>(std::move(*result));
}

template <class T>
Result<T> ObjectReader::get_or(std::string_view field, T fallback) const {
    const Node* value = TAVO_TRY(lookup(field));
    // Only absence gives the fallback in strict mode; null goes on to the reader of T.
    if (value == nullptr) return fallback;
    auto result = read<T>(*value);
    if (!result && lenient()) return fallback;
    return result;
}

}  // namespace tavo_base::json
