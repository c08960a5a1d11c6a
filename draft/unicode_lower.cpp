#include "draft/unicode_lower.hpp"

#include <locale.h>
#include <wctype.h>

#include <clocale>
#include <cwctype>

namespace tavo_draft {
namespace {

// Decodes one UTF-8 sequence at `i`; 0 for an invalid one.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8: kept as bytes.
    static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < k_min[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return len;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The C.UTF-8 character table carries the Unicode simple case mapping; made once, never freed.
locale_t utf8_locale() {
    static const locale_t k_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return k_locale;
}

// The letters whose case mapping is longer than one character and that occur in names.
const char* grown_upper(char32_t cp) {
    switch (cp) {
        case 0xDF:
            return "SS";  // sharp s
        case 0xFB00:
            return "FF";  // ligatures ff, fi, fl
        case 0xFB01:
            return "FI";
        case 0xFB02:
            return "FL";
        case 0x149:
            return "\xCA\xBCN";  // n preceded by apostrophe
        default:
            return nullptr;
    }
}

const char* grown_lower(char32_t cp) {
    return cp == 0x130 ? "i\xCC\x87" : nullptr;  // I with dot above: i and a combining dot above
}

enum class Case { Lower, Upper };

// Every code point of valid UTF-8 mapped to the case; invalid bytes are copied.
std::string map_case(std::string_view text, Case to) {
    const bool up = to == Case::Upper;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        if (len == 0) {
            out += text[i++];
            continue;
        }
        i += len;
        const locale_t loc = utf8_locale();
        if (cp < 0x80) {
            const bool flip = up ? (cp >= 'a' && cp <= 'z') : (cp >= 'A' && cp <= 'Z');
            out += static_cast<char>(flip ? cp ^ 0x20 : cp);
        } else if (const char* grown = up ? grown_upper(cp) : grown_lower(cp)) {
            out += grown;
        } else if (loc != static_cast<locale_t>(0)) {
            const auto wide = static_cast<wint_t>(cp);
            encode(static_cast<char32_t>(up ? towupper_l(wide, loc) : towlower_l(wide, loc)), out);
        } else {
            encode(cp, out);
        }
    }
    return out;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
    return map_case(text, Case::Upper);
}

std::string unicode_lower(std::string_view text) {
    return map_case(text, Case::Lower);
}

}  // namespace tavo_draft
