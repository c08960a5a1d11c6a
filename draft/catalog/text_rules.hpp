#pragma once
// Checks shared by every catalog record: free text, hex digests, image addresses and card-id keys.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_draft::catalog {

// Scheme, Scryfall card-image host and one slash; every catalog image address begins with it.
inline constexpr std::string_view k_scryfall_image_prefix = "https://cards.scryfall.io/";

// "invalid {label}" unless the trimmed text is not empty, the untrimmed text is at most
// `max_bytes` long and it holds no control character (U+0000..U+001F, U+007F..U+009F).
tavo_base::Result<void> validate_string(std::string_view value, std::string_view label,
                                        std::size_t max_bytes);

// True when the text holds a character of U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view value);

// Two lower-case hex digits per byte; "invalid {label} hex" on a bad pair or an odd length.
tavo_base::Result<std::string> decode_hex(std::string_view label, std::string_view hex);

// Exactly 64 characters of 0-9 and a-f.
bool is_hex64(std::string_view value);

// An address on the Scryfall card-image host without white space or control characters.
bool is_scryfall_image_url(std::string_view url);

// A card id written as an object key: an optional '+', then decimal digits, within 32 bits.
std::optional<std::uint32_t> parse_card_id_key(std::string_view key);

// "unknown {label} field: {key}" for the smallest key of `object` (byte order) not in `keys`.
tavo_base::Result<void> allowed(const nlohmann::json& object,
                                std::initializer_list<std::string_view> keys,
                                std::string_view label);

}  // namespace tavo_draft::catalog
