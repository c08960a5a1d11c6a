#include "app/history/match_history.hpp"

#include <algorithm>
#include <utility>

#include "app/engine/event_kind.hpp"
#include "app/history/json_fields.hpp"

namespace tavo_overlay_lib {
namespace {

constexpr std::uint64_t k_run_window_ms = 86'400'000;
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

void join_run(LimitedRunRecord& run, const MatchRecord& record) {
    run.identity_verified = run.identity_verified &&
                            record.run_identity_source == RunIdentitySource::AuthoritativeCourse &&
                            record.run_id && run.run_id && *record.run_id == *run.run_id;
    run.heuristic_only =
        run.heuristic_only && record.run_identity_source == RunIdentitySource::CurrentHeuristic;
    if (!run.run_id) run.run_id = record.run_id;
    run.record_ids.push_back(record.id);
    run.completed_at_ms = record.completed_at_ms;
    run.matches += 1;
    (record.won ? run.wins : run.losses) += 1;
    run.games_won += record.games_won;
    run.games_lost += record.games_lost;
    run.win_rate = rate_f32(run.wins, run.matches);
}

// The run `record` joins, or none when it starts a new one.
LimitedRunRecord* run_to_join(std::vector<LimitedRunRecord>& runs, const MatchRecord& record) {
    if (record.run_identity_source == RunIdentitySource::AuthoritativeCourse && record.run_id) {
        for (LimitedRunRecord& run : runs) {
            if (run.run_id && *run.run_id == *record.run_id && run.event_id == record.event_id) {
                return &run;
            }
        }
        return nullptr;
    }
    if (record.run_identity_source != RunIdentitySource::CurrentHeuristic || runs.empty()) {
        return nullptr;
    }
    LimitedRunRecord& last = runs.back();
    const bool joins = last.heuristic_only && last.event_id == record.event_id &&
                       last.deck_name == record.deck_name && !(last.run_id && record.run_id) &&
                       last.losses < k_run_loss_limit &&
                       record.completed_at_ms >= last.completed_at_ms &&
                       record.completed_at_ms - last.completed_at_ms <= k_run_window_ms;
    return joins ? &last : nullptr;
}

}  // namespace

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
        if (record.run_identity_source != RunIdentitySource::LegacyOpaque &&
            is_limited_record(record)) {
            selected.push_back(&record);
        }
    }
    std::stable_sort(selected.begin(), selected.end(), [](const auto* a, const auto* b) {
        return a->completed_at_ms < b->completed_at_ms;
    });
    std::vector<LimitedRunRecord> runs;
    for (const MatchRecord* record : selected) {
        if (LimitedRunRecord* run = run_to_join(runs, *record)) {
            join_run(*run, *record);
        } else {
            runs.push_back(start_run(*record));
        }
    }
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
        return a.completed_at_ms > b.completed_at_ms;
    });
    return runs;
}

HistoryView get_match_history(SharedEngine& engine) {
    HistoryView view;
    auto guard = engine.lock();
    view.matches = guard->matches.size();
    view.wins = static_cast<std::uint64_t>(std::count_if(
        guard->matches.begin(), guard->matches.end(), [](const auto& r) { return r.won; }));
    view.losses = view.matches - view.wins;
    view.win_rate = rate_f32(view.wins, view.matches);
    view.records = guard->matches;
    view.runs = limited_runs(view.records);
    view.ranks = guard->ranks;
    return view;
}

}  // namespace tavo_overlay_lib
