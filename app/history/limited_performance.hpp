#pragma once
// Limited performance of the profile: decided Limited matches by event run (only runs whose
// identity is the game log's course id; the rest in one "unlinked" row) and by the colours of
// the game-one deck (only when that evidence is complete and unambiguous, else "unknown").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engine/match_record.hpp"
#include "app/history/history_decks.hpp"
#include "app/history/profile_filter.hpp"

namespace tavo_overlay_lib::limited_performance {

inline constexpr std::string_view k_unknown_colours = "unknown";
inline constexpr std::string_view k_unlinked = "unlinked";

struct LimitedMatchView {
    std::string id;
    std::uint64_t completed_at_ms = 0;
    bool won = false;
    std::string color_key;
    bool deck_available = false;
    std::vector<std::string> replay_ids;

    nlohmann::ordered_json to_json() const;
    bool operator==(const LimitedMatchView&) const = default;
};

struct LimitedRunView {
    std::string key;
    std::optional<std::string> run_id;
    std::string event_label;
    std::uint64_t completed_at_ms = 0;
    std::uint64_t matches = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::optional<double> win_rate;
    std::vector<std::string> match_ids;
    std::vector<LimitedMatchView> records;

    nlohmann::ordered_json to_json() const;
};

struct LimitedColourView {
    std::string key;
    std::string colors;
    std::uint64_t matches = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::optional<double> win_rate;
    std::uint64_t runs = 0;
    std::vector<std::string> match_ids;

    nlohmann::ordered_json to_json() const;
};

struct LimitedPerformance {
    std::uint64_t history_matches = 0;
    std::vector<std::string> match_ids;
    std::uint64_t runs_represented = 0;
    std::vector<LimitedColourView> colours;
    std::vector<LimitedRunView> runs;

    nlohmann::ordered_json to_json() const;
};

enum class Outcome { Won, Lost, None };

// None without games won or lost, or for a draw, tie, no result, abandon or cancel reason.
Outcome outcome(const MatchRecord& record);

// (arena id, qty, name, sorted colours, is land) per row, sorted; none unless every row is usable.
using DeckSignature =
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string, std::vector<std::string>, bool>>;
std::optional<DeckSignature> deck_signature(const history_decks::RecordedGameDeck& deck);

// The sort key of a colour key: [6] for "unknown", [5] for "C", else one number per letter.
std::vector<std::uint8_t> color_order(std::string_view key);

// The colour key and deck availability of one match, with its recorded games.
struct MatchEvidence {
    std::string color_key;
    bool deck_available = false;
    std::vector<std::string> replay_ids;
};

// The recorded games of every entry of the match whose replay id is the match's own.
std::vector<const history_decks::RecordedGameDeck*> exact_games(
    const MatchRecord& record, std::span<const history_decks::RecordedMatchDecks> decks);
MatchEvidence match_evidence(const MatchRecord& record,
                             std::span<const history_decks::RecordedMatchDecks> decks);

LimitedPerformance project(std::span<const MatchRecord> records,
                           std::span<const history_decks::RecordedMatchDecks> decks,
                           const personal_profile::ProfileFilter& filter);

}  // namespace tavo_overlay_lib::limited_performance
