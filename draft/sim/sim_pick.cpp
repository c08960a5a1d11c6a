/*
 * Advances a simulated draft by one pick: it ranks the player's pack, records the chosen card,
 * lets the bot seats take their own top-ranked cards, passes the packs and moves on to the next
 * pick, the next round or the end. Seat 0 is the player, and every seat goes through the same
 * ranking with its own pack, pool, seen cards and weights. The checked entry point first replays
 * the draft and compares its deal, then hands over to the unchecked one, which changes its own
 * copy of the draft and returns it in the result.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/ranking/rank_pack.hpp"
#include "draft/service/limited_event.hpp"
#include "draft/sim/sim_draft.hpp"

namespace tavo_draft::sim {
namespace {

// Erases one copy only, so duplicates survive: taking 7 from {7, 9, 7} leaves {9, 7}. An absent
// card leaves the list as it is.
void remove_first(CardList& list, std::uint32_t card) {
    const auto it = std::find(list.begin(), list.end(), card);
    if (it != list.end()) list.erase(it);
}

bool contains(const CardList& list, std::uint32_t card) {
    return std::find(list.begin(), list.end(), card) != list.end();
}

SupplementalMap pick_supplemental(const SupplementalMap& given, const RatingsMap& ratings,
                                  const PowerCatalog* catalog) {
    if (catalog == nullptr) return given;
    return merge_supplemental(given, catalog->supplemental_for_ratings(ratings));
}

// The draft's ranking for one seat; `details` names the catalog's sources of each card, as in
// the live ranking.
std::vector<Suggestion> rank_for_seat(const SimDraft& draft, const CardList& pack,
                                      const CardList& pool, const CardList& seen,
                                      const RatingsMap& ratings,
                                      const SupplementalMap& supplemental,
                                      const Weights& weights, const SourceDetailMap& details) {
    const EvidenceMap no_evidence;
    // The options keep a pointer to `details`, so the map must stay alive until the ranking call
    // returns.
    const RankOptions options{.evidence = no_evidence,
                              .set = draft.set,
                              .attributes = draft.attrs,
                              .color_history = seen_color_strings(seen, ratings),
                              .weights = weights,
                              .source_details = &details};
    auto suggestions = rank_pack_full(pack, pool, ratings, supplemental, options);
    annotate_gih_provenance(suggestions, ratings, draft.catalog_raw_evidence);
    return suggestions;
}

// The result points into `object` and is valid only while that JSON stays alive and unchanged.
// Trimming serves only the blank test; the text handed back keeps its outer spaces.
const std::string* nonblank_text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    const std::string& text = it->get_ref<const std::string&>();
    return tavo_base::text::trim(text).empty() ? nullptr : &text;
}

}  // namespace

// Rows are indexed by seat, and `at` throws for a seat beyond the table. The pick loop starts at
// seat 1, because seat 0 is ranked with the caller's weights.
Weights bot_weights(std::size_t seat) {
    static constexpr std::array<Weights, SEATS> PROFILES{{
        {1.0, 1.0, 1.0, 1.0, 1.0},
        {1.0, 1.3, 1.0, 1.2, 0.0},
        {1.0, 1.0, 1.0, 1.0, 1.0},
        {1.0, 0.6, 1.0, 0.5, 2.0},
        {0.5, 0.0, 0.0, 0.0, 0.0},
        {1.0, 1.3, 1.0, 1.2, 0.0},
        {0.6, 0.8, 2.0, 2.0, 0.5},
        {1.0, 1.0, 1.0, 1.0, 1.0},
    }};
    return PROFILES.at(seat);
}

// An empty optional means the state is valid; otherwise it holds the error text.
std::optional<std::string> validate_sim_state(const SimDraft& draft, const RatingsMap& ratings) {
    auto seen = seen_packs_by_seat(draft);
    if (!seen) return seen.error();
    // Deals again from the stored seed, so the ratings must yield the same roster as at the start
    // of the draft, or the packs compared below will differ.
    const auto fresh = sim_start_with_catalog(draft.set, draft.format, draft.seed, ratings, {});
    if (!fresh) return std::string("malformed draft: unavailable card roster");
    if (draft.packs != fresh->packs || draft.seen != (*seen)[0]) {
        return std::string("malformed draft: deal or observed history does not match");
    }
    return std::nullopt;
}

tavo_base::Result<SimPickResult> sim_pick_with_catalog(SimDraft draft, std::uint32_t chosen,
                                                       const RatingsMap& ratings,
                                                       const SupplementalMap& supplemental,
                                                       const Weights& weights,
                                                       const PowerCatalog& catalog) {
    if (!catalog_matches_limited_event(catalog, draft.set, draft.format) ||
        draft.catalog_revision != catalog.catalog_revision) {
        return tavo_base::fail("simulator draft catalog identity mismatch");
    }
    if (draft.done) return tavo_base::fail("simulator draft is already complete");
    if (auto error = validate_sim_state(draft, ratings)) return tavo_base::fail(std::move(*error));
    // The player's pack is held twice, as `current_pack` and as `open_packs[0]`. The pick removes
    // the card from both, so it must be present in both.
    if (!contains(draft.current_pack, chosen) || !contains(draft.open_packs[0], chosen)) {
        return tavo_base::fail("chosen card is not in the current pack");
    }
    return sim_pick_with_sources_and_catalog(std::move(draft), chosen, ratings, supplemental,
                                             weights, &catalog);
}

// Callers must pass a card from the current pack and a draft whose history replays: the card joins
// the pool without a check here, and a history that fails to replay panics.
SimPickResult sim_pick_with_sources_and_catalog(SimDraft draft, std::uint32_t chosen,
                                                const RatingsMap& ratings,
                                                const SupplementalMap& supplemental,
                                                const Weights& weights,
                                                const PowerCatalog* catalog) {
    const SupplementalMap merged = pick_supplemental(supplemental, ratings, catalog);
    const SourceDetailMap details = source_details(draft.catalog_raw_evidence);
    SimPickResult result;
    result.suggestions = rank_for_seat(draft, draft.current_pack, draft.pool, draft.seen, ratings,
                                       merged, weights, details);
    // Ranks count from 1, so choosing the front suggestion gives 1. If the card is not among the
    // suggestions, `rank` keeps its initial value.
    for (std::size_t i = 0; i < result.suggestions.size(); ++i) {
        if (result.suggestions[i].arena_id == chosen) {
            result.rank = static_cast<std::uint32_t>(i + 1);
            break;
        }
    }
    if (!result.suggestions.empty()) result.recommended_name = result.suggestions.front().name;

    // The replay reads the table and pick history, so it must run before the changes below;
    // afterwards the draft would be halfway through a pick.
    auto replay = seen_packs_by_seat(draft);
    if (!replay) tavo_base::panic("simulator table and pick history must be valid");
    const std::vector<CardList> seen_by_seat = std::move(*replay);

    draft.pool.push_back(chosen);
    // `seen` logs a pack when it is shown and then the card taken from it, so a picked card is
    // listed again: after pack {A, B} and pick A it ends in A, B, A. Validation compares this
    // exact sequence.
    draft.seen.push_back(chosen);
    remove_first(draft.open_packs[0], chosen);
    remove_first(draft.current_pack, chosen);

    // Each bot picks from its own pack before any pack moves, so seats do not affect one another
    // within a step. A seat with an empty pack or no suggestions is skipped.
    for (std::size_t s = 1; s < SEATS; ++s) {
        if (draft.open_packs[s].empty()) continue;
        auto ranked = rank_for_seat(draft, draft.open_packs[s], draft.bot_pools[s],
                                    seen_by_seat[s], ratings, merged, bot_weights(s), details);
        if (ranked.empty()) continue;
        const Suggestion& top = ranked.front();
        // Skipped seats add no name, so an index in `bot_picks` is not a seat number.
        result.bot_picks.push_back(top.name);
        draft.bot_pools[s].push_back(top.arena_id);
        remove_first(draft.open_packs[s], top.arena_id);
    }

    // Passing uses the number of the round just played, so it must come before `pack_number` can
    // advance.
    pass_packs(draft.open_packs, draft.pack_number);
    draft.pick_number += 1;
    // Picks count from 0 to 14, fifteen to a round. After pick 14 the counter reaches 15 and
    // returns to 0 while the round goes up; leaving round 2 ends the draft.
    if (draft.pick_number > 14) {
        draft.pick_number = 0;
        draft.pack_number += 1;
        if (draft.pack_number > 2) {
            draft.done = true;
            draft.current_pack.clear();
            // Keeps one empty list per seat, so indexing `open_packs` by seat stays valid after
            // the end.
            draft.open_packs.assign(SEATS, {});
        } else {
            // Copies the next round out of `packs`, which itself stays as dealt because validation
            // compares it with a fresh deal.
            draft.open_packs = draft.packs[draft.pack_number];
            draft.current_pack = draft.open_packs[0];
        }
    } else {
        draft.current_pack = draft.open_packs[0];
    }
    // Logs the pack now facing the player; a finished draft has an empty one and adds nothing.
    draft.seen.insert(draft.seen.end(), draft.current_pack.begin(), draft.current_pack.end());
    result.draft = std::move(draft);
    return result;
}

std::vector<Suggestion> sim_rank_with_catalog(const SimDraft& draft, const RatingsMap& ratings,
                                              const SupplementalMap& supplemental,
                                              const Weights& weights, const PowerCatalog& catalog) {
    return sim_rank_with_sources_and_catalog(draft, ratings, supplemental, weights, &catalog);
}

std::vector<Suggestion> sim_rank_with_sources_and_catalog(const SimDraft& draft,
                                                          const RatingsMap& ratings,
                                                          const SupplementalMap& supplemental,
                                                          const Weights& weights,
                                                          const PowerCatalog* catalog) {
    // Uses the same inputs as the player's ranking inside a pick, without changing the draft. The
    // temporary maps live until this full expression ends, which covers the pointer kept in the
    // options.
    return rank_for_seat(draft, draft.current_pack, draft.pool, draft.seen, ratings,
                         pick_supplemental(supplemental, ratings, catalog), weights,
                         source_details(draft.catalog_raw_evidence));
}

// Rows under a shared key are appended after the base rows without removing duplicates: {k: [a]}
// and {k: [b], m: [c]} give {k: [a, b], m: [c]}.
SupplementalMap merge_supplemental(const SupplementalMap& base, const SupplementalMap& extra) {
    SupplementalMap out = base;
    for (const auto& [key, rows] : extra) {
        auto& target = out[key];
        target.insert(target.end(), rows.begin(), rows.end());
    }
    return out;
}

void annotate_gih_provenance(std::vector<Suggestion>& suggestions, const RatingsMap& ratings,
                             const std::unordered_map<std::uint32_t, nlohmann::json>& raw_evidence) {
    if (raw_evidence.empty()) return;
    for (Suggestion& suggestion : suggestions) {
        const auto rating = ratings.find(suggestion.arena_id);
        if (rating == ratings.end()) continue;
        const auto& wr = rating->second.ever_drawn_win_rate;
        const auto& games = rating->second.ever_drawn_game_count;
        // Labels are given only where there is a usable figure: a rate of 0.57 over 200 games goes
        // on, while 57.0, NaN, an exact 0 or a zero game count skips the card.
        if (!wr || !std::isfinite(*wr) || *wr == 0.0 || *wr > 1.0 || !games || *games == 0) continue;
        const auto entry = raw_evidence.find(suggestion.arena_id);
        if (entry == raw_evidence.end() || !entry->second.is_object()) continue;
        const auto observation = entry->second.find("observation");
        if (observation == entry->second.end() || !observation->is_object()) continue;
        const std::string* source = nonblank_text(*observation, "source");
        const std::string* format = nonblank_text(*observation, "format");
        const auto proxy = observation->find("proxy");
        // The three fields are written together or not at all, so a suggestion never gets a source
        // without its format and proxy flag.
        if (source == nullptr || format == nullptr || proxy == observation->end() ||
            !proxy->is_boolean()) {
            continue;
        }
        suggestion.gih_source = *source;
        suggestion.gih_format = *format;
        suggestion.gih_proxy = proxy->get<bool>();
    }
}

}  // namespace tavo_draft::sim
