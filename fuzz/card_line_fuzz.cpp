// One line of the card source file, then what the import does with the card it reads: the image
// rules and the image-face list. The game database's mana and colour encodings ride along on the
// same input.

#include <cstdint>
#include <cstdlib>

#include "base/json.hpp"
#include "cards/image_rules.hpp"
#include "cards/mana.hpp"
#include "cards/raw_card.hpp"
#include "fuzz/fuzz_support.hpp"

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = tavo_fuzz::as_text(data, size);
    (void)tavo_cards::parse_arena_mana(line);
    (void)tavo_cards::parse_arena_colors(line);
    auto card = tavo_cards::parse_raw_card(line);
    if (!card) return 0;
    const auto image = tavo_cards::approved_image(card->image);
    (void)tavo_cards::approved_image(card->art_crop);
    std::vector<std::optional<tavo_cards::ImageMap>> faces;
    for (const auto& face : card->card_faces) faces.push_back(face.image_uris);
    const auto urls = tavo_cards::approved_image_faces(card->layout, std::move(faces), image);
    for (const std::string& url : urls) {
        if (url.rfind(tavo_cards::approved_image_prefix(), 0) != 0) std::abort();
    }
    auto text = tavo_cards::image_faces_json(urls);
    if (!text) std::abort();  // every face kept is a valid string
    auto back = tavo_base::json::parse(*text);
    if (!back || !back->is_array() || back->size() != urls.size()) std::abort();
    return 0;
}
