/*
 * Decides which image addresses pass, by one test: a byte-exact prefix, then no white space or
 * control characters in valid UTF-8. Both face-list functions send their candidates through
 * add_face, which applies approved_image and then drops the primary image and repeats.
 * card_id_of_image makes the same test before it takes the path apart. image_faces_json turns a
 * finished list into text and tests no address itself.
 */
#include "cards/image_rules.hpp"

#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "base/text.hpp"

#ifndef TAVO_CARD_IMAGE_PREFIX
// The closing slash is part of the match: without it, a longer host name that merely begins with
// this one would pass too.
#define TAVO_CARD_IMAGE_PREFIX "https://cards.scryfall.io/"
#endif

namespace tavo_cards {

namespace {

constexpr std::array<std::string_view, 4> k_face_image_layouts = {
    "transform", "modal_dfc", "double_faced_token", "reversible_card"};

// The code point starting at `i` of valid UTF-8; advances `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    // The lead byte alone gives the number of continuation bytes, and no bounds are checked while
    // they are read. The caller must therefore have validated the text, as is_clean does before
    // its loop.
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The shifted mask keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3
    // extra bytes. For C2 A0 the lead gives 2, and 2 * 64 + 0x20 is U+00A0.
    char32_t cp = extra == 0 ? lead : (lead & (0x3F >> extra));
    for (; extra > 0; --extra) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

bool is_control(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// True when no code point is white space or a control character (and the text is valid UTF-8).
bool is_clean(std::string_view address) {
    if (!tavo_base::text::is_valid_utf8(address)) return false;
    for (std::size_t i = 0; i < address.size();) {
        const char32_t cp = next_code_point(address, i);
        if (is_control(cp) || tavo_base::text::is_unicode_space(cp)) return false;
    }
    return true;
}

// Appends an approved address unless it is the primary image or already listed.
void add_face(std::vector<std::string>& faces, std::optional<std::string> address,
              const std::optional<std::string>& primary) {
    std::optional<std::string> approved = approved_image(std::move(address));
    // An absent primary equals no approved address, so in that case nothing is dropped here.
    if (!approved || approved == primary) return;
    if (std::find(faces.begin(), faces.end(), *approved) != faces.end()) return;
    faces.push_back(std::move(*approved));
}

bool is_card_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        // The dashes of the 8-4-4-4-12 form sit at these offsets; every other position must be a
        // digit or a lower-case a to f.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> card_id_of_image(std::string_view address) {
    // The whole address is tested, query and fragment included, so a space after the '?' also
    // refuses it.
    if (!address.starts_with(approved_image_prefix()) || !is_clean(address)) return std::nullopt;
    std::string_view path = address.substr(approved_image_prefix().size());
    // A mark that is not found gives npos, the largest value, so the minimum is the earlier mark,
    // or the whole path when there is neither.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        // For the last segment npos serves as the length, meaning the rest of the path.
        segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments.size() < 3) return std::nullopt;
    const std::string_view file = segments.back();
    const std::string_view id = file.substr(0, file.rfind('.'));
    // Without a dot, rfind gives npos and id is the whole file name, so equal sizes mean there is
    // no extension.
    if (id.size() == file.size() || !is_card_id(id)) return std::nullopt;
    const std::size_t n = segments.size();
    // An id that begins with "40" must lie in folder "4" and, inside it, folder "0". is_card_id
    // has already ensured that both characters exist.
    if (segments[n - 3] != id.substr(0, 1) || segments[n - 2] != id.substr(1, 1)) return std::nullopt;
    return std::string(id);
}

std::string_view approved_image_prefix() {
    return TAVO_CARD_IMAGE_PREFIX;
}

std::optional<std::string> approved_image(std::optional<std::string> address) {
    if (!address || !address->starts_with(approved_image_prefix()) || !is_clean(*address)) {
        return std::nullopt;
    }
    return address;
}

bool has_face_images(std::string_view layout) {
    return std::find(k_face_image_layouts.begin(), k_face_image_layouts.end(), layout) !=
           k_face_image_layouts.end();
}

std::vector<std::string> approved_image_faces(std::string_view layout,
                                              std::vector<std::optional<ImageMap>> faces,
                                              const std::optional<std::string>& primary) {
    std::vector<std::string> result;
    if (!has_face_images(layout)) return result;
    for (std::optional<ImageMap>& face : faces) {
        if (!face) continue;
        const auto normal = face->find("normal");
        if (normal == face->end()) continue;
        // The address can be moved out of the map because faces was taken by value.
        add_face(result, std::move(normal->second), primary);
    }
    return result;
}

std::vector<std::string> approved_image_face_urls(std::vector<std::string> addresses,
                                                  const std::optional<std::string>& primary) {
    std::vector<std::string> result;
    for (std::string& address : addresses) add_face(result, std::move(address), primary);
    return result;
}

tavo_base::Result<std::string> image_faces_json(const std::vector<std::string>& faces) {
    tavo_base::json::StringSink sink;
    TAVO_TRY(tavo_base::json::write(nlohmann::json(faces), sink));
    return std::move(sink.str());
}

}  // namespace tavo_cards
