/*
 * Implements the text checks that the catalog code shares: free text, hex, image addresses,
 * card-id keys and known field names. They work on bytes and keep no state. Checks with a label
 * return an error that names the field, while the others give a bool or an empty optional and
 * leave the message to the caller.
 */
#include "draft/catalog/text_rules.hpp"

#include <algorithm>
#include <charconv>

#include "base/hash.hpp"
#include "base/text.hpp"

namespace tavo_draft::catalog {

using tavo_base::fail;
using tavo_base::Result;

bool has_control_character(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        // `char` may be signed, and then bytes from 0x80 up would be negative and pass as less
        // than 0x20.
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < value.size()) {
            // C2 A0, the no-break space, is not a control character, and a C2 at the very end is
            // not counted as one.
            const auto next = static_cast<unsigned char>(value[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

Result<void> validate_string(std::string_view value, std::string_view label, std::size_t max_bytes) {
    if (tavo_base::text::trim(value).empty() || value.size() > max_bytes ||
        has_control_character(value)) {
        return fail("invalid " + std::string(label));
    }
    return {};
}

Result<std::string> decode_hex(std::string_view label, std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return fail("invalid " + std::string(label) + " hex");
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return fail("invalid " + std::string(label) + " hex");
        // "72" gives 7 and 2, and so the byte 0x72.
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

bool is_hex64(std::string_view value) { return tavo_base::is_lower_hex(value, 64); }

bool is_scryfall_image_url(std::string_view url) {
    if (url.size() < k_scryfall_image_prefix.size() || !url.starts_with(k_scryfall_image_prefix)) {
        return false;
    }
    // Bytes below U+0021 cover the ASCII spaces; the text helpers find the other white space.
    const bool low = std::any_of(url.begin(), url.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x21; });
    if (low || has_control_character(url)) return false;
    // Trimming finds white space at the ends, and splitting finds it in the middle.
    return tavo_base::text::trim(url).size() == url.size() &&
           tavo_base::text::split_whitespace(url).size() == 1;
}

std::optional<std::uint32_t> parse_card_id_key(std::string_view key) {
    // Removes one sign only: "++7" then fails the digit test, and "+" alone is empty.
    if (key.starts_with('+')) key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // The digits are already checked, so this catches overflow: "4294967295" is accepted and
    // "4294967296" is not. Leading zeros pass, so "007" and "7" give the same id.
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return id;
}

Result<void> allowed(const nlohmann::json& object, std::initializer_list<std::string_view> keys,
                     std::string_view label) {
    // nlohmann objects iterate in ascending byte order, so the first stranger is the smallest.
    for (const auto& [key, value] : object.items()) {
        // Looks only at the top level, and does not report missing keys.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            return fail("unknown " + std::string(label) + " field: " + key);
        }
    }
    return {};
}

}  // namespace tavo_draft::catalog
