/*
 * Builds the match history view: it copies records and rank snapshots out of the engine under its
 * lock, then counts wins and groups Limited runs from the copy. Grouping walks the records oldest
 * first; run_to_join picks a run for each record, join_run extends it, and start_run opens a new
 * one when none fits. Course matches find their run through an index by event and run id, while
 * heuristic matches can join only the run opened last.
 */
#include "app/history/match_history.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "app/engine/event_kind.hpp"
#include "app/history/json_fields.hpp"

namespace tavo_overlay_lib {
namespace {

// The longest gap, inclusive, between the last match of a heuristic run and the next one. After a
// match at 1000, one at 86,401,000 still joins and one at 86,401,001 does not.
constexpr std::uint64_t k_run_window_ms = 86'400'000;
// A run with this many losses takes no further heuristic match; matches joining by course id are
// not held to it.
constexpr std::uint32_t k_run_loss_limit = 3;

float rate_f32(std::uint64_t wins, std::uint64_t matches) {
    if (matches == 0) return 0.0f;
    return static_cast<float>(wins) / static_cast<float>(matches) * 100.0f;
}

LimitedRunRecord start_run(const MatchRecord& record) {
    LimitedRunRecord run;
    run.event_id = record.event_id;
    run.queue_kind = record.queue_kind.empty() ? queue_kind(record.event_id) : record.queue_kind;
    run.deck_name = record.deck_name;
    run.started_at_ms = record.completed_at_ms;
    run.completed_at_ms = record.completed_at_ms;
    run.matches = 1;
    run.wins = record.won ? 1 : 0;
    run.losses = record.won ? 0 : 1;
    run.games_won = record.games_won;
    run.games_lost = record.games_lost;
    run.win_rate = record.won ? 100.0f : 0.0f;
    run.record_ids.push_back(record.id);
    run.identity_verified = record.run_identity_source == RunIdentitySource::AuthoritativeCourse;
    run.run_id = record.run_id;
    run.heuristic_only = record.run_identity_source == RunIdentitySource::CurrentHeuristic;
    return run;
}

// Both flags can only turn from true to false here: one heuristic match ends identity_verified for
// good, and one course match ends heuristic_only.
void join_run(LimitedRunRecord& run, const MatchRecord& record) {
    run.identity_verified = run.identity_verified &&
                            record.run_identity_source == RunIdentitySource::AuthoritativeCourse &&
                            record.run_id && run.run_id && *record.run_id == *run.run_id;
    run.heuristic_only =
        run.heuristic_only && record.run_identity_source == RunIdentitySource::CurrentHeuristic;
    // A run opened without an id takes the first one a later match brings and then keeps it.
    if (!run.run_id) run.run_id = record.run_id;
    run.record_ids.push_back(record.id);
    // Records arrive oldest first, so plain assignment moves the end of the run forward.
    run.completed_at_ms = record.completed_at_ms;
    run.matches += 1;
    (record.won ? run.wins : run.losses) += 1;
    run.games_won += record.games_won;
    run.games_lost += record.games_lost;
    run.win_rate = rate_f32(run.wins, run.matches);
}

// The open runs of authoritative course ids, by event and run id, so that joining one is a lookup.
using RunIndex = std::map<std::pair<std::string_view, std::string_view>, std::size_t>;

// The index in `runs` of the run `record` joins, or none when it starts a new one.
std::optional<std::size_t> run_to_join(const std::vector<LimitedRunRecord>& runs, const RunIndex& index,
                                       const MatchRecord& record) {
    // A course match with an id never falls back to the heuristic: an id not yet in the index
    // opens a new run, even right after a similar match.
    if (record.run_identity_source == RunIdentitySource::AuthoritativeCourse && record.run_id) {
        const auto found = index.find({record.event_id, *record.run_id});
        if (found == index.end()) return std::nullopt;
        return found->second;
    }
    if (record.run_identity_source != RunIdentitySource::CurrentHeuristic || runs.empty()) {
        return std::nullopt;
    }
    const LimitedRunRecord& last = runs.back();
    // At most one side may carry a run id; two ids keep the matches apart even when they are
    // equal. The >= test stands before the subtraction because the times are unsigned and an
    // earlier record would wrap around.
    const bool joins = last.heuristic_only && last.event_id == record.event_id &&
                       last.deck_name == record.deck_name && !(last.run_id && record.run_id) &&
                       last.losses < k_run_loss_limit &&
                       record.completed_at_ms >= last.completed_at_ms &&
                       record.completed_at_ms - last.completed_at_ms <= k_run_window_ms;
    if (!joins) return std::nullopt;
    return runs.size() - 1;
}

}  // namespace

// run_id and heuristic_only are left out on purpose, since they serve only the grouping.
nlohmann::ordered_json LimitedRunRecord::to_json() const {
    nlohmann::ordered_json out;
    out["event_id"] = event_id;
    out["queue_kind"] = queue_kind;
    out["deck_name"] = deck_name;
    out["started_at_ms"] = started_at_ms;
    out["completed_at_ms"] = completed_at_ms;
    out["matches"] = matches;
    out["wins"] = wins;
    out["losses"] = losses;
    out["games_won"] = games_won;
    out["games_lost"] = games_lost;
    // This is the JSON helper of history_json, not the function of the same name above that
    // computes a percentage.
    out["win_rate"] = history_json::rate_f32(win_rate);
    out["record_ids"] = record_ids;
    out["identity_verified"] = identity_verified;
    return out;
}

nlohmann::ordered_json HistoryView::to_json() const {
    nlohmann::ordered_json out;
    out["matches"] = matches;
    out["wins"] = wins;
    out["losses"] = losses;
    out["win_rate"] = history_json::rate_f32(win_rate);
    auto rows = nlohmann::ordered_json::array();
    for (const MatchRecord& record : records) rows.push_back(record.to_json());
    out["records"] = std::move(rows);
    // The array was moved into the output, so it needs a fresh value before reuse; starting from
    // array() also writes an empty list as [] instead of null.
    rows = nlohmann::ordered_json::array();
    for (const LimitedRunRecord& run : runs) rows.push_back(run.to_json());
    out["runs"] = std::move(rows);
    rows = nlohmann::ordered_json::array();
    for (const RankPoint& point : ranks) rows.push_back(point.to_json());
    out["ranks"] = std::move(rows);
    return out;
}

nlohmann::json HistoryView::to_value() const { return nlohmann::json(to_json()); }

std::vector<LimitedRunRecord> limited_runs(std::span<const MatchRecord> records) {
    std::vector<const MatchRecord*> selected;
    for (const MatchRecord& record : records) {
        // Records with an opaque legacy identity open and join no run, though they still count in
        // the totals of the view.
        if (record.run_identity_source != RunIdentitySource::LegacyOpaque &&
            is_limited_record(record)) {
            selected.push_back(&record);
        }
    }
    // run_to_join compares only with the last run and its latest time, so it depends on this
    // order. Matches with equal times keep their input order.
    std::stable_sort(selected.begin(), selected.end(), [](const auto* a, const auto* b) {
        return a->completed_at_ms < b->completed_at_ms;
    });
    std::vector<LimitedRunRecord> runs;
    RunIndex index;  // keys view the records, which outlive the loop
    for (const MatchRecord* record : selected) {
        if (const auto joined = run_to_join(runs, index, *record)) {
            LimitedRunRecord& run = runs[*joined];
            // Read before join_run, which may fill in the id. A heuristic run that gains an id is
            // then indexed, so a later course match with that id can join it.
            const bool had_run_id = run.run_id.has_value();
            join_run(run, *record);
            if (!had_run_id && run.run_id) index.try_emplace({record->event_id, *record->run_id}, *joined);
        } else {
            runs.push_back(start_run(*record));
            // The key views the record's strings and not the run's, because growing the vector
            // moves the runs. try_emplace keeps the first run when another one opens with the same
            // event and id.
            if (record->run_id) index.try_emplace({record->event_id, *record->run_id}, runs.size() - 1);
        }
    }
    // Sorting has to wait until the loop is done, as the index holds positions in the unsorted
    // vector.
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
        return a.completed_at_ms > b.completed_at_ms;
    });
    return runs;
}

HistoryView get_match_history(SharedEngine& engine) {
    HistoryView view;
    {
        // Only the copy holds the Engine mutex; the totals and runs are built from it afterwards.
        auto guard = engine.lock();
        view.records = guard->matches;
        view.ranks = guard->ranks;
    }
    view.matches = view.records.size();
    view.wins = static_cast<std::uint64_t>(std::count_if(
        view.records.begin(), view.records.end(), [](const auto& r) { return r.won; }));
    // Whatever is not marked won counts as a loss here, over all records and not just the Limited
    // ones.
    view.losses = view.matches - view.wins;
    view.win_rate = rate_f32(view.wins, view.matches);
    view.runs = limited_runs(view.records);
    return view;
}

}  // namespace tavo_overlay_lib
