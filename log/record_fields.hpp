#pragma once
// Field readers for the records the log library stores in replay files: unknown members are
// skipped, while a known member of the wrong type fails. The reader is opened leniently and
// every field is then read strictly from its raw node.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_log::record_fields {

inline tavo_base::Result<tavo_base::json::ObjectReader> open_record(
    const tavo_base::json::Node& node, std::string_view name,
    std::vector<std::string_view> fields) {
    return tavo_base::json::ObjectReader::open(node, name, std::move(fields),
                                               tavo_base::json::Strictness::Lenient);
}

// A stored record: an object whose unknown keys are skipped, or an array of its values in
// declared order that may stop early but may not run past the fields.
inline tavo_base::Result<tavo_base::json::ObjectReader> open_record_or_values(
    const tavo_base::json::Node& node, std::string_view name,
    std::vector<std::string_view> fields) {
    using tavo_base::json::AllowArrayForm;
    using tavo_base::json::Strictness;
    const Strictness strictness =
        node.kind == tavo_base::json::Kind::Array ? Strictness::Strict : Strictness::Lenient;
    return tavo_base::json::ObjectReader::open(node, name, std::move(fields), strictness,
                                               AllowArrayForm::Yes);
}

inline std::unexpected<std::string> missing(const tavo_base::json::ObjectReader& reader,
                                            std::string_view field) {
    return tavo_base::fail("missing field `" + std::string(field) + "`" +
                           tavo_base::json::at(reader.node().pos));
}

template <class T>
tavo_base::Result<T> required(const tavo_base::json::ObjectReader& reader, std::string_view field) {
    const tavo_base::json::Node* value = reader.raw(field);
    if (value == nullptr) return missing(reader, field);
    return tavo_base::json::read<T>(*value);
}

// Missing or null: absent.
template <class T>
tavo_base::Result<std::optional<T>> optional(const tavo_base::json::ObjectReader& reader,
                                             std::string_view field) {
    const tavo_base::json::Node* value = reader.raw(field);
    if (value == nullptr) return std::optional<T>();
    return tavo_base::json::read<std::optional<T>>(*value);
}

// Missing: the type's default value.
template <class T>
tavo_base::Result<T> or_default(const tavo_base::json::ObjectReader& reader,
                                std::string_view field) {
    const tavo_base::json::Node* value = reader.raw(field);
    if (value == nullptr) return T{};
    return tavo_base::json::read<T>(*value);
}

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace tavo_log::record_fields
