#pragma once
// One finished match of the match history, and the JSON form of "matches.json": an array of
// records, newest first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

// How a record's `run_id` was obtained; written as the variant's name.
enum class RunIdentitySource {
    // The course id the course identity bound to this very match.
    AuthoritativeCourse,
    // Not bound to a course; runs are formed by heuristics.
    CurrentHeuristic,
    // Written before the source was kept; a run id it carries is not trusted.
    LegacyOpaque,
};

std::string_view run_identity_source_name(RunIdentitySource source);

struct MatchRecord {
    std::string id;
    std::optional<std::string> run_id;
    RunIdentitySource run_identity_source = RunIdentitySource::LegacyOpaque;
    std::uint64_t completed_at_ms = 0;  // 0 when the log gave no time
    std::string player_name;
    std::string opponent_name;
    std::string deck_name;
    std::string event_id;
    std::string match_kind;
    std::string queue_kind;
    bool won = false;
    std::uint32_t games_won = 0;
    std::uint32_t games_lost = 0;
    std::string reason;  // without its leading "ResultReason_"

    // Unknown keys are ignored; "run_id", "run_identity_source" and "queue_kind" may be absent.
    static tavo_base::Result<MatchRecord> read_json(const tavo_base::json::Node& node);
    // Every key, in declared order ("run_id" null when absent).
    nlohmann::ordered_json to_json() const;
    bool operator==(const MatchRecord&) const = default;
};

// A whole "matches.json"; any rejected record fails the whole text.
tavo_base::Result<std::vector<MatchRecord>> read_match_records(std::string_view text);
// The file's text: indented by two spaces, no trailing newline; "[]" when empty.
tavo_base::Result<std::string> match_records_text(const std::vector<MatchRecord>& records);
// Adds to `ours` the records of `theirs` whose match id it lacks (ours win for the same id),
// newest first, keeping at most `cap`.
void merge_match_records(std::vector<MatchRecord>& ours, std::vector<MatchRecord> theirs,
                         std::size_t cap);

}  // namespace tavo_overlay_lib
