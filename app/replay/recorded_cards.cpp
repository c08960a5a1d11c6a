/*
 * Fills gaps in the card store for a set of card ids by handing import_missing_game_cards the
 * located game database, a batch import callback and the Engine's record of ids already found
 * lacking.
 */
#include "app/replay/recorded_cards.hpp"

#include "app/card_sources/arena_location.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/gameplay_view.hpp"

namespace tavo_overlay_lib {

void import_recorded_cards(Engine& engine, std::span<const std::uint32_t> ids) {
    if (ids.empty()) return;
    const std::optional<std::filesystem::path> game_db = arena_card_database();
    if (!game_db) return;
    import_missing_game_cards(
        engine.card_db, ids, *game_db,
        [](tavo_cards::CardDb& store, const std::filesystem::path& path,
           std::span<const std::uint32_t> batch) { return store.import_arena_cards(path, batch); },
        engine.game_db_lacking_ids);
}

}  // namespace tavo_overlay_lib
