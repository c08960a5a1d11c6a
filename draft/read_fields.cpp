/*
 * Checks the outer shape of a JSON record before its fields are read, and words the errors with
 * the position of the node. The kind check belongs first, since the length check only counts
 * elements.
 */
#include "draft/read_fields.hpp"

#include <fmt/format.h>

namespace tavo_draft::detail {
namespace json = tavo_base::json;

tavo_base::Result<void> expect_record(const json::Node& node, std::string_view type_name,
                                      bool array_form) {
    if (node.kind == json::Kind::Object || (array_form && node.kind == json::Kind::Array)) {
        return {};
    }
    return tavo_base::fail(fmt::format("invalid type: {}, expected struct {}{}",
                                       json::describe_unexpected(node), type_name,
                                       json::at(node.pos)));
}

tavo_base::Result<void> check_positional_length(const json::Node& node, std::string_view type_name,
                                                std::size_t required, std::size_t fields) {
    const std::size_t n = node.items.size();
    // The message names the full number of fields, not the minimum: an empty array for a record of
    // four fields reports length 0 and expects 4 elements, even if fewer would do.
    if (n < required) {
        return tavo_base::fail(
            fmt::format("invalid length {}, expected struct {} with {} elements{}", n, type_name,
                        fields, json::at(node.pos)));
    }
    if (n > fields) {
        return tavo_base::fail(fmt::format("invalid length {}, expected fewer elements in array{}",
                                           n, json::at(node.pos)));
    }
    return {};
}

}  // namespace tavo_draft::detail
