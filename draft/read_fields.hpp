#pragma once
// Helpers for record readers that report type errors in field order before missing fields,
// as a streaming reader does (a missing field is only known once the object has ended).

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_draft::detail {

// The readers open records leniently (unknown keys skipped) and take each field through these,
// which keep the value types strict.

// A required field's value when present (a wrong type, null included, is an error); nullopt when
// absent.
template <class T>
tavo_base::Result<std::optional<T>> present(const tavo_base::json::ObjectReader& in,
                                            std::string_view field) {
    const tavo_base::json::Node* node = in.raw(field);
    if (node == nullptr) return std::optional<T>{};
    auto value = tavo_base::json::read<T>(*node);
    if (!value) return tavo_base::fail(value.error());
    return std::optional<T>(std::move(*value));
}

// The value found by `present`, or the "missing field" error.
template <class T>
tavo_base::Result<T> required(const tavo_base::json::ObjectReader& in, std::string_view field,
                              std::optional<T>& value) {
    if (value) return std::move(*value);
    return tavo_base::fail("missing field `" + std::string(field) + "`" +
                           tavo_base::json::at(in.node().pos));
}

// Absent or null: nullopt.
template <class T>
tavo_base::Result<std::optional<T>> optional_field(const tavo_base::json::ObjectReader& in,
                                                   std::string_view field) {
    const tavo_base::json::Node* node = in.raw(field);
    if (node == nullptr || node->kind == tavo_base::json::Kind::Null) return std::optional<T>{};
    return present<T>(in, field);
}

// Absent (not null): the fallback.
template <class T>
tavo_base::Result<T> field_or(const tavo_base::json::ObjectReader& in, std::string_view field,
                              T fallback) {
    const tavo_base::json::Node* node = in.raw(field);
    if (node == nullptr) return fallback;
    return tavo_base::json::read<T>(*node);
}

}  // namespace tavo_draft::detail

namespace tavo_draft::detail {

// The kind check of a record: an object, or (when `array_form`) an array; otherwise the
// reader's type error naming "struct <type_name>".
tavo_base::Result<void> expect_record(const tavo_base::json::Node& node, std::string_view type_name,
                                      bool array_form);

// Positional form: at least `required` and at most `fields` elements.
tavo_base::Result<void> check_positional_length(const tavo_base::json::Node& node,
                                                std::string_view type_name, std::size_t required,
                                                std::size_t fields);

}  // namespace tavo_draft::detail
