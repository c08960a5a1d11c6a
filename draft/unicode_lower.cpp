/*
 * Changes the case of UTF-8 text one code point at a time. Both public functions share a loop that
 * decodes a character, maps ASCII directly, looks up the mappings that grow to several characters,
 * and leaves the rest to the C library's one-to-one tables before encoding again. No step looks at
 * neighbouring characters, so the result never depends on context, but its byte length can differ
 * from the input's.
 */
#include "draft/unicode_lower.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <iterator>

namespace tavo_draft {
namespace {

// Decodes one UTF-8 sequence at `i`; 0 for an invalid one.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    // Plain `char` may be signed, and a byte such as 0xC3 would then be negative and pass the
    // ASCII test below.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The top bits of the lead byte give the length and its low bits start the value. For C3 A9
    // the length is 2 and the start is 3; the loop below then makes (3 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07;
    } else {
        return 0;
    }
    // Rejects a sequence cut off by the end of the text before its missing bytes are read.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8: kept as bytes.
    static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
    // `k_min` is indexed by length: C0 AF decodes to 0x2F, below the two-byte minimum of 0x80, and
    // is refused. After a 0 return `cp` may hold a partial value and must not be used.
    if (cp < k_min[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return len;
}

// Reverses `decode` with the shortest form: 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
// The value must not exceed 0x10FFFF, as there is no check here.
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
    // If the locale is not available, `newlocale` returns 0, and that result is kept for the life
    // of the process without another try.
    static const locale_t k_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return k_locale;
}

// The letters whose full upper-case mapping is longer than one character (the unconditional
// entries of the Unicode special casing: sharp s, ligatures, Armenian, Greek with iota), in code
// point order; every other letter maps to one character.
struct Grown {
    char32_t cp;
    const char* upper;
};
// Must stay in ascending order of `cp`, because the lookup is a binary search and could miss an
// entry out of place.
constexpr Grown k_grown_upper[] = {
    {0xDF, "\x53\x53"},
    {0x149, "\xCA\xBC\x4E"},
    {0x1F0, "\x4A\xCC\x8C"},
    {0x390, "\xCE\x99\xCC\x88\xCC\x81"},
    {0x3B0, "\xCE\xA5\xCC\x88\xCC\x81"},
    {0x587, "\xD4\xB5\xD5\x92"},
    {0x1E96, "\x48\xCC\xB1"},
    {0x1E97, "\x54\xCC\x88"},
    {0x1E98, "\x57\xCC\x8A"},
    {0x1E99, "\x59\xCC\x8A"},
    {0x1E9A, "\x41\xCA\xBE"},
    {0x1F50, "\xCE\xA5\xCC\x93"},
    {0x1F52, "\xCE\xA5\xCC\x93\xCC\x80"},
    {0x1F54, "\xCE\xA5\xCC\x93\xCC\x81"},
    {0x1F56, "\xCE\xA5\xCC\x93\xCD\x82"},
    {0x1F80, "\xE1\xBC\x88\xCE\x99"},
    {0x1F81, "\xE1\xBC\x89\xCE\x99"},
    {0x1F82, "\xE1\xBC\x8A\xCE\x99"},
    {0x1F83, "\xE1\xBC\x8B\xCE\x99"},
    {0x1F84, "\xE1\xBC\x8C\xCE\x99"},
    {0x1F85, "\xE1\xBC\x8D\xCE\x99"},
    {0x1F86, "\xE1\xBC\x8E\xCE\x99"},
    {0x1F87, "\xE1\xBC\x8F\xCE\x99"},
    {0x1F88, "\xE1\xBC\x88\xCE\x99"},
    {0x1F89, "\xE1\xBC\x89\xCE\x99"},
    {0x1F8A, "\xE1\xBC\x8A\xCE\x99"},
    {0x1F8B, "\xE1\xBC\x8B\xCE\x99"},
    {0x1F8C, "\xE1\xBC\x8C\xCE\x99"},
    {0x1F8D, "\xE1\xBC\x8D\xCE\x99"},
    {0x1F8E, "\xE1\xBC\x8E\xCE\x99"},
    {0x1F8F, "\xE1\xBC\x8F\xCE\x99"},
    {0x1F90, "\xE1\xBC\xA8\xCE\x99"},
    {0x1F91, "\xE1\xBC\xA9\xCE\x99"},
    {0x1F92, "\xE1\xBC\xAA\xCE\x99"},
    {0x1F93, "\xE1\xBC\xAB\xCE\x99"},
    {0x1F94, "\xE1\xBC\xAC\xCE\x99"},
    {0x1F95, "\xE1\xBC\xAD\xCE\x99"},
    {0x1F96, "\xE1\xBC\xAE\xCE\x99"},
    {0x1F97, "\xE1\xBC\xAF\xCE\x99"},
    {0x1F98, "\xE1\xBC\xA8\xCE\x99"},
    {0x1F99, "\xE1\xBC\xA9\xCE\x99"},
    {0x1F9A, "\xE1\xBC\xAA\xCE\x99"},
    {0x1F9B, "\xE1\xBC\xAB\xCE\x99"},
    {0x1F9C, "\xE1\xBC\xAC\xCE\x99"},
    {0x1F9D, "\xE1\xBC\xAD\xCE\x99"},
    {0x1F9E, "\xE1\xBC\xAE\xCE\x99"},
    {0x1F9F, "\xE1\xBC\xAF\xCE\x99"},
    {0x1FA0, "\xE1\xBD\xA8\xCE\x99"},
    {0x1FA1, "\xE1\xBD\xA9\xCE\x99"},
    {0x1FA2, "\xE1\xBD\xAA\xCE\x99"},
    {0x1FA3, "\xE1\xBD\xAB\xCE\x99"},
    {0x1FA4, "\xE1\xBD\xAC\xCE\x99"},
    {0x1FA5, "\xE1\xBD\xAD\xCE\x99"},
    {0x1FA6, "\xE1\xBD\xAE\xCE\x99"},
    {0x1FA7, "\xE1\xBD\xAF\xCE\x99"},
    {0x1FA8, "\xE1\xBD\xA8\xCE\x99"},
    {0x1FA9, "\xE1\xBD\xA9\xCE\x99"},
    {0x1FAA, "\xE1\xBD\xAA\xCE\x99"},
    {0x1FAB, "\xE1\xBD\xAB\xCE\x99"},
    {0x1FAC, "\xE1\xBD\xAC\xCE\x99"},
    {0x1FAD, "\xE1\xBD\xAD\xCE\x99"},
    {0x1FAE, "\xE1\xBD\xAE\xCE\x99"},
    {0x1FAF, "\xE1\xBD\xAF\xCE\x99"},
    {0x1FB2, "\xE1\xBE\xBA\xCE\x99"},
    {0x1FB3, "\xCE\x91\xCE\x99"},
    {0x1FB4, "\xCE\x86\xCE\x99"},
    {0x1FB6, "\xCE\x91\xCD\x82"},
    {0x1FB7, "\xCE\x91\xCD\x82\xCE\x99"},
    {0x1FBC, "\xCE\x91\xCE\x99"},
    {0x1FC2, "\xE1\xBF\x8A\xCE\x99"},
    {0x1FC3, "\xCE\x97\xCE\x99"},
    {0x1FC4, "\xCE\x89\xCE\x99"},
    {0x1FC6, "\xCE\x97\xCD\x82"},
    {0x1FC7, "\xCE\x97\xCD\x82\xCE\x99"},
    {0x1FCC, "\xCE\x97\xCE\x99"},
    {0x1FD2, "\xCE\x99\xCC\x88\xCC\x80"},
    {0x1FD3, "\xCE\x99\xCC\x88\xCC\x81"},
    {0x1FD6, "\xCE\x99\xCD\x82"},
    {0x1FD7, "\xCE\x99\xCC\x88\xCD\x82"},
    {0x1FE2, "\xCE\xA5\xCC\x88\xCC\x80"},
    {0x1FE3, "\xCE\xA5\xCC\x88\xCC\x81"},
    {0x1FE4, "\xCE\xA1\xCC\x93"},
    {0x1FE6, "\xCE\xA5\xCD\x82"},
    {0x1FE7, "\xCE\xA5\xCC\x88\xCD\x82"},
    {0x1FF2, "\xE1\xBF\xBA\xCE\x99"},
    {0x1FF3, "\xCE\xA9\xCE\x99"},
    {0x1FF4, "\xCE\x8F\xCE\x99"},
    {0x1FF6, "\xCE\xA9\xCD\x82"},
    {0x1FF7, "\xCE\xA9\xCD\x82\xCE\x99"},
    {0x1FFC, "\xCE\xA9\xCE\x99"},
    {0xFB00, "\x46\x46"},
    {0xFB01, "\x46\x49"},
    {0xFB02, "\x46\x4C"},
    {0xFB03, "\x46\x46\x49"},
    {0xFB04, "\x46\x46\x4C"},
    {0xFB05, "\x53\x54"},
    {0xFB06, "\x53\x54"},
    {0xFB13, "\xD5\x84\xD5\x86"},
    {0xFB14, "\xD5\x84\xD4\xB5"},
    {0xFB15, "\xD5\x84\xD4\xBB"},
    {0xFB16, "\xD5\x8E\xD5\x86"},
    {0xFB17, "\xD5\x84\xD4\xBD"},
};

const char* grown_upper(char32_t cp) {
    // The search stops at the first entry not below `cp`, so equality still has to be tested: 0xE9
    // lands on 0x149 and gives null.
    const auto it = std::lower_bound(std::begin(k_grown_upper), std::end(k_grown_upper), cp,
                                     [](const Grown& g, char32_t c) { return g.cp < c; });
    return it != std::end(k_grown_upper) && it->cp == cp ? it->upper : nullptr;
}

const char* grown_lower(char32_t cp) {
    return cp == 0x130 ? "i\xCC\x87" : nullptr;  // I with dot above: i and a combining dot above
}

enum class Case { Lower, Upper };

// Every code point of valid UTF-8 mapped to the case; invalid bytes are copied.
std::string map_case(std::string_view text, Case to) {
    const bool up = to == Case::Upper;
    std::string out;
    // Only a starting size, since text can grow: U+0390 takes two bytes and its upper case takes
    // six.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        if (len == 0) {
            // Moves on by one byte only, so decoding resumes right after the bad one: FF 61 in
            // upper case becomes FF 41.
            out += text[i++];
            continue;
        }
        i += len;
        const locale_t loc = utf8_locale();
        if (cp < 0x80) {
            // ASCII letters differ between cases only in bit 0x20, as in 0x61 and 0x41. Handling
            // them here keeps them independent of the locale.
            const bool flip = up ? (cp >= 'a' && cp <= 'z') : (cp >= 'A' && cp <= 'Z');
            out += static_cast<char>(flip ? cp ^ 0x20 : cp);
        } else if (const char* grown = up ? grown_upper(cp) : grown_lower(cp)) {
            out += grown;
        } else if (loc != static_cast<locale_t>(0)) {
            const auto wide = static_cast<wint_t>(cp);
            // Runs after the table lookup because these functions return a single character and
            // cannot express a longer mapping. A character without a counterpart comes back
            // unchanged.
            encode(static_cast<char32_t>(up ? towupper_l(wide, loc) : towlower_l(wide, loc)), out);
        } else {
            // Without the locale, the character is written back with the same bytes, as `decode`
            // accepts only the shortest form.
            encode(cp, out);
        }
    }
    return out;
}

}  // namespace

// Not reversible through `unicode_lower`: sharp s becomes SS, which lowers to ss.
std::string unicode_upper(std::string_view text) {
    return map_case(text, Case::Upper);
}

std::string unicode_lower(std::string_view text) {
    return map_case(text, Case::Lower);
}

}  // namespace tavo_draft
