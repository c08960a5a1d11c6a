/*
 * Matches drafts with runs by asking whether a draft's pool holds the copies that a run's decks
 * need. project() first prepares all runs and tallies all links, because one draft's status can
 * depend on what other drafts link. Each draft then passes through early_status, which may settle
 * it at once, and candidates_of, whose result decides between a suggestion, an ambiguity, a
 * confirmation and a conflict. Confirmed drafts alone feed the totals. The functions at the end
 * build the inputs from the journal and refresh their card fields from the card store, which has
 * to happen before project() because cards are matched by name.
 */
#include "app/history/draft_association.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <utility>

#include "app/history/json_fields.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::draft_association {
namespace {

using history_decks::RecordedDeckCard;
using history_json::optional_value;

// Copies per card key, the keys as their rank among all keys the runs need, ascending: the
// candidate search compares pools with runs by one merge walk over these.
using RankedCounts = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// A run that could be read.
struct RunInfo {
    std::string run_id;
    std::string event_name;
    std::uint64_t completed_at_ms = 0;
    std::uint64_t games = 0;
    // The sum of `needed`, so a card played in several games counts once, at its largest count.
    std::uint64_t nonbasic_copies = 0;
    // The most copies of each key any one deck uses: a pool covers the run when it holds them.
    CopyMap needed;
    // Empty until prepare_runs has read all runs, since ranks are given over their joint keys.
    RankedCounts needed_ranked;
};

// The runs as the statuses see them.
struct PreparedRuns {
    // Holds conflicting and unreadable runs too, so a link to one of them is not taken for a link
    // outside the given runs.
    std::set<std::string> known_ids;
    std::set<std::string> conflicting_ids;
    std::vector<RunInfo> readable;  // ascending run id
    std::set<std::string> unreadable_events;  // event names of runs that could not be read
    std::map<std::string, std::uint32_t> key_ranks;  // every key a readable run needs
};

bool blank(std::string_view text) { return tavo_base::text::trim(text).empty(); }

// Expects a key made by card_key, hence the lower-case texts. Such a name does not identify a
// card, so its copies cannot be matched.
bool placeholder_key(std::string_view key) {
    return key == "unknown" || key == "unknown card" || key.starts_with("card #");
}

// Only the exact names count: "snow-covered island" is not one of them and is counted like other
// cards.
bool basic_land_key(std::string_view key) {
    static constexpr std::array<std::string_view, 5> k_basics{"plains", "island", "swamp",
                                                              "mountain", "forest"};
    return std::find(k_basics.begin(), k_basics.end(), key) != k_basics.end();
}

std::uint64_t total(const CopyMap& copies) {
    std::uint64_t sum = 0;
    for (const auto& [key, count] : copies) sum = history_json::saturating_add(sum, count);
    return sum;
}

// Every field of the same-card test, in a form that sorts.
using CardFields = std::tuple<std::uint32_t, std::uint32_t, std::string, std::vector<std::string>,
                              std::optional<std::string>, std::optional<std::string>,
                              std::optional<std::string>, bool>;

// The decks as a sorted list of sorted entry lists: equal exactly when the decks pair one to
// one with entries that pair one to one.
std::vector<std::vector<CardFields>> deck_multiset(const RunInput& run) {
    std::vector<std::vector<CardFields>> decks;
    for (const auto& deck : run.decks) {
        std::vector<CardFields> entries;
        for (const RecordedDeckCard& c : deck) {
            entries.emplace_back(c.arena_id, c.qty, c.name, c.colors, c.mana_cost, c.image,
                                 c.art_crop, c.is_land);
        }
        // Entries are sorted before the decks, because the deck sort compares entry lists from the
        // front. Duplicates stay in, so a deck recorded twice does not equal the same deck
        // recorded once.
        std::sort(entries.begin(), entries.end());
        decks.push_back(std::move(entries));
    }
    std::sort(decks.begin(), decks.end());
    return decks;
}

// The run id is not compared, as prepare_runs only passes runs that share one. The cheap fields
// come first and spare the sorting when they already differ.
bool runs_agree(const RunInput& a, const RunInput& b) {
    return a.event_name == b.event_name && a.completed_at_ms == b.completed_at_ms &&
           a.decks.size() == b.decks.size() && deck_multiset(a) == deck_multiset(b);
}

// The counts of the keys that have a rank, in ascending rank (the maps sort by key, and the
// ranks follow key order).
RankedCounts ranked(const CopyMap& counts, const std::map<std::string, std::uint32_t>& ranks) {
    RankedCounts out;
    out.reserve(counts.size());
    for (const auto& [key, count] : counts) {
        // A key without a rank is needed by no readable run and cannot change a coverage test, so
        // it is dropped.
        if (const auto it = ranks.find(key); it != ranks.end()) out.emplace_back(it->second, count);
    }
    return out;
}

// One bad entry makes the whole run unreadable. Leaving out just that entry would understate what
// the run needs and let pools seem to cover it.
std::optional<RunInfo> read_run(const RunInput& run) {
    if (blank(run.event_name) || run.decks.empty()) return std::nullopt;
    RunInfo info{.run_id = run.run_id,
                 .event_name = run.event_name,
                 .completed_at_ms = run.completed_at_ms,
                 .games = run.decks.size(),
                 .nonbasic_copies = 0,
                 .needed = {},
                 .needed_ranked = {}};
    std::vector<CopyMap> deck_counts;
    for (const auto& deck : run.decks) {
        if (deck.empty()) return std::nullopt;
        CopyMap counts;
        for (const RecordedDeckCard& entry : deck) {
            const std::string key = card_key(entry.name);
            // This check precedes the skip for basic lands, so a basic with no copies makes the
            // run unreadable as well.
            if (key.empty() || placeholder_key(key) || entry.qty == 0) return std::nullopt;
            // Both the land flag and the name are required here, whereas pool_info goes by the
            // name alone.
            if (entry.is_land && basic_land_key(key)) continue;
            // Separate entries of one name within a deck add up: 2 and 1 make 3.
            counts[key] = history_json::saturating_add(counts[key], entry.qty);
        }
        deck_counts.push_back(std::move(counts));
    }
    // Across decks the largest count is taken, not the sum, because the same copies are reused
    // from game to game. Decks with 2 and 3 copies need 3, not 5.
    info.needed = max_counts(deck_counts);
    info.nonbasic_copies = total(info.needed);
    return info;
}

PreparedRuns prepare_runs(std::span<const RunInput> runs) {
    // The pointers refer to the caller's span and are used only within this call. Runs with a
    // blank id are left out, as no link could name them.
    std::map<std::string, std::vector<const RunInput*>> groups;
    for (const RunInput& run : runs) {
        if (!blank(run.run_id)) groups[run.run_id].push_back(&run);
    }
    PreparedRuns out;
    for (const auto& [run_id, group] : groups) {
        out.known_ids.insert(run_id);
        const RunInput& first = *group.front();
        // A group exists only once a run was pushed into it, so front() and begin() + 1 are valid.
        // A lone run has nothing to disagree with, and all_of over the empty range is true.
        const bool agree = std::all_of(group.begin() + 1, group.end(),
                                       [&](const RunInput* other) { return runs_agree(first, *other); });
        // A run whose records disagree is neither readable nor unreadable: it is never offered,
        // and a draft linked to it can be reported as a conflict.
        if (!agree) {
            out.conflicting_ids.insert(run_id);
            continue;
        }
        if (auto info = read_run(first)) {
            out.readable.push_back(std::move(*info));
        } else {
            out.unreadable_events.insert(first.event_name);
        }
    }
    // Keys are collected from all runs first and numbered afterwards, in map order, so that ranks
    // rise with the keys: "bolt", "elf" and "wall" get 0, 1 and 2. Numbering during insertion
    // would break that order and with it the merge walk in covers().
    for (const RunInfo& run : out.readable) {
        for (const auto& [key, count] : run.needed) out.key_ranks.emplace(key, 0);
    }
    std::uint32_t rank = 0;
    for (auto& [key, value] : out.key_ranks) value = rank++;
    for (RunInfo& run : out.readable) run.needed_ranked = ranked(run.needed, out.key_ranks);
    return out;
}

// Whether the pool holds at least as many copies of every key as each deck of the run uses.
bool covers(const RankedCounts& pool, const RunInfo& run) {
    // Both lists ascend, so `have` never moves back. With a pool of (0,2), (2,1) and a need of
    // (0,1), (1,1), rank 0 is met, then the walk for rank 1 stops at 2 and the answer is false. A
    // run that needs nothing but basics has an empty list and is covered by any pool.
    auto have = pool.begin();
    for (const auto& [key, count] : run.needed_ranked) {
        while (have != pool.end() && have->first < key) ++have;
        if (have == pool.end() || have->first != key || have->second < count) return false;
    }
    return true;
}

// Links of every draft: how many drafts link each run id, how many linked drafts carry each
// draft id, and which draft ids link each run id.
struct LinkCounts {
    std::map<std::string, std::uint64_t> per_run;
    std::map<std::string, std::uint64_t> per_draft;
    std::map<std::string, std::vector<std::string>> drafts_of_run;
};

LinkCounts link_counts(std::span<const DraftInput> drafts) {
    LinkCounts out;
    for (const DraftInput& draft : drafts) {
        if (!draft.linked_run_id) continue;
        // Recorded before the blank tests, so a draft with a blank id still claims its run against
        // others.
        out.drafts_of_run[*draft.linked_run_id].push_back(draft.draft_id);
        if (blank(*draft.linked_run_id)) continue;
        ++out.per_run[*draft.linked_run_id];
        if (!blank(draft.draft_id)) ++out.per_draft[draft.draft_id];
    }
    return out;
}

std::uint64_t count_of(const std::map<std::string, std::uint64_t>& counts, const std::string& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

// A run another draft links is offered only to the draft that links it.
bool claimed_by_other(const LinkCounts& links, const DraftInput& draft, const RunInfo& run) {
    // A draft's own link is tested first; otherwise a second draft linking the same run would hide
    // it from this one.
    if (draft.linked_run_id && *draft.linked_run_id == run.run_id) return false;
    const auto it = links.drafts_of_run.find(run.run_id);
    if (it == links.drafts_of_run.end()) return false;
    // Drafts are told apart by id, so another record with the same draft id does not count as a
    // rival claim.
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& id) { return id != draft.draft_id; });
}

std::vector<const RunInfo*> candidates_of(const DraftInput& draft, const PoolInfo& pool_copies,
                                          const PreparedRuns& runs, const LinkCounts& links) {
    // Ranking the pool once per draft lets the loop compare integers instead of names for each
    // run.
    const RankedCounts pool = ranked(pool_copies.copies, runs.key_ranks);
    std::vector<const RunInfo*> out;
    for (const RunInfo& run : runs.readable) {
        // Event names must be equal as written. That cheap test runs first and spares the coverage
        // walk for runs of other events.
        if (run.event_name == draft.event_name && covers(pool, run) &&
            !claimed_by_other(links, draft, run)) {
            out.push_back(&run);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const RunInfo* a, const RunInfo* b) {
        if (a->run_id != b->run_id) return a->run_id < b->run_id;
        return a->completed_at_ms < b->completed_at_ms;
    });
    return out;
}

// The status decided before any candidate search, if one applies.
std::optional<std::string_view> early_status(const DraftInput& draft, bool pool_read,
                                             const PreparedRuns& runs, const LinkCounts& links) {
    // The first test that applies decides. A linked draft with an incomplete pool is reported as
    // incomplete even if its link would also be in conflict.
    if (blank(draft.draft_id) || blank(draft.event_name)) return k_missing_metadata;
    if (!draft.pool_complete) return k_incomplete_pool;
    if (draft.linked_run_id) {
        const std::string& linked = *draft.linked_run_id;
        if (blank(linked) || !runs.known_ids.contains(linked)) return k_outside_scope;
        if (runs.conflicting_ids.contains(linked)) return k_conflict;
        // Links must pair one draft with one run. If two drafts link the same run, both get a
        // conflict, since the tally does not say which is right; the next test does the same for
        // one draft id with several links.
        if (count_of(links.per_run, linked) > 1) return k_conflict;
        if (count_of(links.per_draft, draft.draft_id) > 1) return k_conflict;
    }
    // Tested last, so trouble with the link outranks an unreadable pool. After this line the
    // caller may rely on having a pool.
    if (!pool_read) return k_missing_metadata;
    return std::nullopt;
}

}  // namespace

nlohmann::ordered_json RunCandidate::to_json() const {
    // An ordered_json keeps the order of insertion, so the order of these assignments is the order
    // of the keys in the output.
    nlohmann::ordered_json out;
    out["run_id"] = run_id;
    out["event_name"] = event_name;
    out["completed_at_ms"] = completed_at_ms;
    out["games"] = games;
    out["nonbasic_copies"] = nonbasic_copies;
    return out;
}

nlohmann::ordered_json DraftView::to_json() const {
    nlohmann::ordered_json out;
    out["draft_id"] = draft_id;
    out["event_name"] = event_name;
    out["pool_complete"] = pool_complete;
    out["picked_copies"] = picked_copies;
    out["used_copies"] = optional_value(used_copies);
    out["conversion_rate"] = optional_value(conversion_rate);
    out["linked_run_id"] = optional_value(linked_run_id);
    out["status"] = status;
    out["pool_preview"] = pool_preview;
    auto rows = nlohmann::ordered_json::array();
    for (const RunCandidate& candidate : candidates) rows.push_back(candidate.to_json());
    out["candidates"] = std::move(rows);
    return out;
}

nlohmann::ordered_json ConversionView::to_json() const {
    nlohmann::ordered_json out;
    out["confirmed_drafts"] = confirmed_drafts;
    out["picked_copies"] = picked_copies;
    out["used_copies"] = used_copies;
    out["conversion_rate"] = optional_value(conversion_rate);
    auto rows = nlohmann::ordered_json::array();
    for (const DraftView& draft : drafts) rows.push_back(draft.to_json());
    out["drafts"] = std::move(rows);
    return out;
}

std::string card_key(std::string_view name) {
    return tavo_base::text::ascii_lower(tavo_base::text::trim(name));
}

// As with a run, one unusable card voids the whole pool, because a partial count would give wrong
// coverage and a wrong rate.
std::optional<PoolInfo> pool_info(std::span<const draft_replay::ReplayCard> pool) {
    PoolInfo info;
    std::map<std::string, std::string> display;
    for (const draft_replay::ReplayCard& card : pool) {
        std::string key = card_key(card.name);
        if (key.empty() || placeholder_key(key) || card.qty == 0) return std::nullopt;
        if (basic_land_key(key)) continue;
        info.copies[key] = history_json::saturating_add(info.copies[key], card.qty);
        // try_emplace keeps the spelling met first for a key. The key is moved from here, so its
        // use in `copies` has to come before.
        display.try_emplace(std::move(key), tavo_base::text::trim(card.name));
    }
    // The map runs in key order, so the preview is alphabetical and not in pick order: Zap, Arc,
    // Bog and Elf give Arc, Bog, Elf.
    for (const auto& [key, name] : display) {
        if (info.preview.size() == 3) break;
        info.preview.push_back(name);
    }
    info.picked_copies = total(info.copies);
    return info;
}

CopyMap max_counts(std::span<const CopyMap> maps) {
    CopyMap out;
    for (const CopyMap& map : maps) {
        for (const auto& [key, count] : map) {
            // A key seen for the first time starts at 0. The maps {a:2} and {a:1, b:4} give {a:2,
            // b:4}.
            auto& best = out[key];
            best = std::max(best, count);
        }
    }
    return out;
}

ConversionView project(std::span<const DraftInput> drafts, std::span<const RunInput> runs) {
    const PreparedRuns prepared = prepare_runs(runs);
    const LinkCounts links = link_counts(drafts);
    ConversionView out;
    std::set<std::pair<std::string, std::string>> confirmed_pairs;
    for (const DraftInput& draft : drafts) {
        const auto pool = pool_info(draft.pool);
        DraftView view;
        view.draft_id = draft.draft_id;
        view.event_name = draft.event_name;
        view.pool_complete = draft.pool_complete;
        view.linked_run_id = draft.linked_run_id;
        // Filled in before the status is decided, so a draft that stops early still shows its
        // copies and preview.
        if (pool) {
            view.picked_copies = pool->picked_copies;
            view.pool_preview = pool->preview;
        }
        if (const auto status = early_status(draft, pool.has_value(), prepared, links)) {
            view.status = std::string(*status);
            out.drafts.push_back(std::move(view));
            continue;
        }
        // Dereferencing the pool is valid here because early_status returns a status whenever
        // there is none.
        const auto candidates = candidates_of(draft, *pool, prepared, links);
        for (const RunInfo* run : candidates) {
            view.candidates.push_back(RunCandidate{.run_id = run->run_id,
                                                   .event_name = run->event_name,
                                                   .completed_at_ms = run->completed_at_ms,
                                                   .games = run->games,
                                                   .nonbasic_copies = run->nonbasic_copies});
        }
        if (!draft.linked_run_id) {
            if (candidates.size() == 1) {
                view.status = std::string(k_suggested);
            } else if (candidates.size() > 1) {
                view.status = std::string(k_ambiguous);
            } else {
                // With no candidate, an unreadable run of the same event may have been the right
                // one, so the answer is missing metadata instead of a firm "no compatible run".
                view.status = std::string(prepared.unreadable_events.contains(draft.event_name)
                                              ? k_missing_metadata
                                              : k_no_compatible_run);
            }
            out.drafts.push_back(std::move(view));
            continue;
        }
        const auto linked = std::find_if(candidates.begin(), candidates.end(), [&](const RunInfo* r) {
            return r->run_id == *draft.linked_run_id;
        });
        // The link names a given run, but that run failed to qualify: it is unreadable, belongs to
        // another event or needs copies the pool lacks.
        if (linked == candidates.end()) {
            view.status = std::string(k_conflict);
            out.drafts.push_back(std::move(view));
            continue;
        }
        // Capped at the pool so that the rate cannot exceed the whole. A pool of 42 nonbasic
        // copies and a run needing 23 give 23 used of 42.
        const std::uint64_t used = std::min(pool->picked_copies, (*linked)->nonbasic_copies);
        view.status = std::string(k_confirmed);
        view.used_copies = used;
        view.conversion_rate = history_json::percentage(used, pool->picked_copies);
        if (confirmed_pairs.emplace(draft.draft_id, *draft.linked_run_id).second) {
            ++out.confirmed_drafts;
            out.picked_copies = history_json::saturating_add(out.picked_copies, pool->picked_copies);
            out.used_copies = history_json::saturating_add(out.used_copies, used);
        }
        out.drafts.push_back(std::move(view));
    }
    // Without a confirmed draft the rate stays empty rather than zero. It is taken from the sums,
    // not averaged over drafts: 10 of 20 and 30 of 40 count as 40 of 60.
    if (out.confirmed_drafts > 0) {
        out.conversion_rate = history_json::percentage(out.used_copies, out.picked_copies);
    }
    return out;
}

std::vector<DraftInput> association_inputs(const draft_replay::DraftReplayJournal& journal) {
    std::vector<DraftInput> out;
    out.reserve(journal.drafts().size());
    for (const draft_replay::DraftRecord& record : journal.drafts()) {
        out.push_back(DraftInput{.draft_id = record.id,
                                 .event_name = record.event_name,
                                 .pool = record.final_pool,
                                 .linked_run_id = record.linked_run_id,
                                 .pool_complete = record.final_pool_complete});
    }
    return out;
}

}  // namespace tavo_overlay_lib::draft_association

namespace tavo_overlay_lib {

std::vector<draft_association::DraftInput> profile_draft_inputs(
    const draft_replay::DraftReplayJournal& journal, const tavo_cards::CardDb& db) {
    auto drafts = draft_association::association_inputs(journal);
    // Ids are gathered over all drafts first, so the card store is queried once and a card in
    // several pools is requested once.
    std::set<std::uint32_t> ids;
    for (const auto& draft : drafts) {
        for (const auto& card : draft.pool) ids.insert(card.arena_id);
    }
    const history_decks::MetadataMap metadata = history_decks::metadata_from_db(db, ids);
    for (auto& draft : drafts) {
        for (auto& card : draft.pool) {
            const auto found = metadata.find(card.arena_id);
            // A card the store does not know keeps the name and other fields the journal recorded.
            if (found == metadata.end()) continue;
            card.name = found->second.name;
            card.image = found->second.image;
            card.art_crop = found->second.art_crop;
            // A card the store knows without a mana cost ends up with an empty text, replacing
            // what the journal had.
            card.mana_cost = found->second.mana_cost.value_or(std::string());
        }
    }
    return drafts;
}

}  // namespace tavo_overlay_lib
