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
#include <unordered_map>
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

// What the store answered about one card id, kept while the store's change mark stays put: an id
// answered once is not read again until the store changes.
struct StoredCardState {
    bool present = false;            // the store has a row for it
    bool unknown = true;             // no row, an unreadable row, or no set code or type line
    bool needs_enrichment = false;   // a row still missing its mana cost or an image
};

class StoredCardStates {
  public:
    // The states of `ids`: the ids not answered since the store last changed are read in one
    // batch. A store that cannot be read answers "unknown, absent" without being kept.
    std::unordered_map<std::uint32_t, StoredCardState> states(const tavo_cards::CardDb& store,
                                                              std::span<const std::uint32_t> ids);

  private:
    std::optional<tavo_cards::CardDb::ChangeMark> m_mark;
    std::unordered_map<std::uint32_t, StoredCardState> m_states;
};

// The backfill state the Engine owns for the life of the process: the `replaying` flag and the
// ids that have been through each card API stage. Not thread-safe; the Engine's lock guards it.
//
// With `defer_network` the requests are never made here: `ensure_card_metadata` does the local
// part and remembers what the card API should be asked, and a worker takes those requests out
// under the lock (`take_arena_lookups`, `take_enrichment_names`, `enrichment_pairs`), sends them
// without the lock and applies the answers under it again.
class CardMetadataBackfill {
  public:
    // Card API lookups per call and stage; the ids left over are taken by later calls.
    static constexpr std::size_t k_max_lookups_per_call = 75;

    explicit CardMetadataBackfill(std::unique_ptr<CardApi> api) : m_api(std::move(api)) {}

    // The whole backfill for `ids`. Every failure of the store, the game card database or the
    // card API is ignored.
    void ensure_card_metadata(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids);

    // True while the log backlog is read: the card API is then never asked, and the game card
    // database is read once per id for the whole catch-up.
    bool replaying() const { return m_replaying; }
    void set_replaying(bool replaying);

    bool defer_network() const { return m_defer_network; }
    void set_defer_network(bool defer) { m_defer_network = defer; }
    // Requests wait for the worker.
    bool has_network_work() const { return !m_wanted_unknown.empty() || !m_wanted_enrich.empty(); }

    // Up to 75 wanted ids the store has no row for, ascending; every wanted unknown id except
    // those held back for a later round is marked tried.
    std::vector<std::uint32_t> take_arena_lookups(const tavo_cards::CardDb& store);
    // Up to 75 wanted ids that still need enrichment, marked tried before any request (a failed
    // request is not repeated within the run); the names of those without a mana cost.
    std::vector<std::string> take_enrichment_names(const tavo_cards::CardDb& store);
    // The (name, set) pairs of the candidates the last `take_enrichment_names` took whose images
    // are still missing; read after the name answers are applied.
    std::vector<NameAndSet> enrichment_pairs(const tavo_cards::CardDb& store);

    const std::unordered_set<std::uint32_t>& arena_lookup_attempted() const {
        return m_arena_lookup_attempted;
    }
    const std::unordered_set<std::uint32_t>& metadata_lookup_attempted() const {
        return m_metadata_lookup_attempted;
    }
    // The card API the backfill was given (absent when built without one).
    CardApi* card_api() const { return m_api.get(); }

  private:
    // The game card database step and the remembering of what the card API should be asked.
    void prepare(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids);
    // The three card API stages, made here and now.
    void send_now(tavo_cards::CardDb& store);

    std::unique_ptr<CardApi> m_api;
    bool m_replaying = true;
    bool m_defer_network = false;
    StoredCardStates m_states;
    std::unordered_set<std::uint32_t> m_arena_lookup_attempted;
    std::unordered_set<std::uint32_t> m_metadata_lookup_attempted;
    // Ids the game card database was read for during this catch-up.
    std::unordered_set<std::uint32_t> m_game_db_tried;
    // What the card API should be asked next, in the order the ids came.
    std::vector<std::uint32_t> m_wanted_unknown;
    std::vector<std::uint32_t> m_wanted_enrich;
    std::vector<std::uint32_t> m_enriching;
};

}  // namespace tavo_overlay_lib
