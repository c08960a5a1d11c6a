#pragma once
// The card data of recorded games: before a stored game is shown, the cards it names that the
// card store cannot describe are imported from the game's card database.

#include <cstdint>
#include <span>

namespace tavo_overlay_lib {

class Engine;

// Imports the ids the store cannot describe from the game's card database (none without one):
// all at once, then one by one when that fails, every failure discarded. Ids the database lacked
// are remembered by the Engine and not tried again. Runs under the Engine lock.
void import_recorded_cards(Engine& engine, std::span<const std::uint32_t> ids);

}  // namespace tavo_overlay_lib
