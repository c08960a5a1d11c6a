#pragma once
// Making sure the card store knows the cards about to be shown or scored: unknown ids from the
// game card database and the card API, then missing mana costs and images from the card API.
// Nothing is reported; the caller reads the store afterwards as usual.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "app/card_sources/scryfall_client.hpp"
#include "cards/card_db.hpp"
#include "cards/card_updates.hpp"

namespace tavo_overlay_lib {

// Fetches minimal cards for ids the store lacks (given ascending, without repeats).
using FetchMinCards =
    std::function<std::vector<tavo_cards::MinCard>(std::span<const std::uint32_t>)>;

// Adds the cards of `ids` that the store lacks: first from the game card database when a path is
// given, then through `fetch` for those still missing. Every failure is ignored.
void backfill_unknown_deck_cards_with(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids,
                                      const std::optional<std::filesystem::path>& arena_db,
                                      const FetchMinCards& fetch);

// The backfill state the Engine owns for the life of the process: the `replaying` flag and the
// ids that have been through each card API stage. Not thread-safe; the Engine's lock guards it,
// and the card API requests block while it is held.
class CardMetadataBackfill {
  public:
    // Card API lookups per call and stage: the requests run under the Engine's lock, so a call
    // must stay short; the ids left over are taken by later calls.
    static constexpr std::size_t k_max_lookups_per_call = 75;

    explicit CardMetadataBackfill(std::unique_ptr<CardApi> api) : m_api(std::move(api)) {}

    // The whole backfill for `ids`. Every failure of the store, the game card database or the
    // card API is ignored.
    void ensure_card_metadata(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids);

    // True while the log backlog is read: the card API is then never asked.
    bool replaying() const { return m_replaying; }
    void set_replaying(bool replaying) { m_replaying = replaying; }

    const std::unordered_set<std::uint32_t>& arena_lookup_attempted() const {
        return m_arena_lookup_attempted;
    }
    const std::unordered_set<std::uint32_t>& metadata_lookup_attempted() const {
        return m_metadata_lookup_attempted;
    }
    // The card API the backfill was given (absent when built without one).
    CardApi* card_api() const { return m_api.get(); }

  private:
    void look_up_unknown_cards(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids);
    void enrich_cards(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids);

    std::unique_ptr<CardApi> m_api;
    bool m_replaying = true;
    std::unordered_set<std::uint32_t> m_arena_lookup_attempted;
    std::unordered_set<std::uint32_t> m_metadata_lookup_attempted;
};

}  // namespace tavo_overlay_lib
