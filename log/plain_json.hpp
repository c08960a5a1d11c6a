#pragma once
// A one-pass reader of plainly written JSON (ASCII strings without escapes, integers of at most 18
// digits, nesting up to 64) into a flat list of nodes, for the lean field readers of
// log/line_dom.hpp. Such text reads the same in every JSON reader; anything else is left to the
// general readers. Only log/ sees this header.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavo_log::plain_json {

enum class Type : std::uint8_t { Object, Array, String, Integer, Literal };

// A value and, for an object or array, the values inside it, which follow it in the list: an
// object's members as a key (a string) then its value, in text order.
struct Node {
    Type type;
    std::uint32_t size;  // the nodes of this value, itself included
    const char* text;    // a string's first byte, or a literal's
    union {
        std::size_t length;  // a string's or a literal's bytes
        std::int64_t number;
    };
};

// The value that `text` holds, white space around it, or null when the text is not plainly
// written (it may still be JSON). The nodes stay valid until the next read on this thread.
const Node* read(std::string_view text);

// The value after `node` and all that it holds.
inline const Node* next(const Node* node) {
    return node + node->size;
}

// A string's text, or a literal's word.
inline std::string_view string_of(const Node* node) {
    return {node->text, node->length};
}

}  // namespace tavo_log::plain_json
