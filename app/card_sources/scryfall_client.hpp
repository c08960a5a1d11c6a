#pragma once
// Client of the card API (Scryfall): card metadata by name, card images by name and set, and
// minimal cards by Arena id. Every request is blocking, made once, and yields an empty list when
// anything goes wrong; only the name request reports failures on stderr.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/card_sources/scryfall_card.hpp"
#include "cards/card_updates.hpp"

namespace tavo_overlay_lib {

struct CardApiSettings {
    std::string base_url = "https://api.scryfall.com";
    std::chrono::milliseconds timeout{10'000};  // whole exchange, per request
    std::size_t max_response_bytes = 8u << 20;  // a larger answer is a failed request
};

// A (card name, set code) pair of an image request.
using NameAndSet = std::pair<std::string, std::string>;

// One POST "/cards/collection" by name; updates without a mana cost are dropped.
std::vector<tavo_cards::CardUpdate> scryfall_name_card_updates(const CardApiSettings& settings,
                                                               std::span<const std::string> names);

// One POST "/cards/collection" by name and lower-cased set, for the pairs whose set is not blank.
std::vector<tavo_cards::CardImageUpdate> scryfall_name_card_images(
    const CardApiSettings& settings, std::span<const NameAndSet> pairs);

// The image updates of the answer's cards that match a requested pair.
std::vector<tavo_cards::CardImageUpdate> scryfall_image_updates(std::span<const ScryfallCard> cards,
                                                                std::span<const NameAndSet> pairs);

// One GET "/cards/arena/{id}" per id, up to eight in flight at once; the cards come in the ids'
// order, ids that fail are skipped.
std::vector<tavo_cards::MinCard> scryfall_arena_id_cards(const CardApiSettings& settings,
                                                         std::span<const std::uint32_t> ids);

// The metadata update of one card, or absent when neither it nor its faces carry a mana cost.
std::optional<tavo_cards::CardUpdate> scryfall_card_update(const ScryfallCard& card);

// The three requests of the card API as the metadata backfill makes them; an interface so that
// the backfill can be driven without a network.
class CardApi {
  public:
    virtual ~CardApi() = default;
    virtual std::vector<tavo_cards::MinCard> arena_id_cards(std::span<const std::uint32_t> ids) = 0;
    virtual std::vector<tavo_cards::CardUpdate> name_card_updates(
        std::span<const std::string> names) = 0;
    virtual std::vector<tavo_cards::CardImageUpdate> name_card_images(
        std::span<const NameAndSet> pairs) = 0;
};

// The card API reached over HTTP with the functions above.
class ScryfallCardApi final : public CardApi {
  public:
    explicit ScryfallCardApi(CardApiSettings settings) : m_settings(std::move(settings)) {}

    std::vector<tavo_cards::MinCard> arena_id_cards(std::span<const std::uint32_t> ids) override;
    std::vector<tavo_cards::CardUpdate> name_card_updates(
        std::span<const std::string> names) override;
    std::vector<tavo_cards::CardImageUpdate> name_card_images(
        std::span<const NameAndSet> pairs) override;

  private:
    CardApiSettings m_settings;
};

}  // namespace tavo_overlay_lib
