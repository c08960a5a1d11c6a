/*
 * For each requested card id this code picks one rating row out of several tables and explains it
 * with evidence: source label, grade, power and whether it is a proxy. `resolve` lists the sources
 * by preference, `choose` picks the rows in two passes, and the picks are then grouped by source
 * so that each is graded against its own table. Ids without a healthy row get provisional evidence
 * instead. Sources and choices hold plain pointers into the current table, the archives and the
 * cached downloads, so these must stay alive and unchanged until the result has been copied out.
 * Both public functions share this path; one also returns the full contributing tables and the
 * supplemental ratings.
 */
#include "draft/ratings/resolve_ratings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/text.hpp"
#include "draft/ratings/consensus.hpp"
#include "draft/ratings/rating_archives.hpp"
#include "draft/ratings/rating_grades.hpp"
#include "draft/ratings/ratings_fetch.hpp"

namespace tavo_draft::sources {
namespace {

// One rating source of a call. The tables are referenced, not copied: the archives live for the
// process, the cached downloads and the current table for the call.
struct Source {
    std::string label;
    std::string set;
    // Must be set before use: `find` and `alternate` dereference it without a check.
    const RatingsMap* ratings = nullptr;
    // True when the rows stand in for the requested set and format; it is passed on to the
    // evidence.
    bool proxy = false;
    // Normalized card name → the printing with the most drawn games (then the smallest id);
    // built on the first alternate-printing look-up.
    std::optional<std::unordered_map<std::string, const Rating*>> by_name;
    // The table's statistics when they are kept (a built-in archive's); else worked out.
    const SourceStats* stats = nullptr;

    const Rating* find(std::uint32_t id) const {
        const auto it = ratings->find(id);
        return it == ratings->end() ? nullptr : &it->second;
    }

    // Not const, because the first call builds the name index. Sources that are never asked for
    // another printing do not pay for it.
    const Rating* alternate(const std::string& key) {
        if (!by_name) {
            by_name.emplace();
            for (const auto& [id, r] : *ratings) {
                // A new name gets a null slot here; `best` refers to the slot itself, so assigning
                // to it updates the index.
                const Rating*& best = (*by_name)[normalize_card_name(r.name)];
                const auto games = [](const Rating& x) {
                    return x.ever_drawn_game_count.value_or(0);
                };
                // The id tie-break makes the winner independent of the table's iteration order.
                // Given ids 5 (20 games), 10 (500) and 7 (500) under one name, 7 wins; a missing
                // game count is taken as 0.
                if (best == nullptr || games(r) > games(*best) ||
                    (games(r) == games(*best) && r.mtga_id < best->mtga_id)) {
                    best = &r;
                }
            }
        }
        const auto it = by_name->find(key);
        return it == by_name->end() ? nullptr : it->second;
    }
};

// The row a card takes: one of its source's own rows (the sources outlive the call's choices).
struct Chosen {
    std::size_t source = 0;
    const Rating* rating = nullptr;
};

// Only formats are compared this loosely; set codes are compared exactly, which is why `resolve`
// upper-cases the requested one first.
bool same_format(std::string_view a, std::string_view b) {
    return tavo_base::text::ascii_lower(a) == tavo_base::text::ascii_lower(b);
}

// The statistics of each built-in archive, in the order of `bundled()`: the archives never
// change while the program runs. Never destroyed: detached threads may resolve at exit.
const std::vector<SourceStats>& bundled_stats() {
    // The static is initialized once even when several threads arrive together. Entry i belongs to
    // archive i, and `source_list` relies on that to pair them by index.
    static const auto& k_stats = *new std::vector<SourceStats>([] {
        std::vector<SourceStats> stats;
        for (const BundledSource& archive : bundled()) {
            stats.push_back(source_stats(archive.ratings));
        }
        return stats;
    }());
    return k_stats;
}

std::string cached_label(const CachedDownload& download) {
    return fmt::format("17Lands {} {} snapshot (cached)", download.set, download.format);
}

// The sources in the order of preference: the requested set and format first, then other
// formats of the set, then other sets.
std::vector<Source> source_list(const std::string& set, const std::string& format,
                                const RatingsMap& current,
                                const std::vector<CachedDownload>& cached) {
    std::vector<Source> out;
    const auto& archives = bundled();
    // An empty current table adds no source, so the archives and downloads move up.
    if (!current.empty()) {
        out.push_back({fmt::format("17Lands {} {} snapshot", set, format), set, &current, false,
                       {}, nullptr});
    }
    // The index comes from the element's address, so `a` must refer to an element of `bundled()`
    // itself; a copy would give a meaningless index. The loops below therefore iterate by
    // reference.
    const auto archive_source = [&archives](const BundledSource& a, bool proxy) {
        const auto at = static_cast<std::size_t>(&a - archives.data());
        return Source{bundled_label(a), a.set, &a.ratings, proxy, {}, &bundled_stats()[at]};
    };
    // The pointer is borrowed: the caller's `cached` list keeps the table alive.
    const auto cached_source = [](const CachedDownload& c, bool proxy) {
        return Source{cached_label(c), c.set, c.ratings.get(), proxy, {}, nullptr};
    };
    // Only the first archive that matches exactly is taken, and the later loops exclude exact
    // matches, so a second one would not be listed at all.
    for (const BundledSource& a : archives) {
        if (a.set == set && same_format(a.format, format)) {
            out.push_back(archive_source(a, false));
            break;
        }
    }
    for (const CachedDownload& c : cached) {
        if (c.set == set && same_format(c.format, format)) out.push_back(cached_source(c, false));
    }
    // From here on each source is a proxy: first the same set in another format, then the other
    // sets, with archives before downloads in both groups.
    for (const BundledSource& a : archives) {
        if (a.set == set && !same_format(a.format, format)) out.push_back(archive_source(a, true));
    }
    for (const CachedDownload& c : cached) {
        if (c.set == set && !same_format(c.format, format)) out.push_back(cached_source(c, true));
    }
    for (const BundledSource& a : archives) {
        if (a.set != set) out.push_back(archive_source(a, true));
    }
    for (const CachedDownload& c : cached) {
        if (c.set != set) out.push_back(cached_source(c, true));
    }
    // Without a requested set there is nothing a table could match exactly, so even the current
    // table becomes a proxy.
    if (set.empty()) {
        for (Source& s : out) s.proxy = true;
    }
    return out;
}

// Pass A takes healthy candidates, pass B the others; the earliest source wins within a pass.
std::unordered_map<std::uint32_t, Chosen> choose(std::vector<Source>& sources,
                                                 const std::vector<std::uint32_t>& ids,
                                                 const RatingsMap& current) {
    std::unordered_map<std::uint32_t, Chosen> chosen;
    std::unordered_map<std::uint32_t, std::optional<std::string>> keys;  // alternate-printing keys
    // Works out a card's name key once per id and remembers a missing key too. Names come only
    // from the current table, so an id it does not hold is never matched to another printing. The
    // returned reference stays valid because unordered_map elements do not move when the map
    // grows.
    const auto name_key = [&](std::uint32_t id) -> const std::optional<std::string>& {
        auto [it, fresh] = keys.try_emplace(id);
        if (fresh && !current.empty()) {
            const auto known = current.find(id);
            // A blank name gives no key; otherwise unrelated nameless rows could be matched to
            // each other.
            if (known != current.end() && !tavo_base::text::trim(known->second.name).empty()) {
                it->second = normalize_card_name(known->second.name);
            }
        }
        return it->second;
    };
    // The ids still without a row, in their order: the choices are made (and kept) in the order
    // a walk over all the ids would make them. A repeated id takes its first choice.
    std::vector<std::uint32_t> open = ids;
    // Health outranks source order: if an id is sparse in source 0 and healthy in source 2, the
    // first pass skips source 0 and takes source 2. Source 0 is used in the second pass only when
    // no source offers a healthy row.
    for (const bool pass_healthy : {true, false}) {
        for (std::size_t si = 0; si < sources.size() && !open.empty(); ++si) {
            std::erase_if(open, [&](std::uint32_t id) {
                const Rating* candidate = sources[si].find(id);
                // Another printing is tried only when this source lacks the exact id. A sparse row
                // of the id itself therefore hides a healthy printing in the same source.
                if (candidate == nullptr) {
                    const auto& key = name_key(id);
                    if (key) candidate = sources[si].alternate(*key);
                }
                if (candidate == nullptr || healthy(*candidate) != pass_healthy) return false;
                // Returning true below removes the id from `open`, so later sources no longer see
                // it.
                chosen.try_emplace(id, Chosen{si, candidate});
                return true;
            });
        }
    }
    return chosen;
}

void merge_supplemental(SupplementalMap& out, SupplementalMap loaded) {
    for (auto& [key, rows] : loaded) {
        SupplementalRows& list = out[key];
        for (auto& [label, rating] : rows) {
            // The same label may occur repeatedly with different contents; only a row equal in
            // label, score, grade and note is dropped. The check must come before the move, which
            // empties the strings.
            const bool present = std::any_of(list.begin(), list.end(), [&](const auto& item) {
                return item.first == label && item.second.score == rating.score &&
                       item.second.grade == rating.grade && item.second.note == rating.note;
            });
            if (!present) list.emplace_back(std::move(label), std::move(rating));
        }
        // Sorting by label and then by content keeps the order from depending on which set was
        // loaded first.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return supplemental_order(a.second, b.second) < 0;
        });
    }
}

// An absent value sorts before a present one and two absent values are equal, so `cmp` only ever
// sees real values.
template <class T, class Compare>
std::strong_ordering absent_first(const std::optional<T>& a, const std::optional<T>& b,
                                  Compare cmp) {
    if (!a || !b) return a.has_value() <=> b.has_value();
    return cmp(*a, *b);
}

}  // namespace

std::strong_ordering supplemental_order(const SupplementalRating& a, const SupplementalRating& b) {
    // Comparing bit patterns gives a strict total order even for NaN, which a plain comparison of
    // doubles cannot. Non-negative scores keep their numeric order, but negative ones sort after
    // them: -1.0 comes after 2.0.
    const auto bits = [](double x, double y) {
        return std::bit_cast<std::uint64_t>(x) <=> std::bit_cast<std::uint64_t>(y);
    };
    const auto bytes = [](const std::string& x, const std::string& y) { return x <=> y; };
    if (const auto c = absent_first(a.score, b.score, bits); c != 0) return c;
    if (const auto c = absent_first(a.grade, b.grade, bytes); c != 0) return c;
    return absent_first(a.note, b.note, bytes);
}

namespace {

// `resolve_ratings`; with `whole` false, only the rows of `arena_ids` and no supplemental
// ratings.
ResolvedRatings resolve(std::string_view set_arg, std::string_view format_arg,
                        const std::vector<std::uint32_t>& arena_ids, const RatingsMap& current,
                        const SupplementalSettings& settings, bool whole) {
    // Normalizes the request, so " lci " becomes "LCI"; a blank format means PremierDraft.
    const std::string set = ascii_upper(tavo_base::text::trim(set_arg));
    std::string format(tavo_base::text::trim(format_arg));
    if (format.empty()) format = "PremierDraft";

    // Declared outside the `if` because the sources point into these downloads until the function
    // returns. Without a support folder the list stays empty.
    std::vector<CachedDownload> cached;
    if (const auto dir = support_dir()) cached = cached_sources_kept(*dir);
    std::vector<Source> sources = source_list(set, format, current, cached);
    const auto chosen = choose(sources, arena_ids, current);

    std::map<std::size_t, std::vector<std::uint32_t>> by_source;  // ascending source index
    for (const std::uint32_t id : arena_ids) {
        const auto it = chosen.find(id);
        if (it == chosen.end()) continue;
        auto& group = by_source[it->second.source];
        // A repeated id is listed once, at its first position.
        if (std::find(group.begin(), group.end(), id) == group.end()) group.push_back(id);
    }

    ResolvedRatings out;
    if (whole) {
        // Copies the full tables of the sources that supplied at least one row, and the earlier
        // source wins a shared id. If sources 0 and 3 both hold id 42, the row of source 0 goes in
        // here, but the loop after this block replaces it when source 3 was the choice.
        for (const auto& [si, ids] : by_source) {
            for (const auto& [id, rating] : *sources[si].ratings) out.ratings.try_emplace(id, rating);
        }
    }
    // Every id a source holds is chosen, so these are all the rows of `arena_ids` either way.
    for (const auto& [id, c] : chosen) out.ratings.insert_or_assign(id, *c.rating);

    std::set<std::string> used_sets;
    for (const auto& [si, ids] : by_source) used_sets.insert(sources[si].set);
    // Grades from different sets are measured against different card pools, so a mixture marks all
    // of them as proxies.
    const bool mixed_sets = used_sets.size() > 1;
    for (const auto& [si, ids] : by_source) {
        const Source& source = sources[si];
        // Lives outside the conditional expression so that the reference to freshly computed
        // statistics stays valid for the whole group.
        std::optional<SourceStats> own_stats;
        const SourceStats& stats = source.stats != nullptr
                                       ? *source.stats
                                       : own_stats.emplace(source_stats(*source.ratings));
        for (const std::uint32_t id : ids) {
            const Chosen& c = chosen.at(id);
            // Looks the row up under its own id, which differs from `id` for another printing.
            // Sparse rows leave here and get provisional evidence below; the two dereferences that
            // follow depend on this health check.
            const Rating* own = source.find(c.rating->mtga_id);
            if (own == nullptr || !healthy(*own)) continue;
            const double x = adjusted_win_rate(*own->ever_drawn_win_rate,
                                               *own->ever_drawn_game_count, stats.mean);
            const bool alternate = c.rating->mtga_id != id;
            RatingEvidence evidence;
            evidence.source =
                alternate ? source.label + " (same card, alternate printing)" : source.label;
            // The percentile uses the same source's statistics as the adjusted rate, so a card is
            // ranked only among the cards of its own table.
            evidence.grade = std::string(percentile_grade(percentile(stats, x)));
            evidence.power = x;
            evidence.proxy = alternate || mixed_sets || set.empty() || source.proxy;
            evidence.observed = true;
            out.evidence.emplace(id, std::move(evidence));
        }
    }
    // Fills the gaps, so each requested id ends up with evidence. A repeated id is skipped the
    // second time because its entry then exists.
    for (const std::uint32_t id : arena_ids) {
        if (out.evidence.contains(id)) continue;
        RatingEvidence evidence = provisional_rating_evidence();
        // A sparse row was found: the provisional grade stays, but the source text names the table
        // and its game count, with 0 for a missing count.
        if (const auto it = chosen.find(id); it != chosen.end()) {
            evidence.source =
                fmt::format("{}; sparse raw observation: {} ({} games; insufficient sample)",
                            evidence.source, sources[it->second.source].label,
                            it->second.rating->ever_drawn_game_count.value_or(0));
        }
        out.evidence.emplace(id, std::move(evidence));
    }

    // Callers that want only rows stop here, before any supplemental ratings are loaded.
    if (!whole) return out;
    // The requested set is added even when none of its rows were used, and the set container
    // ensures that each code is loaded once.
    std::set<std::string> supplemental_sets = used_sets;
    if (!set.empty()) supplemental_sets.insert(set);
    for (const std::string& code : supplemental_sets) {
        merge_supplemental(out.supplemental, load_supplemental_ratings(code, format_arg, settings));
    }
    return out;
}

}  // namespace

// Takes the current table by value and thus owns it for the call; the result holds copies, so
// nothing points into it afterwards.
ResolvedRatings resolve_ratings(std::string_view set, std::string_view format,
                                const std::vector<std::uint32_t>& arena_ids, RatingsMap current,
                                const SupplementalSettings& settings) {
    return resolve(set, format, arena_ids, current, settings, true);
}

// Borrows the current table instead of copying it, so the caller must leave it unchanged during
// the call. The empty settings are never used, because this path returns before they are needed.
ResolvedRatings resolve_rating_rows(std::string_view set, std::string_view format,
                                    const std::vector<std::uint32_t>& arena_ids,
                                    const RatingsMap& current) {
    return resolve(set, format, arena_ids, current, {}, false);
}

}  // namespace tavo_draft::sources
