#pragma once
// What the personal profile looks at: the page's filter (set, queue, time window, lands), the
// queue and set scope of an event name or match record, the filter test of a record, the Limited
// records of the history (each match once) and the recorded games that certainly belong to a
// match. Pure functions over read-only inputs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engine/match_record.hpp"
#include "app/history/history_decks.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib::personal_profile {

inline constexpr std::string_view k_unknown_set = "unknown";

struct ProfileFilter {
    std::optional<std::string> set = std::nullopt;      // a set code, or "unknown" for none
    std::optional<std::string> queue = std::nullopt;    // a queue key or a raw event id
    std::optional<std::uint64_t> from_ms = std::nullopt;  // inclusive
    std::optional<std::uint64_t> to_ms = std::nullopt;    // exclusive
    bool include_lands = false;

    // An object (unknown keys ignored, a repeated key refused) or an array of the five values in
    // field order; null reads as absent except for `include_lands`, which takes only a boolean.
    static tavo_base::Result<ProfileFilter> read_json(const tavo_base::json::Node& node);
    nlohmann::ordered_json to_json() const;
    bool operator==(const ProfileFilter&) const = default;
};

// The command argument "filter": missing or null gives the default filter.
tavo_base::Result<ProfileFilter> read_filter_argument(const std::optional<nlohmann::json>& value);

struct QueueOption {
    std::string key;
    std::string label;

    nlohmann::ordered_json to_json() const;
    bool operator==(const QueueOption&) const = default;
};

struct ProfileOptions {
    std::vector<std::string> sets;
    std::vector<QueueOption> queues;

    nlohmann::ordered_json to_json() const;
    bool operator==(const ProfileOptions&) const = default;
};

// The queue key ("queue:{name}", "unclassified-limited" or "event:{event name}"), its label and
// the set code read from the event name.
struct Scope {
    std::string queue_key;
    std::string label;
    std::optional<std::string> set_code;

    bool operator==(const Scope&) const = default;
};

Scope event_scope(std::string_view event_name);
// A Limited record with a blank event id is "unclassified-limited"; else `event_scope`.
Scope record_scope(const MatchRecord& record);
bool record_matches_filter(const MatchRecord& record, const ProfileFilter& filter);
// The Limited records, the first of each id, in input order.
std::vector<const MatchRecord*> unique_limited_records(std::span<const MatchRecord> records);
// The recorded, complete, untruncated games of the first entry for the match whose replay id is
// the match's own for their game number, each replay once, by game number then replay id.
std::vector<const history_decks::RecordedGameDeck*> exact_recorded_games(
    std::string_view match_id, std::span<const history_decks::RecordedMatchDecks> decks);

}  // namespace tavo_overlay_lib::personal_profile
