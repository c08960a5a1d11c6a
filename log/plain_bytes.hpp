#pragma once
// The byte tests of the one-pass readers of plainly written text (flat objects, plain lines,
// game-server lines): white space, digits and the bytes a JSON string holds as written. Private
// to log/.

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tavo_log::plain_bytes {

// JSON's white space.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Not a quote, a backslash, a control byte or a byte past ASCII.
inline bool is_plain_string_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

#ifdef __SSE2__
// One bit for each of the sixteen bytes that is not a plain string byte (bytes past ASCII are
// below a space when compared as signed bytes).
inline unsigned special_bits(__m128i bytes) {
    const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                       _mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')));
    return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#endif

// The first byte from `at` on that is not a plain string byte, or `end`; sixteen bytes at a
// time while sixteen are left.
inline const char* first_special(const char* at, const char* end) {
#ifdef __SSE2__
    while (end - at >= 16) {
        const unsigned mask = special_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        if (mask != 0) return at + __builtin_ctz(mask);
        at += 16;
    }
#endif
    while (at < end && is_plain_string_byte(*at)) ++at;
    return at;
}

}  // namespace tavo_log::plain_bytes
