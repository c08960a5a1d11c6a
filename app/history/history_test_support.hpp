/*
 * Each builder fills in values that make its result count as decided or complete, so a test states
 * only what it wants to differ. There are two routes: headers and frames for tests that start from
 * stored replays, and ready-made deck views for tests that start after that step. On both,
 * replay_id supplies ids by the same function the history code checks against, so games link to
 * their match when match id and game number agree.
 */
#pragma once
// Builders for the history tests: match records, recorded game headers and decks, deck cards.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/match_record.hpp"
#include "app/history/history_decks.hpp"
#include "app/replay/replay_digest.hpp"
#include "log/replay_records.hpp"

namespace tavo_overlay_lib::history_testing {

// By default the record counts as decided but belongs to no run: a 2-0 or 0-2 score and the reason
// "Game" pass outcome(), while a heuristic source and no run id fail belongs_to_run. A run needs a
// run id, a non-blank event id and the AuthoritativeCourse source together.
inline MatchRecord match(std::string id, std::string event_id, std::uint64_t completed_at_ms,
                         bool won, RunIdentitySource source = RunIdentitySource::CurrentHeuristic,
                         std::optional<std::string> run_id = std::nullopt) {
    MatchRecord record;
    record.id = std::move(id);
    record.run_id = std::move(run_id);
    record.run_identity_source = source;
    record.completed_at_ms = completed_at_ms;
    record.player_name = "Me";
    record.opponent_name = "Them";
    record.deck_name = "Deck";
    record.event_id = std::move(event_id);
    record.match_kind = "Limited";
    record.won = won;
    record.games_won = won ? 2 : 0;
    record.games_lost = won ? 0 : 2;
    record.reason = "Game";
    return record;
}

inline std::string replay_id(const std::string& match_id, std::uint32_t game_number) {
    return replay_store::replay_id_for_match(match_id, game_number);
}

inline tavo_log::replay::ReplayMeta meta(const std::string& id, std::uint32_t game_number,
                                         std::uint64_t recorded_at_ms = 1000) {
    tavo_log::replay::ReplayMeta out;
    out.id = id;
    out.event_id = "PremierDraft_LCI_20240101";
    out.game_number = game_number;
    out.recorded_at_ms = recorded_at_ms;
    out.complete = true;
    return out;
}

// A stored game whose frames show the given decks, in order.
inline tavo_log::replay::ReplayGame game(const tavo_log::replay::ReplayMeta& header,
                                         std::initializer_list<std::map<std::uint32_t, std::uint32_t>> decks) {
    tavo_log::replay::ReplayGame out;
    out.meta = header;
    for (const auto& deck : decks) {
        tavo_log::replay::ReplayFrame frame;
        frame.state.edit().deck = deck;
        out.frames.push_back(std::move(frame));
    }
    // Set on the stored copy once the frames are in; the caller's header keeps its own count.
    out.meta.frame_count = out.frames.size();
    return out;
}

inline history_decks::RecordedDeckCard card(std::uint32_t id, std::string name,
                                            std::vector<std::string> colors, std::uint32_t qty = 1,
                                            std::optional<std::string> mana_cost = std::nullopt,
                                            bool is_land = false) {
    history_decks::RecordedDeckCard out;
    out.arena_id = id;
    out.qty = qty;
    out.name = std::move(name);
    out.colors = std::move(colors);
    out.mana_cost = std::move(mana_cost);
    out.is_land = is_land;
    return out;
}

// A land with exactly one colour; the flag keeps that colour out of a deck's colour key.
inline history_decks::RecordedDeckCard land(std::uint32_t id, std::string name, std::string color,
                                            std::uint32_t qty) {
    return card(id, std::move(name), {std::move(color)}, qty, std::nullopt, true);
}

// A recorded, complete game deck of the match's game `game_number`.
inline history_decks::RecordedGameDeck game_deck(const std::string& match_id,
                                                 std::uint32_t game_number,
                                                 std::vector<history_decks::RecordedDeckCard> cards) {
    history_decks::RecordedGameDeck out;
    out.replay_id = replay_id(match_id, game_number);
    out.game_number = game_number;
    out.recorded_at_ms = 1000 + game_number;
    out.complete = true;
    out.status = std::string(history_decks::k_status_recorded);
    std::uint32_t total = 0;
    for (const auto& c : cards) total += c.qty;
    out.total_cards = total;
    out.metadata_complete = true;
    // One placeholder name is enough to make the facts incomplete, and deck_signature then rejects
    // the deck. An empty list stays complete with a total of 0 but is rejected too.
    for (const auto& c : cards) {
        if (c.name == history_decks::k_unknown_card) out.metadata_complete = false;
    }
    // Moved last, because the loops above still read the cards.
    out.cards = std::move(cards);
    return out;
}

// The error stays unset even if a game passed in is unavailable.
inline history_decks::RecordedMatchDecks match_decks(
    const std::string& match_id, std::vector<history_decks::RecordedGameDeck> games) {
    return history_decks::RecordedMatchDecks{
        .record_id = match_id, .games = std::move(games), .error = std::nullopt};
}

}  // namespace tavo_overlay_lib::history_testing
