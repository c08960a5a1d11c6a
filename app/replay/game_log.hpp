#pragma once
// The readable log of one recorded game: a short English line for each observed public event of
// a known kind and for each change of a life total, grouped by turn. The projection reads only
// its arguments and never fails; a damaged or partial recording gives a shorter log marked
// partial.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/game_card_view.hpp"
#include "log/compact_writer.hpp"
#include "log/replay_records.hpp"

namespace tavo_overlay_lib {
class Engine;
}

namespace tavo_overlay_lib::game_log {

// Lines kept per log; the rest is dropped and the log marked partial.
inline constexpr std::size_t k_max_log_lines = 6000;

struct GameLogEntry {
    std::string id;  // unique within one log
    std::string actor;
    std::string text;
    std::optional<GameCardView> card;
    bool noisy = false;  // routine lines: shuffles and land status changes

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("id", id);
        visit("actor", actor);
        visit("text", text);
        visit("card", card);
        visit("noisy", noisy);
    }
    bool operator==(const GameLogEntry&) const = default;
};

struct GameLogTurn {
    std::optional<std::uint32_t> number;
    std::string active_player;
    std::vector<GameLogEntry> entries;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("number", number);
        visit("active_player", active_player);
        visit("entries", entries);
    }
    bool operator==(const GameLogTurn&) const = default;
};

struct GameLog {
    tavo_log::replay::ReplayMeta replay;
    bool partial = false;
    std::vector<GameLogTurn> turns;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("replay", replay);
        visit("partial", partial);
        visit("turns", turns);
    }
    void write_compact(tavo_log::compact::Writer& out) const;
};

// A card view for an id, or none when the line should show no card data.
using CardLookup = std::function<std::optional<GameCardView>(std::uint32_t arena_id)>;

// "me", "opponent" and "unknown" unchanged; every other text "unknown".
std::string normalize_actor(std::string_view actor);
// The zone as shown in a line ("the hand", "exile", ...), with or without the "ZoneType_" prefix
// and with the first letter in either case; none for other zones.
std::optional<std::string_view> display_zone(std::string_view zone);
// Exile, the stack, the graveyard, revealed cards, the battlefield and the command zone.
bool public_zone(const std::optional<std::string>& zone);

GameLog project(const tavo_log::replay::ReplayGame& game, const CardLookup& lookup);

}  // namespace tavo_overlay_lib::game_log

namespace tavo_overlay_lib {

// The game's log with the cards its events name: ids the card store cannot describe are first
// imported from the game's card database (ids it lacked before are not tried again). Runs under
// the Engine lock; never fails.
game_log::GameLog game_log_for(Engine& engine, const tavo_log::replay::ReplayGame& game);

}  // namespace tavo_overlay_lib
