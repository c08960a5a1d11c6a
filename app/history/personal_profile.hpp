#pragma once
// The personal profile of the dashboard: Limited results, colour archetypes, card usage with
// personal games-in-hand, deck shape, daily trend, support notes, the pick-to-deck conversion of
// linked drafts and Limited performance, for the matches a filter selects. `project` and
// `project_with_drafts` are pure; `load_personal_profile` gathers their inputs from the Engine
// and the replay store.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engine/match_record.hpp"
#include "app/engine/shared_engine.hpp"
#include "app/history/draft_association.hpp"
#include "app/history/history_decks.hpp"
#include "app/history/limited_performance.hpp"
#include "app/history/profile_filter.hpp"
#include "app/replay/replay_store.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib::personal_profile {

inline constexpr std::string_view k_filter_window_error =
    "Profile filter from_ms must not be later than to_ms";
inline constexpr std::string_view k_profile_failed = "Personal profile lookup failed";
inline constexpr std::string_view k_decks_unreadable = "Some recorded game decks could not be read.";

struct ProfileSummary {
    std::uint64_t matches = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::optional<double> win_rate;
    std::uint64_t games_won = 0;
    std::uint64_t games_lost = 0;
    std::optional<double> game_win_rate;

    nlohmann::ordered_json to_json() const;
};

struct ProfileCoverage {
    std::uint64_t matches_with_decks = 0;
    std::uint64_t recorded_game_decks = 0;
    std::uint64_t unclassified_matches = 0;
    std::optional<std::string> archive_error;

    nlohmann::ordered_json to_json() const;
};

struct ArchetypeView {
    std::string key;     // a colour string, "unknown" or "mixed"
    std::string colors;  // the colour string, "Unknown" or "Mixed"
    std::uint64_t matches = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::optional<double> win_rate;
    std::uint64_t runs = 0;

    nlohmann::ordered_json to_json() const;
};

struct CardUsageView {
    std::uint32_t arena_id = 0;
    std::string name;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::optional<std::string> mana_cost;
    std::vector<std::string> colors;
    bool is_land = false;
    std::uint64_t games = 0;
    std::uint64_t copies = 0;
    double avg_copies = 0;
    std::optional<std::uint64_t> gih_wins;
    std::optional<std::uint64_t> gih_games;
    std::optional<double> gih_win_rate;

    nlohmann::ordered_json to_json() const;
};

struct DeckShapeView {
    std::uint64_t decks = 0;
    std::optional<double> average_lands;
    std::optional<double> average_cards;

    nlohmann::ordered_json to_json() const;
};

struct TrendPoint {
    std::string period;  // UTC day, "YYYY-MM-DD"
    std::uint64_t matches = 0;
    std::uint64_t wins = 0;
    std::optional<double> win_rate;

    nlohmann::ordered_json to_json() const;
};

struct SupportView {
    std::string personal_gih = "unavailable_capture";
    std::string draft_conversion = "unavailable_association";

    nlohmann::ordered_json to_json() const;
};

struct PersonalProfileView {
    std::uint32_t schema_version = 1;
    std::uint64_t generated_at_ms = 0;
    ProfileOptions options;
    ProfileFilter scope;
    ProfileSummary summary;
    ProfileCoverage coverage;
    std::vector<ArchetypeView> archetypes;
    std::vector<CardUsageView> cards;
    DeckShapeView deck_shape;
    std::vector<TrendPoint> trend;
    SupportView support;
    draft_association::ConversionView draft_conversion;
    limited_performance::LimitedPerformance performance;

    nlohmann::ordered_json to_json() const;
};

// ---- Sections ----

// The colours a deck's spells need: required symbols first, unpaid hybrid choices that share
// nothing with them next, the cards' own colours when neither gives any; "C" for none.
std::string deck_colors(std::span<const history_decks::RecordedDeckCard> cards);
// Colour archetypes first (fewer letters first, then by bytes), then "unknown", then "mixed".
std::tuple<std::uint8_t, std::size_t, std::string> archetype_order(std::string_view key);

struct MatchArchetype {
    std::string key;
    std::string label;
    bool classified = false;
};
// The one colour string every recorded game of the match reads; "unknown" unless every game is
// recorded with complete card data, "mixed" when two games differ.
MatchArchetype match_archetype(const MatchRecord& record,
                               std::span<const history_decks::RecordedGameDeck* const> games);

// The UTC calendar day of a Unix millisecond, the year padded to four digits.
std::string trend_period(std::uint64_t completed_at_ms);

// The deck card ids of the frames that `known` lacks.
std::set<std::uint32_t> replay_card_ids(std::span<const tavo_log::replay::ReplayFrame> frames,
                                        const history_decks::MetadataMap& known);

// ---- Projection ----

// The profile without its draft-conversion section; fails only on an inverted time window.
tavo_base::Result<PersonalProfileView> project(
    std::span<const MatchRecord> records, std::span<const history_decks::RecordedMatchDecks> decks,
    const ProfileFilter& filter, std::uint64_t generated_at_ms,
    const std::optional<std::string>& archive_error);

// The whole profile: the association of the drafts with the filter's runs, then `project`.
tavo_base::Result<PersonalProfileView> project_with_drafts(
    std::span<const MatchRecord> records, std::span<const history_decks::RecordedMatchDecks> decks,
    std::span<const draft_association::DraftInput> drafts, const ProfileFilter& filter,
    std::uint64_t generated_at_ms, const std::optional<std::string>& archive_error);

// ---- Gathering ----

// The replay store as the profile reads it: the listing and the load of one replay.
struct ReplayReader {
    std::function<tavo_base::Result<replay_store::ReplayListing>()> list;
    std::function<tavo_base::Result<tavo_log::replay::ReplayGame>(const std::string&)> load;

    // Keeps the store alive as long as the reader.
    static ReplayReader of(std::shared_ptr<replay_store::ReplayStore> store);
};

// Unix milliseconds of the system clock; 0 before 1970.
std::uint64_t system_now_ms();

// The profile for `filter`: the Engine's records and drafts copied under its mutex, the recorded
// games of the filtered Limited records loaded without it. Blocking: run it on the task pool.
// Fails with the window error, "Companion state is unavailable", the store's listing failure or
// "Personal profile lookup failed" when the work ends abnormally.
tavo_base::Result<PersonalProfileView> load_personal_profile(
    SharedEngine& engine, const ReplayReader& replays, const ProfileFilter& filter,
    const std::function<std::uint64_t()>& now_ms = system_now_ms);

}  // namespace tavo_overlay_lib::personal_profile
