// SPDX-License-Identifier: MIT
#include "app/shell/asset_resolver.hpp"

#include <array>

#include "app/shell/permissions.hpp"

namespace tavo_shell {
namespace {

// Turns a requested address into a stored file and a complete response. normalise_asset_path
// reduces the address to a decoded path, resolve_asset_request tries a short list of keys made
// from it, and asset_content_type looks at the bytes before it falls back on the extension.
// Nothing is kept between requests; the table passed in is the only source. An unknown path is
// answered with "/index.html", so the 500 answer appears only when that key cannot be loaded
// either.
constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so "%2541" becomes "%41" and no further. Malformed escapes are copied as
// they stand, and the result can hold bytes that are not UTF-8.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the text: in "%4" the test is 2 < 2, so the percent sign is
        // copied literally.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]);
            int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own step passes the percent sign.
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    // Continuation bytes 0x80 to 0xBF cannot lead a sequence, and 0xC0 and 0xC1 could only start
    // overlong forms, so all of them give 0.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // The length check comes before any following byte is read, which keeps b() inside the text.
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    }
    unsigned char d = b(i + 1);
    // The second byte rules out overlong forms (after E0 and F0), surrogates (after ED) and values
    // above U+10FFFF (after F4).
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F)) {
        return 0;
    }
    return n;
}

// Invalid byte sequences become U+FFFD, one per maximal invalid byte.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += k_replacement;
            // Moves one byte only, so valid text after a broken lead byte survives. A truncated E2
            // 82 at the end gives two replacements.
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// Only the text is folded, and only for ASCII letters, so the prefix must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool looks_like_html(std::string_view bytes) {
    // A byte order mark counts only at the very start, before the blanks.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    while (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\n' ||
                              bytes[0] == '\r' || bytes[0] == '\f')) {
        bytes.remove_prefix(1);
    }
    for (std::string_view start : {"<!doctype html", "<html", "<head", "<body"}) {
        if (starts_with_ci(bytes, start)) {
            // The tag name must end here, so "<htmlish" is not taken for "<html".
            auto rest = bytes.substr(start.size());
            if (rest.empty() || rest[0] == ' ' || rest[0] == '>' ||
                rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r') {
                return true;
            }
        }
    }
    return false;
}

std::optional<std::string_view> sniffed_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (bytes.starts_with("wOF2")) return "application/font-woff";
    if (looks_like_html(bytes)) return "text/html";
    return std::nullopt;
}

std::string_view extension_type(std::string_view path) {
    // Only the last path segment is searched for a dot: "dir.js/file" has no extension and gets
    // the default type. The match is case-sensitive.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    auto ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    struct Entry {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr std::array k_types{
        Entry{"html", "text/html"},       Entry{"js", "text/javascript"},
        Entry{"mjs", "text/javascript"},  Entry{"css", "text/css"},
        Entry{"less", "text/css"},        Entry{"sass", "text/css"},
        Entry{"styl", "text/css"},        Entry{"json", "application/json"},
        Entry{"jsonld", "application/ld+json"}, Entry{"svg", "image/svg+xml"},
        Entry{"ico", "image/vnd.microsoft.icon"}, Entry{"csv", "text/csv"},
        Entry{"txt", "text/plain"},       Entry{"rtf", "application/rtf"},
        Entry{"mp4", "video/mp4"},        Entry{"bin", "application/octet-stream"},
    };
    for (const auto& entry : k_types) {
        if (entry.ext == ext) return entry.type;
    }
    return "text/html";
}

}  // namespace

std::optional<std::string> MapAssetSource::load(std::string_view key) const {
    // The map's transparent comparison finds the key without building a string from it.
    auto it = m_files.find(key);
    if (it == m_files.end()) return std::nullopt;
    return it->second;
}

std::string normalise_asset_path(std::string_view url) {
    // Cut before decoding, so an escaped "%3F" stays part of the file name.
    if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) {
        url = url.substr(0, cut);
    }
    // Stays empty for an address outside the page origin, which then leads to "index.html".
    std::string_view path;
    if (url.starts_with(k_page_origin)) {
        path = url.substr(k_page_origin.size());
    }
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = lossy_utf8(percent_decode(path));
    // Checked before the leading slash goes, so "/" (already emptied by the suffix step) gives
    // "index.html", but "//" ends as an empty path.
    if (decoded.empty()) {
        return "index.html";
    }
    if (decoded[0] == '/') {
        decoded.erase(0, 1);
    }
    return decoded;
}

std::string asset_content_type(std::string_view path, std::string_view bytes) {
    // SVG goes by name alone; PNG bytes requested as "x.svg" are still labelled as SVG.
    if (!path.ends_with(".svg")) {
        if (auto sniffed = sniffed_type(bytes)) return std::string(*sniffed);
    }
    return std::string(extension_type(path));
}

AssetResponse resolve_asset_request(std::string_view url, const AssetSource& assets) {
    std::string path = normalise_asset_path(url);
    std::string key = "/" + path;
    AssetResponse response;
    std::optional<std::string> found;
    // The exact key wins over the guesses: "dashboard" tries "/dashboard", then finds
    // "/dashboard.html".
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        found = assets.load(candidate);
        if (found) break;
    }
    if (found) {
        response.status = 200;
        // Must run before the body is moved out of found. It gets the requested path, not the key
        // that matched.
        response.content_type = asset_content_type(path, *found);
        response.body = std::move(*found);
    } else {
        response.status = 500;
        response.content_type = "text/plain";
        response.body = "asset not found: " + path;
    }
    response.headers = {{"Content-Type", response.content_type},
                        {"Access-Control-Allow-Origin", std::string(k_page_origin)}};
    return response;
}

}  // namespace tavo_shell
