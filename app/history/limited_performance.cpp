/*
 * Turns match records and their recorded decks into win rates by run and by deck colour. project
 * goes through the unique Limited records once: outcome drops undecided ones, the filter narrows
 * the rest, and match_evidence settles the colour key from the recordings of game one. Each
 * remaining match is added to one colour group and one run group, held in maps during the pass and
 * turned into sorted rows at the end. Doubtful evidence leads to the "unknown" colour group and
 * does not remove a match from the counts.
 */
#include "app/history/limited_performance.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "app/history/json_fields.hpp"
#include "app/replay/replay_digest.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::limited_performance {
namespace {

using history_decks::RecordedGameDeck;
using history_decks::RecordedMatchDecks;
using history_json::optional_value;
using history_json::percentage;

// The order matters: it is both the order of letters in a colour key and, by index, the rank used
// in color_order.
constexpr std::string_view k_colour_letters = "WUBRG";

// Searched for as substrings of the lower-cased reason, so entries must be lower case and also
// match inside longer words.
constexpr std::array<std::string_view, 9> k_neutral_reasons{
    "draw", "tie", "noresult", "no_result", "no result", "abandon", "abandoned", "cancel",
    "cancelled"};

struct RunAccumulator {
    std::optional<std::string> run_id;
    std::string event_label;
    std::vector<LimitedMatchView> records;
    std::uint64_t completed_at_ms = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
};

struct ColourAccumulator {
    std::string colors;
    std::vector<std::string> match_ids;
    // Keys of real runs only; unlinked matches add nothing here, so a colour can have matches and
    // still count 0 runs.
    std::set<std::string> run_keys;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
};

MatchEvidence unknown(bool deck_available, std::vector<std::string> replay_ids) {
    return MatchEvidence{.color_key = std::string(k_unknown_colours),
                         .deck_available = deck_available,
                         .replay_ids = std::move(replay_ids)};
}

// The colour key of a deck's spells; none when a colour entry is not a single WUBRG letter or
// the deck has no spell.
std::optional<std::string> spell_colours(const RecordedGameDeck& deck) {
    std::set<char> letters;
    bool any_spell = false;
    for (const auto& card : deck.cards) {
        if (card.is_land) continue;
        any_spell = true;
        for (const std::string& colour : card.colors) {
            // One bad entry voids the whole key, since skipping it would give a wrong colour set
            // with no sign of it.
            if (colour.size() != 1) return std::nullopt;
            const char letter = static_cast<char>(
                colour[0] >= 'a' && colour[0] <= 'z' ? colour[0] - 'a' + 'A' : colour[0]);
            if (k_colour_letters.find(letter) == std::string_view::npos) return std::nullopt;
            letters.insert(letter);
        }
    }
    if (!any_spell) return std::nullopt;
    std::string key;
    // Walking the fixed letters gives one spelling per set: a G spell and then a W spell give
    // "WG". Spells without any colour give "C", unlike a deck with no spells, which has no key.
    for (const char letter : k_colour_letters) {
        if (letters.contains(letter)) key.push_back(letter);
    }
    return key.empty() ? std::string("C") : key;
}

// Also guards run_key, which reads run_id without checking it.
bool belongs_to_run(const MatchRecord& record) {
    return record.run_id && !tavo_base::text::trim(*record.run_id).empty() &&
           record.run_identity_source == RunIdentitySource::AuthoritativeCourse &&
           !tavo_base::text::trim(record.event_id).empty();
}

// "run:" and the compact JSON array of the event id and the run id, as stored.
std::string run_key(const MatchRecord& record) {
    // JSON quoting keeps the two ids apart: event "E" and run "r" give run:["E","r"], and a comma
    // or quote within an id cannot make two pairs look alike. The replace handler writes a
    // replacement character for invalid UTF-8, where the default would throw.
    const nlohmann::json pair = nlohmann::json::array({record.event_id, *record.run_id});
    return "run:" + pair.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LimitedColourView colour_row(const std::string& key, const ColourAccumulator& acc) {
    LimitedColourView row;
    row.key = key;
    row.colors = acc.colors;
    row.matches = acc.match_ids.size();
    row.wins = acc.wins;
    row.losses = acc.losses;
    row.win_rate = percentage(acc.wins, acc.wins + acc.losses);
    row.runs = acc.run_keys.size();
    row.match_ids = acc.match_ids;
    return row;
}

LimitedRunView run_row(const std::string& key, RunAccumulator acc) {
    LimitedRunView row;
    row.key = key;
    row.run_id = std::move(acc.run_id);
    row.event_label = std::move(acc.event_label);
    row.completed_at_ms = acc.completed_at_ms;
    row.matches = acc.records.size();
    row.wins = acc.wins;
    row.losses = acc.losses;
    row.win_rate = percentage(acc.wins, acc.wins + acc.losses);
    // Oldest first, with the id settling equal times. This must come before the ids are copied, so
    // that match_ids and records line up by index.
    std::sort(acc.records.begin(), acc.records.end(), [](const auto& a, const auto& b) {
        if (a.completed_at_ms != b.completed_at_ms) return a.completed_at_ms < b.completed_at_ms;
        return a.id < b.id;
    });
    for (const auto& record : acc.records) row.match_ids.push_back(record.id);
    row.records = std::move(acc.records);
    return row;
}

}  // namespace

nlohmann::ordered_json LimitedMatchView::to_json() const {
    nlohmann::ordered_json out;
    out["id"] = id;
    out["completed_at_ms"] = completed_at_ms;
    out["won"] = won;
    out["color_key"] = color_key;
    out["deck_available"] = deck_available;
    out["replay_ids"] = replay_ids;
    return out;
}

nlohmann::ordered_json LimitedRunView::to_json() const {
    nlohmann::ordered_json out;
    out["key"] = key;
    out["run_id"] = optional_value(run_id);
    out["event_label"] = event_label;
    out["completed_at_ms"] = completed_at_ms;
    out["matches"] = matches;
    out["wins"] = wins;
    out["losses"] = losses;
    out["win_rate"] = optional_value(win_rate);
    out["match_ids"] = match_ids;
    auto rows = nlohmann::ordered_json::array();
    for (const auto& record : records) rows.push_back(record.to_json());
    out["records"] = std::move(rows);
    return out;
}

nlohmann::ordered_json LimitedColourView::to_json() const {
    nlohmann::ordered_json out;
    out["key"] = key;
    out["colors"] = colors;
    out["matches"] = matches;
    out["wins"] = wins;
    out["losses"] = losses;
    out["win_rate"] = optional_value(win_rate);
    out["runs"] = runs;
    out["match_ids"] = match_ids;
    return out;
}

nlohmann::ordered_json LimitedPerformance::to_json() const {
    nlohmann::ordered_json out;
    out["history_matches"] = history_matches;
    out["match_ids"] = match_ids;
    out["runs_represented"] = runs_represented;
    auto rows = nlohmann::ordered_json::array();
    for (const auto& colour : colours) rows.push_back(colour.to_json());
    out["colours"] = std::move(rows);
    // rows was moved from above, so it gets a fresh array before it is filled again.
    rows = nlohmann::ordered_json::array();
    for (const auto& run : runs) rows.push_back(run.to_json());
    out["runs"] = std::move(rows);
    return out;
}

// A record without games has no outcome even when won is set. A neutral reason also overrides the
// score: 2-1 with the reason "Draw" is None.
Outcome outcome(const MatchRecord& record) {
    if (record.games_won == 0 && record.games_lost == 0) return Outcome::None;
    const std::string reason = tavo_base::text::ascii_lower(record.reason);
    for (const std::string_view neutral : k_neutral_reasons) {
        if (reason.find(neutral) != std::string::npos) return Outcome::None;
    }
    return record.won ? Outcome::Won : Outcome::Lost;
}

std::optional<DeckSignature> deck_signature(const RecordedGameDeck& deck) {
    if (!deck.metadata_complete || deck.cards.empty()) return std::nullopt;
    DeckSignature out;
    out.reserve(deck.cards.size());
    for (const auto& card : deck.cards) {
        if (card.qty == 0 || history_decks::unusable_card_name(card.name)) return std::nullopt;
        std::vector<std::string> colours = card.colors;
        // Colours and then rows are sorted so that two recordings listing the same cards in a
        // different order compare equal.
        std::sort(colours.begin(), colours.end());
        out.emplace_back(card.arena_id, card.qty, card.name, std::move(colours), card.is_land);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Keys compare as number lists: "W" is [0], "WU" is [0, 1] and "U" is [1], so they sort in that
// order. "C" at 5 comes after "G" at 4, and "unknown" at 6 after "C".
std::vector<std::uint8_t> color_order(std::string_view key) {
    if (key == k_unknown_colours) return {6};
    if (key == "C") return {5};
    std::vector<std::uint8_t> out;
    for (const char c : key) {
        const auto at = k_colour_letters.find(c);
        out.push_back(at == std::string_view::npos ? 9 : static_cast<std::uint8_t>(at));
    }
    return out;
}

// The pointers refer into decks, which must outlive the result.
std::vector<const RecordedGameDeck*> exact_games(const MatchRecord& record,
                                                 std::span<const RecordedMatchDecks> decks) {
    std::vector<const RecordedGameDeck*> out;
    for (const RecordedMatchDecks& entry : decks) {
        if (entry.record_id != record.id) continue;
        for (const RecordedGameDeck& game : entry.games) {
            // The id is worked out again from the match and game number, so a game filed under the
            // wrong match or number is left out.
            if (game.recorded() &&
                game.replay_id == replay_store::replay_id_for_match(record.id, game.game_number)) {
                out.push_back(&game);
            }
        }
    }
    // Equal number and id means two recordings of one game; the stable sort keeps them in input
    // order, which decides the one match_evidence reads first.
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
        if (a->game_number != b->game_number) return a->game_number < b->game_number;
        return a->replay_id < b->replay_id;
    });
    return out;
}

MatchEvidence match_evidence(const MatchRecord& record, std::span<const RecordedMatchDecks> decks) {
    const auto games = exact_games(record, decks);
    std::vector<std::string> replay_ids;
    // The views point at ids inside decks, so they stay valid while replay_ids grows.
    std::set<std::string_view> seen;
    std::vector<const RecordedGameDeck*> game_one;
    for (const RecordedGameDeck* game : games) {
        if (seen.insert(game->replay_id).second) replay_ids.push_back(game->replay_id);
        if (game->game_number == 1) game_one.push_back(game);
    }
    if (game_one.empty()) return unknown(false, std::move(replay_ids));
    const auto first = deck_signature(*game_one.front());
    if (!first) return unknown(false, std::move(replay_ids));
    // Every recording of game one must give the same signature; a single differing or unusable one
    // makes the evidence ambiguous.
    for (const RecordedGameDeck* game : game_one) {
        const auto signature = deck_signature(*game);
        if (!signature || *signature != *first) return unknown(false, std::move(replay_ids));
    }
    const RecordedGameDeck& deck = *game_one.front();
    // Here the deck itself is agreed on, so it is available, but a partial recording does not
    // settle the colours.
    if (!deck.complete || deck.truncated) return unknown(true, std::move(replay_ids));
    auto key = spell_colours(deck);
    if (!key) return unknown(false, std::move(replay_ids));
    return MatchEvidence{
        .color_key = std::move(*key), .deck_available = true, .replay_ids = std::move(replay_ids)};
}

LimitedPerformance project(std::span<const MatchRecord> records,
                           std::span<const RecordedMatchDecks> decks,
                           const personal_profile::ProfileFilter& filter) {
    LimitedPerformance out;
    std::map<std::string, RunAccumulator> runs;
    std::map<std::string, ColourAccumulator> colours;
    std::set<std::pair<std::string, std::string>> pairs;
    for (const MatchRecord* record : personal_profile::unique_limited_records(records)) {
        const Outcome result = outcome(*record);
        if (result == Outcome::None) continue;
        // Counted before the filter, so history_matches can exceed the number of match_ids.
        ++out.history_matches;
        if (!personal_profile::record_matches_filter(*record, filter)) continue;
        out.match_ids.push_back(record->id);

        MatchEvidence evidence = match_evidence(*record, decks);
        const bool won = result == Outcome::Won;
        std::string key(k_unlinked);
        std::string label = "Unlinked matches";
        std::optional<std::string> run_id;
        // A map reference stays valid as other groups are added. The key is read here because
        // color_key is moved away further down.
        ColourAccumulator& colour = colours[evidence.color_key];
        if (colour.match_ids.empty()) {
            colour.colors = evidence.color_key == k_unknown_colours ? "Unknown colours"
                                                                    : evidence.color_key;
        }
        if (belongs_to_run(*record)) {
            key = run_key(*record);
            label = personal_profile::record_scope(*record).label;
            run_id = record->run_id;
            pairs.emplace(record->event_id, *record->run_id);
            colour.run_keys.insert(key);
        }
        colour.match_ids.push_back(record->id);
        (won ? colour.wins : colour.losses) += 1;

        auto [it, created] = runs.try_emplace(key);
        RunAccumulator& run = it->second;
        // Only the match that creates the group sets the run id and label; later ones just add to
        // it.
        if (created) {
            run.run_id = std::move(run_id);
            run.event_label = std::move(label);
            run.completed_at_ms = record->completed_at_ms;
        }
        run.completed_at_ms = std::max(run.completed_at_ms, record->completed_at_ms);
        (won ? run.wins : run.losses) += 1;
        run.records.push_back(LimitedMatchView{.id = record->id,
                                               .completed_at_ms = record->completed_at_ms,
                                               .won = record->won,
                                               .color_key = std::move(evidence.color_key),
                                               .deck_available = evidence.deck_available,
                                               .replay_ids = std::move(evidence.replay_ids)});
    }

    for (const auto& [key, acc] : colours) out.colours.push_back(colour_row(key, acc));
    std::sort(out.colours.begin(), out.colours.end(), [](const auto& a, const auto& b) {
        if (a.matches != b.matches) return a.matches > b.matches;
        const auto ao = color_order(a.key);
        const auto bo = color_order(b.key);
        if (ao != bo) return ao < bo;
        return a.key < b.key;
    });
    for (auto& [key, acc] : runs) out.runs.push_back(run_row(key, std::move(acc)));
    std::stable_sort(out.runs.begin(), out.runs.end(), [](const auto& a, const auto& b) {
        // The unlinked row goes last however recent it is; the others are newest first.
        const bool a_last = a.key == k_unlinked;
        const bool b_last = b.key == k_unlinked;
        if (a_last != b_last) return b_last;
        if (a.completed_at_ms != b.completed_at_ms) return a.completed_at_ms > b.completed_at_ms;
        return a.key < b.key;
    });
    // Distinct event and run pairs; the unlinked row is not among them.
    out.runs_represented = pairs.size();
    return out;
}

}  // namespace tavo_overlay_lib::limited_performance
