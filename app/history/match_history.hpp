#pragma once
// The match history view of the dashboard: the overall record, every match record, the rank
// snapshots and the Limited runs, grouped afresh on every request from the stored records.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engine/match_record.hpp"
#include "app/engine/rank_point.hpp"
#include "app/engine/shared_engine.hpp"

namespace tavo_overlay_lib {

// One event run of Limited matches.
struct LimitedRunRecord {
    std::string event_id;
    std::string queue_kind;
    std::string deck_name;
    std::uint64_t started_at_ms = 0;
    std::uint64_t completed_at_ms = 0;
    std::uint32_t matches = 0;
    std::uint32_t wins = 0;
    std::uint32_t losses = 0;
    std::uint32_t games_won = 0;
    std::uint32_t games_lost = 0;
    float win_rate = 0;  // percentage
    std::vector<std::string> record_ids;  // oldest first
    // The first match was bound to its course and every later one joined through that course id.
    bool identity_verified = false;
    // Only while the runs are built: the course id of the run, and whether every match of it was
    // grouped by the heuristic.
    std::optional<std::string> run_id;
    bool heuristic_only = false;

    nlohmann::ordered_json to_json() const;
};

// The answer of get_match_history.
struct HistoryView {
    std::uint64_t matches = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    float win_rate = 0;
    std::vector<MatchRecord> records;  // newest first
    std::vector<LimitedRunRecord> runs;  // newest first
    std::vector<RankPoint> ranks;

    nlohmann::ordered_json to_json() const;
    // The same content as the page's value (members sorted by name).
    nlohmann::json to_value() const;
};

// The Limited matches grouped into runs: by course id where the log bound a match to its
// course, else by event, deck and a 24-hour window; newest first.
std::vector<LimitedRunRecord> limited_runs(std::span<const MatchRecord> records);

// The view over the Engine's records, built under the Engine mutex (a poisoned one aborts).
HistoryView get_match_history(SharedEngine& engine);

}  // namespace tavo_overlay_lib
