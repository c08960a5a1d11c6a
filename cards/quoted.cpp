/*
 * Builds a double-quoted copy of a text in one pass over its bytes, escaping quotes, backslashes
 * and control characters. Other bytes, including those of longer UTF-8 sequences, are copied
 * unchanged.
 */
#include "cards/quoted.hpp"

#include <fmt/format.h>

namespace tavo_cards {

std::string quote(std::string_view text) {
    std::string result = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // Zero stands for the end of the text, so a final 0xC2 byte matches no pair and is copied.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        switch (c) {
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\0':
                result += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    result += fmt::format("\\u{{{:x}}}", byte);
                } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
                    // A C1 control character, U+0080 to U+009F, in its UTF-8 form.
                    result += fmt::format("\\u{{{:x}}}", next);
                    // The second byte is already part of the escape and must not be handled again.
                    // After 0xC2 its value equals the code point, which is why next is printed
                    // directly.
                    ++i;
                } else {
                    result += c;
                }
        }
    }
    return result + "\"";
}

}  // namespace tavo_cards
