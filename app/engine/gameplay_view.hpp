#pragma once
// Filling the card store with the cards the gameplay view is about to show, from the game's own
// card database: a batch import, retried id by id when it fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "log/deck_state.hpp"
#include "log/gameplay_records.hpp"

namespace tavo_overlay_lib {

// Imports cards of the ids from the game card database into the store (the store's own import).
using GameCardImport = std::function<tavo_base::Result<std::uint64_t>(
    tavo_cards::CardDb& store, const std::filesystem::path& game_db,
    std::span<const std::uint32_t> ids)>;

// The ids the gameplay view shows: cards of both players' listed zones, event cards and the
// opponent's cards seen; ascending, without repeats.
std::vector<std::uint32_t> gameplay_card_ids(const tavo_log::matchtrack::DeckState& state,
                                             const tavo_log::gameplay::GameplaySnapshot& gameplay);

// A store row with a non-empty type line describes the card; a store error counts as no row.
bool store_describes(const tavo_cards::CardDb& store, std::uint32_t arena_id);

// Imports the ids the store cannot describe, skipping those in `lacking`: all at once, then, when
// that fails, one at a time in ascending order; every failure is discarded. Ids still not
// described afterwards are added to `lacking`, so they are not imported again.
void import_missing_game_cards(tavo_cards::CardDb& store, std::span<const std::uint32_t> ids,
                               const std::filesystem::path& game_db, const GameCardImport& import,
                               std::unordered_set<std::uint32_t>& lacking);

}  // namespace tavo_overlay_lib
