// The Engine's rank and match histories: adding points and matches, and saving both files.

#include <algorithm>
#include <array>
#include <utility>

#include "app/engine/engine.hpp"
#include "app/engine/event_kind.hpp"

namespace tavo_overlay_lib {
namespace {

constexpr std::string_view k_reason_prefix = "ResultReason_";

std::string strip_reason(std::string_view reason) {
    while (reason.starts_with(k_reason_prefix)) reason.remove_prefix(k_reason_prefix.size());
    return std::string(reason);
}

// Compares everything but the capture time, so the same standing seen later counts as already
// known.
bool same_rank(const RankPoint& point, std::string_view mode, const tavo_log::RankDetails& rank) {
    return point.mode == mode && point.season_ordinal == rank.season_ordinal &&
           point.rank_class == rank.rank_class && point.level == rank.level &&
           point.step == rank.step && point.wins == rank.matches_won &&
           point.losses == rank.matches_lost && point.draws == rank.matches_drawn;
}

// A stored non-authoritative record of the same match, completed again with its proven course.
bool upgrades(const MatchRecord& record, const tavo_log::CompletedMatch& completed) {
    // A record that already has an authoritative course fails here, so it is upgraded at most
    // once. The result must agree as well: a stored 2-1 does not take the course of a completion
    // that says 2-0.
    return record.run_identity_source != RunIdentitySource::AuthoritativeCourse &&
           completed.course_authoritative && completed.authoritative_course_id &&
           record.event_id == completed.event_id && record.player_name == completed.player_name &&
           record.opponent_name == completed.opponent_name && record.won == completed.won &&
           record.games_won == completed.games_won && record.games_lost == completed.games_lost;
}

}  // namespace

// Adds up to two points, one per mode, and returns true only if at least one was new. Each is
// checked against the whole history, not just the latest point, so reading the same snapshot again
// adds nothing and saves nothing.
bool Engine::record_rank(const std::pair<tavo_log::RankDetails, tavo_log::RankDetails>& snapshot,
                         std::uint64_t captured_at_ms) {
    const std::array<std::pair<std::string_view, const tavo_log::RankDetails*>, 2> modes{{
        {"Constructed", &snapshot.first},
        {"Limited", &snapshot.second},
    }};
    bool added = false;
    for (const auto& [mode, rank] : modes) {
        const bool known = std::any_of(ranks.begin(), ranks.end(), [&](const RankPoint& point) {
            return same_rank(point, mode, *rank);
        });
        if (known) continue;
        ranks.push_back(RankPoint{
            .captured_at_ms = captured_at_ms,
            .mode = std::string(mode),
            .season_ordinal = rank->season_ordinal,
            .rank_class = rank->rank_class,
            .level = rank->level,
            .step = rank->step,
            .wins = rank->matches_won,
            .losses = rank->matches_lost,
            .draws = rank->matches_drawn,
        });
        added = true;
    }
    if (!added) return false;
    // Snapshots may arrive out of time order, and the trim below needs the oldest in front. Both
    // points of one snapshot share a time, and the stable sort keeps Constructed before Limited.
    std::stable_sort(ranks.begin(), ranks.end(), [](const RankPoint& a, const RankPoint& b) {
        return a.captured_at_ms < b.captured_at_ms;
    });
    // Drops from the front: with two points over the limit, the two oldest go.
    if (ranks.size() > k_max_history) {
        ranks.erase(ranks.begin(), ranks.end() - static_cast<std::ptrdiff_t>(k_max_history));
    }
    save_ranks();
    return true;
}

bool Engine::record_match(tavo_log::CompletedMatch completed, std::string_view deck_name) {
    // The id is what tells a repeated match from a new one, so a match without an id is not
    // recorded.
    if (completed.match_id.empty()) return false;
    const auto stored = std::find_if(matches.begin(), matches.end(), [&](const MatchRecord& record) {
        return record.id == completed.match_id;
    });
    // A match already stored is left alone unless this completion proves its course. Only the run
    // id and its source then change, so the list needs no new sort.
    if (stored != matches.end()) {
        if (!upgrades(*stored, completed)) return false;
        stored->run_id = std::move(completed.authoritative_course_id);
        stored->run_identity_source = RunIdentitySource::AuthoritativeCourse;
        save_matches();
        return true;
    }

    MatchRecord record;
    record.id = std::move(completed.match_id);
    record.run_id = std::move(completed.authoritative_course_id);
    record.run_identity_source = completed.course_authoritative
                                     ? RunIdentitySource::AuthoritativeCourse
                                     : RunIdentitySource::CurrentHeuristic;
    // A match without a time gets 0, which places it behind the dated ones and among the first to
    // be trimmed.
    record.completed_at_ms = completed.timestamp.value_or(0);
    record.player_name = std::move(completed.player_name);
    record.opponent_name = std::move(completed.opponent_name);
    record.deck_name = deck_name.empty() ? std::string("Unknown deck") : std::string(deck_name);
    // Both kinds are worked out before `event_id` is moved into the record below; after the move
    // they would read a string with unspecified contents.
    record.match_kind = match_kind(completed.event_id);
    record.queue_kind = queue_kind(completed.event_id);
    record.event_id = std::move(completed.event_id);
    record.won = completed.won;
    record.games_won = completed.games_won;
    record.games_lost = completed.games_lost;
    record.reason = strip_reason(completed.reason);

    matches.push_back(std::move(record));
    // Newest first, the reverse of the rank history, so cutting the tail below drops the oldest
    // matches. With equal times the new match stays behind those already stored.
    std::stable_sort(matches.begin(), matches.end(), [](const MatchRecord& a, const MatchRecord& b) {
        return a.completed_at_ms > b.completed_at_ms;
    });
    if (matches.size() > k_max_history) matches.resize(k_max_history);
    save_matches();
    return true;
}

namespace {

// For a history file changed from outside: its records join `list` before the list is saved.
template <class T>
HistoryFile::Merge merging_into(std::vector<T>& list,
                                tavo_base::Result<std::vector<T>> (*read)(std::string_view),
                                void (*merge)(std::vector<T>&, std::vector<T>, std::size_t),
                                tavo_base::Result<std::string> (*text_of)(const std::vector<T>&)) {
    // The list is captured by reference and must outlive the callback. The merge changes the
    // Engine's own list, so a save can add records to it and invalidate iterators into it.
    return [&list, read, merge, text_of](std::string_view on_disk) -> std::optional<std::string> {
        auto theirs = read(on_disk);
        // Text that cannot be read gives no merged text and leaves the list untouched.
        if (!theirs) return std::nullopt;
        merge(list, std::move(*theirs), Engine::k_max_history);
        auto text = text_of(list);
        return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
    };
}

}  // namespace

// Holds back saves or lets them go; it does nothing unless `m_history_holds` is set. However many
// saves were asked for during a hold, releasing it writes each history at most once.
void Engine::hold_history_saves(bool held) {
    if (!m_history_holds) return;
    m_history_held = held;
    if (held) return;
    // The hold is already lifted at this point, or save_matches would only mark itself as waiting
    // again. The exchange clears the mark, so a second release does not save twice.
    if (std::exchange(m_matches_waiting, false)) save_matches();
    if (std::exchange(m_ranks_waiting, false)) save_ranks();
}

void Engine::save_matches() {
    if (m_history_held) {
        m_matches_waiting = true;
        return;
    }
    // If the records cannot be turned into text, the file is not written. The merge callback goes
    // along for the case that the file was changed from outside.
    if (auto text = match_records_text(matches)) {
        m_matches_file.save(*text, merging_into(matches, read_match_records, merge_match_records,
                                                match_records_text));
    }
}

void Engine::save_ranks() {
    // Ranks have a waiting mark of their own, so a hold during which only matches changed does not
    // rewrite the rank file.
    if (m_history_held) {
        m_ranks_waiting = true;
        return;
    }
    if (auto text = rank_points_text(ranks)) {
        m_ranks_file.save(*text, merging_into(ranks, read_rank_points, merge_rank_points,
                                              rank_points_text));
    }
}

}  // namespace tavo_overlay_lib
