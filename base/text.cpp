/*
 * Works on UTF-8 text held as plain bytes. Trimming and splitting step through it with space_at
 * and space_before, which rely on decode and treat an invalid sequence as non-space, so broken
 * input is kept rather than rejected. The views they return point into the caller's bytes and are
 * valid only as long as those are; the case functions return copies.
 */
#include "base/text.hpp"

#include <simdjson.h>

namespace tavo_base::text {
namespace {

// Decodes one code point at `i`; returns its length, or 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    // The caller ensures i < s.size(), since the first byte is read unchecked.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    // Smallest code point that needs this length; anything below it is overlong. C0 AF decodes to
    // 0x2F, under 0x80, and is refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Length of the white-space code point ending at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    // Tries starts 1 to 4 bytes back until a sequence ends exactly at `end`. With C2 A0 before
    // `end`, A0 alone is invalid, then two bytes give U+00A0 and the result is 2.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        char32_t cp = 0;
        if (decode(s, end - len, cp) == len) return is_unicode_space(cp) ? len : 0;
    }
    return 0;
}

std::size_t space_at(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t len = decode(s, i, cp);
    return len != 0 && is_unicode_space(cp) ? len : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // The same well-formed set as `decode` (no overlong forms, no surrogates, nothing above
    // U+10FFFF, no cut sequence), checked many bytes at a time.
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = space_at(s, i);
        if (len == 0) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t len = space_before(s, end);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    // npos means that no piece is open.
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        const std::size_t len = space_at(s, i);
        if (len != 0) {
            if (start != std::string_view::npos) pieces.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
            i += len;
        } else {
            if (start == std::string_view::npos) start = i;
            // One byte at a time is enough even inside a longer character: a continuation byte
            // never decodes on its own, so the 85 in C3 85 is not taken for U+0085.
            ++i;
        }
    }
    if (start != std::string_view::npos) pieces.push_back(s.substr(start));
    return pieces;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte characters fall outside this range whether char is signed or not, so
        // UTF-8 stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace tavo_base::text
