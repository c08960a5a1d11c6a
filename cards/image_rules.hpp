#pragma once
// Which card-image addresses the card store may keep: only those on the approved card-image host.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavo_cards {

// The approved card-image address prefix, a setting of the card library (build option
// TAVO_CARD_IMAGE_PREFIX, default "https://cards.scryfall.io/"). Compared byte for byte.
std::string_view approved_image_prefix();

// A face's image map: image kind ("normal", "art_crop", ...) to address.
using ImageMap = std::map<std::string, std::string>;

// The address unchanged when it starts with the approved prefix and holds no white space or
// control character; otherwise absent. Nothing is trimmed or repaired.
std::optional<std::string> approved_image(std::optional<std::string> address);

// The card id of the card API that an approved image address is filed under: the file name
// before its extension when it is a lower-case UUID (8-4-4-4-12 hex digits) and the two folders
// before it are its first and second digits ("…/normal/front/4/0/40eee689-….jpg?1699044511").
std::optional<std::string> card_id_of_image(std::string_view address);

// True for the layouts whose faces carry their own images: "transform", "modal_dfc",
// "double_faced_token" and "reversible_card" (compared exactly).
bool has_face_images(std::string_view layout);

// The approved "normal" images of the faces, for the layouts whose faces carry their own images
// ("transform", "modal_dfc", "double_faced_token", "reversible_card"); empty for any other layout.
// The primary image and repeats are left out; face order is kept.
std::vector<std::string> approved_image_faces(std::string_view layout,
                                              std::vector<std::optional<ImageMap>> faces,
                                              const std::optional<std::string>& primary);

// The approved addresses of `addresses`, without the primary image and repeats, in order.
std::vector<std::string> approved_image_face_urls(std::vector<std::string> addresses,
                                                  const std::optional<std::string>& primary);

// The card store's form of a face list: a compact JSON array of strings, "[]" when empty.
tavo_base::Result<std::string> image_faces_json(const std::vector<std::string>& faces);

}  // namespace tavo_cards
