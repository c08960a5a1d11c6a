#pragma once
// The recorded games of a match record: which stored replays belong to it, the deck the player
// submitted in each (read from the frames' deck snapshots), and the card facts of the local card
// store that decorate its rows. Pure functions over copies; the commands do the listing, loading
// and locking.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "log/replay_records.hpp"

namespace tavo_overlay_lib::history_decks {

inline constexpr std::string_view k_unknown_card = "Unknown card";
inline constexpr std::string_view k_status_recorded = "recorded";
inline constexpr std::string_view k_status_unavailable = "unavailable";
inline constexpr std::string_view k_no_recorded_deck =
    "No recorded deck is available for this saved match.";
inline constexpr std::string_view k_some_decks_unavailable =
    "Some recorded games could not provide a submitted deck; other games remain available.";

// Facts of one card from the card store; never written.
struct CardMetadata {
    std::string name;
    // The stored colours, or the basic land colours of name and type line when there are none.
    std::vector<std::string> colors;
    std::optional<std::string> mana_cost;  // absent when blank
    std::optional<std::string> image;      // only on the card-image host
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
    bool is_land = false;

    bool operator==(const CardMetadata&) const = default;
};

using MetadataMap = std::map<std::uint32_t, CardMetadata>;

struct RecordedDeckCard {
    std::uint32_t arena_id = 0;
    std::uint32_t qty = 0;
    std::string name;  // "Unknown card" without a usable stored name
    std::vector<std::string> colors;
    std::optional<std::string> mana_cost;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::vector<std::string> image_faces;
    bool is_land = false;

    nlohmann::ordered_json to_json() const;
    bool operator==(const RecordedDeckCard&) const = default;
};

// The submitted deck of one recorded game.
struct RecordedGameDeck {
    std::string replay_id;
    std::uint32_t game_number = 0;
    std::uint64_t recorded_at_ms = 0;
    bool complete = false;
    bool truncated = false;
    std::string status;  // "recorded" or "unavailable"
    std::optional<std::uint32_t> total_cards;
    bool metadata_complete = false;
    std::vector<RecordedDeckCard> cards;
    // The stored game's hand record; not written.
    std::optional<tavo_log::replay::GameAnalytics> analytics;

    bool recorded() const { return status == k_status_recorded; }
    nlohmann::ordered_json to_json() const;
    bool operator==(const RecordedGameDeck&) const = default;
};

// The answer of get_recorded_match_decks.
struct RecordedMatchDecks {
    std::string record_id;
    std::vector<RecordedGameDeck> games;
    std::optional<std::string> error;

    nlohmann::ordered_json to_json() const;
    bool operator==(const RecordedMatchDecks&) const = default;
};

struct HistoryRecording {
    std::string record_id;
    std::vector<tavo_log::replay::ReplayMeta> replays;

    nlohmann::ordered_json to_json() const;
    bool operator==(const HistoryRecording&) const = default;
};

// The answer of get_history_recordings.
struct HistoryRecordings {
    std::vector<HistoryRecording> records;
    std::optional<std::string> error;

    nlohmann::ordered_json to_json() const;
};

// One recorded game as the commands hand it over: the listing's header and the load result.
struct LoadedReplay {
    tavo_log::replay::ReplayMeta meta;
    tavo_base::Result<tavo_log::replay::ReplayGame> game;
};

// Ascending game number, then recorded time, then id; stable.
void sort_replays(std::vector<tavo_log::replay::ReplayMeta>& replays);

// Copies of the headers whose id is the replay id of `record_id` and their own game number, in
// `sort_replays` order.
std::vector<tavo_log::replay::ReplayMeta> exact_replays(
    std::string_view record_id, std::span<const tavo_log::replay::ReplayMeta> replays);

// One entry per record id (in the given order) that has recorded games.
std::vector<HistoryRecording> project_history_recordings(
    std::span<const std::string> record_ids, std::span<const tavo_log::replay::ReplayMeta> replays);

// The letters (WUBRG order, each once) of the basic land words in name and type line.
std::vector<std::string> basic_land_colors(std::string_view name, std::string_view type_line);

// The facts of every id the store has a row for; ids without a row, or whose read fails, are
// left out.
MetadataMap metadata_from_db(const tavo_cards::CardDb& db, const std::set<std::uint32_t>& ids);

// Every card id of the frames' decks.
std::set<std::uint32_t> deck_card_ids(std::span<const tavo_log::replay::ReplayFrame> frames);

// The submitted deck of each game (unavailable ones included) and the sentence telling the page
// which games lack one.
RecordedMatchDecks project_loaded_match_decks(std::string_view record_id,
                                              std::span<const LoadedReplay> games,
                                              const MetadataMap& metadata,
                                              const std::optional<std::string>& listing_warning);

// A blank name or exactly "Unknown card": the row has no usable metadata.
bool unusable_card_name(std::string_view name);

}  // namespace tavo_overlay_lib::history_decks
