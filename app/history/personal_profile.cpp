/*
 * Turns Limited match records and their recorded decks into the personal profile: totals, daily
 * trend, archetypes, card usage, deck shape and draft links. project checks the time window,
 * removes repeated records, keeps the decided matches that pass the filter, and derives the totals
 * and deck figures from that one list. project_with_drafts groups records into runs, associates
 * them with drafts, and then places the result in the view that project returns. The to_json
 * methods write the view out.
 */
#include "app/history/personal_profile.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/history/json_fields.hpp"
#include "app/history/profile_sections.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::personal_profile {
namespace {

using history_decks::RecordedGameDeck;
using history_decks::RecordedMatchDecks;
using history_json::optional_value;
using history_json::percentage;
using history_json::saturating_add;

constexpr std::uint64_t k_day_ms = 86'400'000;

template <class Rows>
nlohmann::ordered_json rows_json(const Rows& rows) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& row : rows) out.push_back(row.to_json());
    return out;
}

// Works on the records before filtering, so the choices do not shrink when a filter is set. The
// set and the map remove duplicates and sort by set code and queue key; the first label seen for a
// queue key is kept.
ProfileOptions profile_options(const std::vector<const MatchRecord*>& records) {
    std::set<std::string> sets;
    std::map<std::string, std::string> queues;
    for (const MatchRecord* record : records) {
        const Scope scope = record_scope(*record);
        sets.insert(scope.set_code.value_or(std::string(k_unknown_set)));
        queues.try_emplace(scope.queue_key, scope.label);
    }
    ProfileOptions out;
    out.sets.assign(sets.begin(), sets.end());
    for (const auto& [key, label] : queues) out.queues.push_back(QueueOption{key, label});
    return out;
}

// Groups by the text of the day, which sorts like the date because it is written year first with
// padded zeros. A day without matches gets no point.
std::vector<TrendPoint> trend(const std::vector<const MatchRecord*>& decided) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> days;
    for (const MatchRecord* record : decided) {
        // A time of 0 would land on 1970-01-01. Such a match still counts in the summary, so the
        // trend can add up to fewer matches than the totals.
        if (record->completed_at_ms == 0) continue;
        auto& [matches, wins] = days[trend_period(record->completed_at_ms)];
        ++matches;
        if (record->won) ++wins;
    }
    std::vector<TrendPoint> out;
    for (const auto& [period, counts] : days) {
        out.push_back(TrendPoint{.period = period,
                                 .matches = counts.first,
                                 .wins = counts.second,
                                 .win_rate = percentage(counts.second, counts.first)});
    }
    return out;
}

// One card with an unusable name rules out the whole deck, since its land and card counts could
// not be relied on for an average.
bool measurable(const RecordedGameDeck& game) {
    return game.metadata_complete &&
           std::none_of(game.cards.begin(), game.cards.end(), [](const auto& card) {
               return history_decks::unusable_card_name(card.name);
           });
}

// Adds up the measurable decks and divides only in view, so a rejected deck affects neither the
// sums nor the divisor.
struct DeckTotals {
    std::uint64_t decks = 0;
    std::uint64_t lands = 0;
    std::uint64_t cards = 0;

    void measure(const RecordedGameDeck& game) {
        if (!measurable(game)) return;
        ++decks;
        std::uint64_t sum = 0;
        for (const auto& card : game.cards) {
            sum = saturating_add(sum, card.qty);
            if (card.is_land) lands = saturating_add(lands, card.qty);
        }
        // A recorded total takes precedence over the sum of the rows. With 23 spells and 17 lands
        // the deck adds 40 cards, but a total_cards of 41 would add 41; lands are always counted
        // from the rows.
        cards = saturating_add(cards, game.total_cards ? *game.total_cards : sum);
    }
    DeckShapeView view() const {
        DeckShapeView out;
        out.decks = decks;
        // Without a measured deck the averages keep their default instead of being divided by
        // zero.
        if (decks > 0) {
            out.average_lands = static_cast<double>(lands) / static_cast<double>(decks);
            out.average_cards = static_cast<double>(cards) / static_cast<double>(decks);
        }
        return out;
    }
};

// Keeps a draft row when its event name fits the filter's set and queue; times do not apply.
bool draft_row_in_filter(const draft_association::DraftView& row, const ProfileFilter& filter) {
    if (filter.set) {
        const auto code = event_scope(row.event_name).set_code;
        if (!code || *code != *filter.set) return false;
    }
    if (filter.queue) {
        const std::string& queue = *filter.queue;
        // The filter holds either a derived key, marked by its prefix, or a plain event name.
        // "PremierDraft_LCI_20240101" has no prefix and must equal the whole event name of the
        // row, while a prefixed value is compared with the key that event_scope derives. Both
        // prefixes are six characters long.
        const bool scoped = queue.size() >= 6 && (queue.starts_with("queue:") || queue.starts_with("event:"));
        if (scoped ? event_scope(row.event_name).queue_key != queue : row.event_name != queue) {
            return false;
        }
    }
    return true;
}

// One run input per (run id, event id) of the filter's Limited records with recorded decks.
std::vector<draft_association::RunInput> run_inputs(std::span<const MatchRecord> records,
                                                    std::span<const RecordedMatchDecks> decks,
                                                    const ProfileFilter& filter) {
    // The event belongs to the key because one run id can occur under several events. The map also
    // makes the output order independent of the record order: by run id, then by event.
    std::map<std::pair<std::string, std::string>, draft_association::RunInput> runs;
    // Shared by all the runs, so a replay that turns up again adds its deck only once, to the run
    // that met it first.
    std::set<std::string> used_replays;
    // Outcomes are not checked here, unlike in project: an undecided match still contributes its
    // decks to the run.
    for (const MatchRecord* record : unique_limited_records(records)) {
        if (!record_matches_filter(*record, filter) || !record->run_id ||
            tavo_base::text::trim(*record->run_id).empty()) {
            continue;
        }
        auto [it, created] = runs.try_emplace({*record->run_id, record->event_id});
        draft_association::RunInput& run = it->second;
        if (created) {
            run.run_id = *record->run_id;
            run.event_name = record->event_id;
            run.completed_at_ms = record->completed_at_ms;
        }
        // The records are not assumed to be in time order, so the run keeps the latest time seen.
        run.completed_at_ms = std::max(run.completed_at_ms, record->completed_at_ms);
        for (const RecordedGameDeck* game : exact_recorded_games(record->id, decks)) {
            if (used_replays.insert(game->replay_id).second) run.decks.push_back(game->cards);
        }
    }
    std::vector<draft_association::RunInput> out;
    for (auto& [key, run] : runs) {
        // A run without a recorded deck has nothing to set against a draft and is dropped. The
        // others are moved out, as the map is not read again.
        if (!run.decks.empty()) out.push_back(std::move(run));
    }
    return out;
}

}  // namespace

// ordered_json keeps the insertion order, so the order of these lines is the order of the members
// in the output. The other to_json methods below depend on this too.
nlohmann::ordered_json ProfileSummary::to_json() const {
    nlohmann::ordered_json out;
    out["matches"] = matches;
    out["wins"] = wins;
    out["losses"] = losses;
    out["win_rate"] = optional_value(win_rate);
    out["games_won"] = games_won;
    out["games_lost"] = games_lost;
    out["game_win_rate"] = optional_value(game_win_rate);
    return out;
}

nlohmann::ordered_json ProfileCoverage::to_json() const {
    nlohmann::ordered_json out;
    out["matches_with_decks"] = matches_with_decks;
    out["recorded_game_decks"] = recorded_game_decks;
    out["unclassified_matches"] = unclassified_matches;
    out["archive_error"] = optional_value(archive_error);
    return out;
}

nlohmann::ordered_json ArchetypeView::to_json() const {
    nlohmann::ordered_json out;
    out["key"] = key;
    out["colors"] = colors;
    out["matches"] = matches;
    out["wins"] = wins;
    out["losses"] = losses;
    out["win_rate"] = optional_value(win_rate);
    out["runs"] = runs;
    return out;
}

nlohmann::ordered_json CardUsageView::to_json() const {
    nlohmann::ordered_json out;
    out["arena_id"] = arena_id;
    out["name"] = name;
    out["image"] = optional_value(image);
    out["art_crop"] = optional_value(art_crop);
    out["mana_cost"] = optional_value(mana_cost);
    out["colors"] = colors;
    out["is_land"] = is_land;
    out["games"] = games;
    out["copies"] = copies;
    out["avg_copies"] = avg_copies;
    out["gih_wins"] = optional_value(gih_wins);
    out["gih_games"] = optional_value(gih_games);
    out["gih_win_rate"] = optional_value(gih_win_rate);
    return out;
}

nlohmann::ordered_json DeckShapeView::to_json() const {
    nlohmann::ordered_json out;
    out["decks"] = decks;
    out["average_lands"] = optional_value(average_lands);
    out["average_cards"] = optional_value(average_cards);
    return out;
}

nlohmann::ordered_json TrendPoint::to_json() const {
    nlohmann::ordered_json out;
    out["period"] = period;
    out["matches"] = matches;
    out["wins"] = wins;
    out["win_rate"] = optional_value(win_rate);
    return out;
}

nlohmann::ordered_json SupportView::to_json() const {
    nlohmann::ordered_json out;
    out["personal_gih"] = personal_gih;
    out["draft_conversion"] = draft_conversion;
    return out;
}

nlohmann::ordered_json PersonalProfileView::to_json() const {
    nlohmann::ordered_json out;
    out["schema_version"] = schema_version;
    out["generated_at_ms"] = generated_at_ms;
    out["options"] = options.to_json();
    out["scope"] = scope.to_json();
    out["summary"] = summary.to_json();
    out["coverage"] = coverage.to_json();
    out["archetypes"] = rows_json(archetypes);
    out["cards"] = rows_json(cards);
    out["deck_shape"] = deck_shape.to_json();
    out["trend"] = rows_json(trend);
    out["support"] = support.to_json();
    out["draft_conversion"] = draft_conversion.to_json();
    out["performance"] = performance.to_json();
    return out;
}

// Days are cut at UTC midnight: 86,399,999 ms still gives 1970-01-01, and 86,400,000 ms gives
// 1970-01-02.
std::string trend_period(std::uint64_t completed_at_ms) {
    // Days since 1970-01-01 to a proleptic Gregorian date (the civil-from-days algorithm).
    const std::int64_t days = static_cast<std::int64_t>(completed_at_ms / k_day_ms) + 719468;
    // An era is 400 years, after which the calendar repeats. For 0 ms, days is 719468, which gives
    // era 4 and day 135080 of that era.
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days - era * 146097;
    // Taking out the leap days first makes the division by 365 exact at year ends. Day 135080
    // becomes 134991, hence year 369 of the era, and the next line leaves day 306 of that year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0 to February as 11. Day 306 gives mp 10, which is January,
    // and then day 1 of that month.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the counted year but belong to the next calendar year: 369 + 4 *
    // 400 + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

// Returns the card ids from the frames that have no entry in known, each once and in ascending
// order.
std::set<std::uint32_t> replay_card_ids(std::span<const tavo_log::replay::ReplayFrame> frames,
                                        const history_decks::MetadataMap& known) {
    std::set<std::uint32_t> out;
    for (const std::uint32_t id : history_decks::deck_card_ids(frames)) {
        if (!known.contains(id)) out.insert(id);
    }
    return out;
}

tavo_base::Result<PersonalProfileView> project(std::span<const MatchRecord> records,
                                               std::span<const RecordedMatchDecks> decks,
                                               const ProfileFilter& filter,
                                               std::uint64_t generated_at_ms,
                                               const std::optional<std::string>& archive_error) {
    // Only a window whose two bounds are both set can be rejected. Equal bounds are accepted, and
    // so is a window open at one end.
    if (filter.from_ms && filter.to_ms && *filter.to_ms < *filter.from_ms) {
        return tavo_base::fail(std::string(k_filter_window_error));
    }
    PersonalProfileView view;
    // The list holds pointers into the caller's records, which therefore have to stay alive and
    // unmoved until the view is built.
    const auto unique = unique_limited_records(records);
    view.options = profile_options(unique);

    std::vector<const MatchRecord*> decided;
    for (const MatchRecord* record : unique) {
        if (record_matches_filter(*record, filter) &&
            limited_performance::outcome(*record) != limited_performance::Outcome::None) {
            decided.push_back(record);
        }
    }
    ProfileSummary& summary = view.summary;
    for (const MatchRecord* record : decided) {
        ++summary.matches;
        if (record->won) ++summary.wins;
        summary.games_won += record->games_won;
        summary.games_lost += record->games_lost;
    }
    // Undecided matches were dropped above, so every remaining match that was not won was lost.
    summary.losses = summary.matches - summary.wins;
    summary.win_rate = percentage(summary.wins, summary.matches);
    summary.game_win_rate = percentage(summary.games_won, summary.games_won + summary.games_lost);
    view.trend = trend(decided);
    // Gets the full records and the filter instead of the decided list, because it also reports a
    // count over the whole history.
    view.performance = limited_performance::project(records, decks, filter);

    ArchetypeMap archetypes;
    CardMap cards;
    DeckTotals shape;
    bool hand_data = false;
    // An error handed in by the caller wins; otherwise the loop takes the first one found on the
    // deck entry of a decided match.
    std::optional<std::string> archive = archive_error;
    for (const MatchRecord* record : decided) {
        const auto games = exact_recorded_games(record->id, decks);
        if (!games.empty()) ++view.coverage.matches_with_decks;
        view.coverage.recorded_game_decks += games.size();
        // Runs even when the match has no recorded games, so that it still appears among the
        // archetypes and in the coverage.
        const MatchArchetype archetype = match_archetype(*record, games);
        accumulate_archetype(archetypes, archetype, *record);
        if (!archetype.classified) ++view.coverage.unclassified_matches;
        for (const RecordedGameDeck* game : games) {
            // The call has to stay on the left of ||. With hand_data first, the short circuit
            // would skip accumulate_cards for every deck after the first that returned true, and
            // their cards would go uncounted.
            hand_data = accumulate_cards(*game, filter.include_lands, cards) || hand_data;
            shape.measure(*game);
        }
        if (!archive) {
            const auto entry = std::find_if(decks.begin(), decks.end(), [&](const auto& d) {
                return d.record_id == record->id;
            });
            if (entry != decks.end() && entry->error) archive = entry->error;
        }
    }
    view.coverage.archive_error = std::move(archive);
    view.archetypes = archetype_rows(archetypes);
    view.cards = card_rows(cards);
    view.deck_shape = shape.view();
    // One deck with hand data is enough for the qualified state; it does not say that all the
    // decks had it.
    view.support.personal_gih = hand_data ? "qualified_capture" : "unavailable_capture";
    // The starting state, which project_with_drafts replaces when there are links or candidates.
    view.support.draft_conversion = "unavailable_association";
    view.scope = filter;
    view.generated_at_ms = generated_at_ms;
    return view;
}

tavo_base::Result<PersonalProfileView> project_with_drafts(
    std::span<const MatchRecord> records, std::span<const RecordedMatchDecks> decks,
    std::span<const draft_association::DraftInput> drafts, const ProfileFilter& filter,
    std::uint64_t generated_at_ms, const std::optional<std::string>& archive_error) {
    const auto runs = run_inputs(records, decks, filter);
    draft_association::ConversionView conversion = draft_association::project(drafts, runs);
    // The association above saw every draft, but only runs that already passed the filter. Draft
    // rows are narrowed afterwards by their event name.
    std::erase_if(conversion.drafts,
                  [&](const auto& row) { return !draft_row_in_filter(row, filter); });
    // Has to come before the support state is set below, because project fills in the whole view,
    // including the default for that state.
    PersonalProfileView view =
        TAVO_TRY(project(records, decks, filter, generated_at_ms, archive_error));
    const bool candidates = std::any_of(conversion.drafts.begin(), conversion.drafts.end(),
                                        [](const auto& row) { return !row.candidates.empty(); });
    // Confirmed links take precedence over open candidates. With neither, the unavailable state
    // set by project remains.
    if (conversion.confirmed_drafts > 0) {
        view.support.draft_conversion = "confirmed_links";
    } else if (candidates) {
        view.support.draft_conversion = "confirmation_required";
    }
    view.draft_conversion = std::move(conversion);
    return view;
}

}  // namespace tavo_overlay_lib::personal_profile
