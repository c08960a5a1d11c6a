#pragma once
// UTF-8 validation and Unicode White_Space trimming and splitting.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavo_base::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// True for the code points of Unicode's White_Space property (U+200B is not one).
bool is_unicode_space(char32_t cp);

// Removes Unicode White_Space from both ends; invalid UTF-8 bytes are kept as they are.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits on runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);

// ASCII lower-case copy (other bytes unchanged).
std::string ascii_lower(std::string_view s);
// ASCII upper-case copy (other bytes unchanged).
std::string ascii_upper(std::string_view s);

}  // namespace tavo_base::text
