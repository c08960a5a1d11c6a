/*
 * Builds the ratings, evidence and supplemental data for a list of card ids in one set and format.
 * draft_ratings picks the route: a pinned catalog that matches the event supplies the base rows
 * and observed statistics are laid over them, otherwise the rows come from the ratings cache,
 * which may first be reloaded. Both routes resolve rows through callbacks in the context and fill
 * blanks from the card store. The context carries state between calls: the cache, the remembered
 * observations and, for the catalog route, the previous result, which is repaired instead of
 * copied anew.
 */
#include "app/engine/draft_ratings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/card_sources/card_metadata_backfill.hpp"
#include "app/engine/first_seen.hpp"
#include "base/text.hpp"
#include "draft/catalog/power_catalog.hpp"
#include "draft/ratings/ratings_fetch.hpp"
#include "draft/service/limited_event.hpp"

namespace tavo_overlay_lib {

using tavo_draft::EvidenceMap;
using tavo_draft::Rating;
using tavo_draft::RatingsMap;
using tavo_draft::sources::ResolvedRatings;

namespace {

// may_fetch_ratings refuses any format not listed here; the match is exact, case included.
constexpr std::array<std::string_view, 4> k_download_formats = {"PremierDraft", "QuickDraft",
                                                                "TradDraft", "Sealed"};

// Colour letters of the basic land types named in a card's name and type line.
std::string basic_land_letters(std::string_view name, std::string_view type_line) {
    const std::string text = tavo_base::text::ascii_lower(fmt::format("{} {}", name, type_line));
    static constexpr std::array<std::pair<std::string_view, char>, 5> k_lands = {{
        {"plains", 'W'}, {"island", 'U'}, {"swamp", 'B'}, {"mountain", 'R'}, {"forest", 'G'}}};
    std::string letters;
    // A plain substring search over name and type line together, so "Basic Land — Forest" gives
    // "G". The letters follow the table's order, not the text's: "Forest Swamp" gives "BG".
    for (const auto& [land, letter] : k_lands) {
        if (text.find(land) != std::string::npos) letters += letter;
    }
    return letters;
}

// Accepts three to five ASCII capitals or digits: "AB1" passes, while "ab1" and "AB" do not.
bool is_download_set_code(std::string_view set) {
    if (set.size() < 3 || set.size() > 5) return false;
    return std::all_of(set.begin(), set.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool any_observed(const EvidenceMap& evidence) {
    return std::any_of(evidence.begin(), evidence.end(),
                       [](const auto& entry) { return entry.second.observed; });
}

// The ids, in order and once each, that `ratings` has no row for.
std::vector<std::uint32_t> unrated_ids(const std::vector<std::uint32_t>& ids,
                                       const RatingsMap& ratings) {
    std::vector<std::uint32_t> missing;
    for (const std::uint32_t id : ids) {
        if (ratings.contains(id)) continue;
        // Ids 7, 9, 7 with no rows give 7, 9. The search is linear, which suits a short list of
        // missing cards.
        if (std::find(missing.begin(), missing.end(), id) == missing.end()) missing.push_back(id);
    }
    return missing;
}

// A name up to its first "//": its front face, whose words its identity key joins.
std::string_view before_faces(std::string_view name) { return name.substr(0, name.find("//")); }

// A name without "//" is kept whole, because find then returns npos and substr takes everything.
// The words are views, so the text behind `name` must outlive them.
std::vector<std::string_view> identity_words(std::string_view name) {
    return tavo_base::text::split_whitespace(before_faces(name));
}

// Changes A to Z only; other bytes, such as those of accented UTF-8 letters, pass through
// unchanged and have to match exactly.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `card_identity_key(a) == card_identity_key(b)` and not empty, without building either key:
// this runs for every card of every pack.
bool same_card_identity(std::string_view a, std::string_view b) {
    // Most rows of a card carry the same name: equal words, so only an empty name differs.
    if (before_faces(a) == before_faces(b)) return !tavo_base::text::trim(before_faces(a)).empty();
    // Reached when the front faces differ as text, for example "Fire // Ice" against "fire", whose
    // faces are "Fire " and "fire". Comparing word by word ignores spacing and ASCII case, as
    // card_identity_key does; the two functions have to change together.
    const std::vector<std::string_view> words_a = identity_words(a);
    const std::vector<std::string_view> words_b = identity_words(b);
    // Checking one list for emptiness is enough, since the size comparison then rules out the
    // other being empty.
    if (words_a.empty() || words_a.size() != words_b.size()) return false;
    for (std::size_t i = 0; i < words_a.size(); ++i) {
        if (!std::equal(words_a[i].begin(), words_a[i].end(), words_b[i].begin(), words_b[i].end(),
                        [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); })) {
            return false;
        }
    }
    return true;
}

// Lays the observed statistics over the catalog row, in place, when the observed row is the same
// card and carries a usable game-in-hand rate; else leaves the row as it is. Tells which.
bool merge_observation(Rating& catalog_row, const Rating& observed) {
    // Both refusals come before the first write, so a row that is turned down is left wholly
    // unchanged. The name check keeps one card's statistics off another card filed under the same
    // id.
    if (!same_card_identity(catalog_row.name, observed.name)) return false;
    const std::optional<double> rate = usable_gih_rate(observed.ever_drawn_win_rate);
    if (!rate) return false;
    // Copies only values that are present, so a statistic the observation lacks keeps the
    // catalog's figure.
    const auto take = [](auto& field, const auto& value) {
        if (value) field = value;
    };
    take(catalog_row.seen_count, observed.seen_count);
    take(catalog_row.game_count, observed.game_count);
    take(catalog_row.ever_drawn_game_count, observed.ever_drawn_game_count);
    take(catalog_row.play_rate, observed.play_rate);
    take(catalog_row.drawn_improvement_win_rate, observed.drawn_improvement_win_rate);
    take(catalog_row.avg_seen, observed.avg_seen);
    take(catalog_row.avg_pick, observed.avg_pick);
    // Stores the rate that usable_gih_rate returned, not the raw observed field.
    catalog_row.ever_drawn_win_rate = rate;
    return true;
}

// The snapshot's ratings and the derived evidence, as the pinned catalog gives them: the rows
// handed back by the last pack with its changes undone when they come from the same snapshot and
// derivations, else fresh copies. A snapshot replaced or assigned gives its catalog a new stamp;
// its ratings are never edited in place.
ResolvedRatings catalog_base(KeptCatalogRatings& kept, const tavo_draft::catalog::Snapshot& snapshot,
                             const tavo_draft::sim::DerivedCatalog& derived) {
    // All four conditions are needed: the address alone would still match after a new snapshot was
    // assigned to the same object, and the stamp says nothing about the derived evidence.
    const bool same = kept.resolved && kept.snapshot == &snapshot &&
                      kept.catalog_stamp == snapshot.catalog.stamp.value() &&
                      kept.derivation_serial == derived.serial();
    ResolvedRatings base;
    if (same) {
        base = std::move(*kept.resolved);
        // With 5 and 9 changed and only 5 in the snapshot, 5 gets its snapshot row back and 9 is
        // erased. An id listed twice does no harm. Evidence needs no such repair, because
        // catalog_ratings alters rows but not the evidence of its result.
        for (const std::uint32_t id : kept.changed) {
            if (const auto row = snapshot.ratings.find(id); row != snapshot.ratings.end()) {
                base.ratings.insert_or_assign(id, row->second);
            } else {
                base.ratings.erase(id);
            }
        }
    } else {
        base.ratings = snapshot.ratings;
        base.evidence = derived.evidence();
        // Fresh copies carry no supplemental data yet. Zero marks that, and makes catalog_ratings
        // copy it in, provided the live serial is not zero by then.
        kept.supplemental_serial = 0;
    }
    // After the move above the optional would still hold a value, though a hollow one. Clearing it
    // means the rows are reused only if the result is handed back before the next call.
    kept.resolved.reset();
    kept.snapshot = &snapshot;
    kept.catalog_stamp = snapshot.catalog.stamp.value();
    kept.derivation_serial = derived.serial();
    kept.changed.clear();
    // draft_ratings raises the ticket on each call, so served equals ticket only while the latest
    // call was answered from the catalog.
    kept.served = kept.ticket;
    return base;
}

// A repeated id gets the row and observation of its first occurrence, so the ids are taken
// once each: a pack's look-up holds every card seen in the draft, and the pool's twice.
ResolvedRatings catalog_ratings(DraftRatingsContext& context, std::string_view set,
                                std::string_view format,
                                const std::vector<std::uint32_t>& all_ids) {
    const std::vector<std::uint32_t> ids = first_seen(all_ids);
    const tavo_draft::catalog::Snapshot& snapshot = *context.pinned;
    const auto& offered = snapshot.set.formats;
    // True when the event's format is the catalog's own but is not among the formats the set
    // offers. Resolving is then skipped altogether, for missing rows and observations alike.
    const bool catalog_only = format == snapshot.catalog.format &&
                              std::find(offered.begin(), offered.end(), format) == offered.end();

    // Holds the derivations for this call when the context shares none. `derived` refers into it,
    // so it has to live until the function returns.
    std::optional<tavo_draft::sim::DerivedCatalog> own;
    tavo_draft::sim::DerivedCatalog& derived = context.derivations != nullptr
                                                   ? context.derivations->of(snapshot.catalog)
                                                   : own.emplace(snapshot.catalog);
    // Without a kept record this empty one stands in, so catalog_base makes fresh copies on each
    // call.
    KeptCatalogRatings scratch;
    KeptCatalogRatings& kept = context.kept != nullptr ? *context.kept : scratch;
    ResolvedRatings result = catalog_base(kept, snapshot, derived);

    // Computed after catalog_base has undone the last pack, so rows added for that pack count as
    // missing again and are looked up anew.
    const std::vector<std::uint32_t> missing = unrated_ids(ids, result.ratings);
    // These ids have no snapshot row, so the next catalog_base erases whatever is added for them
    // below. Ids that end up without a row can stay in the list, as erasing them does nothing.
    kept.changed.insert(kept.changed.end(), missing.begin(), missing.end());
    if (!missing.empty()) {
        // Comes before enrich_ratings_from_card_db, which reads the same store. The look-up passed
        // last answers with no cards.
        backfill_unknown_deck_cards_with(
            context.store, missing, context.game_database,
            [](std::span<const std::uint32_t>) { return std::vector<tavo_cards::MinCard>(); });
        if (!catalog_only) {
            // Only the rows are taken from this result; its evidence is dropped, so the catalog's
            // evidence stays as it was.
            ResolvedRatings fallback = context.resolve(set, format, missing,
                                                       cached_ratings(context.cache, set, format));
            for (const std::uint32_t id : missing) {
                if (auto row = fallback.ratings.find(id); row != fallback.ratings.end()) {
                    result.ratings.insert_or_assign(id, std::move(row->second));
                }
            }
        }
        // Limited to the missing ids, so rows that came from the catalog are not filled in or
        // altered here.
        enrich_ratings_from_card_db(context.store, result.ratings, missing);
    }

    if (catalog_only) {
        // No observed rows are resolved for such a format, so anything remembered from earlier
        // calls would be stale.
        context.observations.clear();
    } else {
        // The row resolver reads the cache entry by reference; the general one takes a map of its
        // own, which costs a copy.
        ResolvedRatings observed =
            context.resolve_rows
                ? context.resolve_rows(set, format, ids, cached_entry(context.cache, set, format))
                : context.resolve(set, format, ids, cached_ratings(context.cache, set, format));
        RatingsMap observed_rows;
        EvidenceMap observed_evidence;
        for (const std::uint32_t id : ids) {
            const auto row = result.ratings.find(id);
            const auto seen = observed.ratings.find(id);
            if (row == result.ratings.end() || seen == observed.ratings.end() ||
                !merge_observation(row->second, seen->second)) {
                // Forgets an earlier observation of this card, since the row now returned shows
                // catalog figures only.
                context.observations.erase(id);
                continue;
            }
            // Records the merged row so that the next pack starts again from the snapshot's
            // figures instead of merging over these.
            kept.changed.push_back(id);
            // The move has to follow merge_observation, which reads the name and statistics of
            // this row.
            observed_rows.insert_or_assign(id, std::move(seen->second));
            if (const auto proof = observed.evidence.find(id); proof != observed.evidence.end()) {
                observed_evidence.insert_or_assign(id, std::move(proof->second));
            }
        }
        // Receives only the rows that merged, with their evidence; the evidence in `result`
        // remains the catalog's.
        remember_native_observations(context.observations, format, ids, observed_rows,
                                     observed_evidence);
    }

    // Runs once the rows are final, because it takes them as input. The serial is read after this
    // call, and a result that was handed back with the same serial already holds the map, so the
    // copy is skipped.
    const tavo_draft::SupplementalMap& supplemental = derived.supplemental_for_ratings(result.ratings);
    if (kept.supplemental_serial != derived.supplemental_serial()) {
        result.supplemental = supplemental;
        kept.supplemental_serial = derived.supplemental_serial();
    }
    return result;
}

// Resolves up to twice: first with what the cache holds, to learn whether observed data is already
// there, and again with reloaded rows if may_fetch_ratings allows it. The second result replaces
// the first entirely.
ResolvedRatings fallback_ratings(DraftRatingsContext& context, std::string_view set,
                                 std::string_view format, const std::vector<std::uint32_t>& ids) {
    if (context.ensure_card_metadata) context.ensure_card_metadata(ids);
    // A copy, so filling in card details does not alter the cache entry.
    RatingsMap current = cached_ratings(context.cache, set, format);
    enrich_ratings_from_card_db(context.store, current, ids);
    ResolvedRatings result = context.resolve(set, format, ids, std::move(current));
    if (may_fetch_ratings(set, format, context.replaying, result.evidence)) {
        RatingsMap downloaded;
        // Deferring applies only to rows that are not built in and are stale or absent. This call
        // then answers with whatever the cache holds, possibly nothing. Otherwise ratings_for runs
        // in place, and a fresh entry comes back without a load.
        if (context.defer_download && !tavo_draft::ratings_are_built_in(set, format) &&
            !ratings_fresh(context.cache, context.refresh.now(), set, format)) {
            context.defer_download(set, format);
            downloaded = cached_ratings(context.cache, set, format);
        } else {
            downloaded = ratings_for(context.cache, context.store, context.refresh, set, format);
        }
        enrich_ratings_from_card_db(context.store, downloaded, ids);
        result = context.resolve(set, format, ids, std::move(downloaded));
    }
    enrich_ratings_from_card_db(context.store, result.ratings, ids);
    remember_native_observations(context.observations, format, ids, result.ratings,
                                 result.evidence);
    return result;
}

}  // namespace

RatingsLoader default_ratings_loader() {
    return [](std::string_view set, std::string_view format) {
        return tavo_draft::ratings_map(set, format);
    };
}

ResolveRatings default_resolve_ratings() {
    return [](std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
              RatingsMap current) {
        return tavo_draft::sources::resolve_ratings(set, format, ids, std::move(current));
    };
}

// Set "ABC" and format "Sealed" give "ABC_Sealed". The look-ups and the store below share this
// function, so they agree on the key.
std::string ratings_cache_key(std::string_view set, std::string_view format) {
    return fmt::format("{}_{}", set, format);
}

ResolveRatingRows default_resolve_rating_rows() {
    return [](std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
              const RatingsMap& current) {
        return tavo_draft::sources::resolve_rating_rows(set, format, ids, current);
    };
}

// Returns a reference into the cache, which lasts until that entry is erased and shows new rows if
// it is overwritten. A missing entry yields one shared empty map, indistinguishable here from an
// entry stored empty.
const RatingsMap& cached_entry(const RatingsCache& cache, std::string_view set,
                               std::string_view format) {
    static const RatingsMap* const k_none = new RatingsMap();  // read by worker threads at exit
    const auto entry = cache.find(ratings_cache_key(set, format));
    return entry == cache.end() ? *k_none : entry->second.second;
}

RatingsMap cached_ratings(const RatingsCache& cache, std::string_view set,
                          std::string_view format) {
    return cached_entry(cache, set, format);
}

// The limit is inclusive: an entry aged exactly k_ratings_reload_after is still fresh, and a
// missing one is not.
bool ratings_fresh(const RatingsCache& cache, RatingsClock::time_point now, std::string_view set,
                   std::string_view format) {
    const auto entry = cache.find(ratings_cache_key(set, format));
    // A stored time in the future gives a negative age, which counts as fresh.
    return entry != cache.end() && now - entry->second.first <= k_ratings_reload_after;
}

const RatingsMap& ratings_for(RatingsCache& cache, tavo_cards::CardDb& store,
                              const RatingsRefresh& refresh, std::string_view set,
                              std::string_view format) {
    if (ratings_fresh(cache, refresh.now(), set, format)) {
        // The find result needs no check, since ratings_fresh is true only for an entry that
        // exists.
        return cache.find(ratings_cache_key(set, format))->second.second;
    }
    return store_loaded_ratings(cache, store, refresh, set, format, refresh.load(set, format));
}

// Caches the outcome of a load, failed or not. A failure is stored as an empty map with a time, so
// calls that follow shortly find a fresh entry instead of loading again at once.
const RatingsMap& store_loaded_ratings(RatingsCache& cache, tavo_cards::CardDb& store,
                                       const RatingsRefresh& refresh, std::string_view set,
                                       std::string_view format,
                                       tavo_base::Result<RatingsMap> loaded) {
    RatingsClock::time_point stored_at = refresh.now();
    // An unanswered request is stored as if it were older, so that it is due again in minutes.
    if (!loaded && tavo_draft::ratings_error_is_unreachable(loaded.error())) {
        // If the reload period were 60 minutes and the retry period 5, the entry would be dated 55
        // minutes back and go stale just after 5 more.
        stored_at -= k_ratings_reload_after - k_ratings_retry_unreachable_after;
    }
    RatingsMap ratings = loaded ? std::move(*loaded) : RatingsMap();

    std::vector<Rating> rows;
    rows.reserve(ratings.size());
    for (const auto& [id, rating] : ratings) rows.push_back(rating);
    // Gives the store its rows in id order, whatever order the map iterates in.
    std::sort(rows.begin(), rows.end(),
              [](const Rating& a, const Rating& b) { return a.mtga_id < b.mtga_id; });
    // The outcome is dropped on purpose: a failed write to the card store does not keep the
    // ratings from being cached.
    static_cast<void>(tavo_draft::backfill_cards(store, rows));

    if (auto names = store.names_missing_metadata(); names && !names->empty() &&
                                                     refresh.name_updates) {
        // Caps the look-ups made per load. Names cut off here still lack metadata, so a later load
        // can pick them up.
        if (names->size() > k_max_name_lookups) names->resize(k_max_name_lookups);
        const std::vector<tavo_cards::CardUpdate> updates = refresh.name_updates(*names);
        if (!updates.empty()) static_cast<void>(store.apply_card_updates(updates));
    }

    // Overwrites an existing entry in place, so references handed out earlier for this key see the
    // new rows.
    CachedRatings& stored = cache[ratings_cache_key(set, format)];
    stored = CachedRatings(stored_at, std::move(ratings));
    return stored.second;
}

// "Fire  Storm // Ice" becomes "fire storm". A blank name, or one that starts with "//", gives an
// empty key, which same_card_identity treats as matching nothing.
std::string card_identity_key(std::string_view name) {
    std::string key;
    for (const std::string_view word : identity_words(name)) {
        if (!key.empty()) key += ' ';
        key += word;
    }
    return tavo_base::text::ascii_lower(key);
}

void enrich_ratings_from_card_db(const tavo_cards::CardDb& store, RatingsMap& ratings,
                                 std::span<const std::uint32_t> ids) {
    // A failed read counts as an empty batch, which leaves the ratings as they are.
    const tavo_cards::CardBatch rows = store.get_many(ids).value_or(tavo_cards::CardBatch{});
    for (const std::uint32_t id : ids) {
        const tavo_cards::Card* card = rows.find(id);
        if (card == nullptr) continue;
        const tavo_cards::Card& row = *card;
        std::string color;
        for (const std::string& letter : row.colors) color += letter;
        // A card without colours takes the letters of the lands it names: "Basic Land — Swamp"
        // gives "B". One that names none keeps an empty colour.
        if (row.colors.empty()) color = basic_land_letters(row.name, row.type_line);
        std::vector<std::string> types;
        if (!row.type_line.empty()) types.push_back(row.type_line);
        std::string url = row.image.value_or("");

        const auto existing = ratings.find(id);
        if (existing == ratings.end()) {
            // A card with no rating still gets a row, with its identity filled in and its
            // statistics left at their defaults.
            Rating rating;
            rating.mtga_id = id;
            rating.name = row.name;
            rating.color = std::move(color);
            rating.rarity = row.rarity;
            rating.url = std::move(url);
            rating.types = std::move(types);
            ratings.emplace(id, std::move(rating));
            continue;
        }
        // Values already in the row win; the store only fills blanks. A name made up of whitespace
        // counts as blank, while the other fields must be truly empty.
        Rating& rating = existing->second;
        if (tavo_base::text::trim(rating.name).empty()) rating.name = row.name;
        if (rating.color.empty()) rating.color = std::move(color);
        if (rating.rarity.empty()) rating.rarity = row.rarity;
        if (rating.url.empty()) rating.url = std::move(url);
        if (rating.types.empty()) rating.types = std::move(types);
    }
}

void backfill_active_deck_ratings(tavo_cards::CardDb& store,
                                  std::span<const std::uint32_t> deck_ids,
                                  const RatingsCache& cache) {
    if (cache.empty()) return;
    // Reads one entry only, the first in the cache's own order, whatever its set and format.
    const RatingsMap& first = cache.begin()->second.second;
    std::vector<Rating> rows;
    for (const std::uint32_t id : deck_ids) {
        // The cap counts rows found, not ids tried, so deck cards without a rating do not use it
        // up.
        if (rows.size() >= k_max_deck_backfill) break;
        if (const auto rating = first.find(id); rating != first.end()) {
            rows.push_back(rating->second);
        }
    }
    if (rows.empty()) return;
    static_cast<void>(tavo_draft::backfill_cards(store, rows));
}

bool may_fetch_ratings(std::string_view set, std::string_view format, bool replaying,
                       const EvidenceMap& evidence) {
    // Observed evidence for even one card is enough to make a download unnecessary. Empty evidence
    // does not block it.
    if (replaying || any_observed(evidence) || !is_download_set_code(set)) return false;
    return std::find(k_download_formats.begin(), k_download_formats.end(), format) !=
           k_download_formats.end();
}

ResolvedRatings draft_ratings(DraftRatingsContext& context, std::string_view set,
                              std::string_view format, const std::vector<std::uint32_t>& ids) {
    // Raised before the route is chosen, so a call that falls back leaves the ticket ahead of the
    // last one served from the catalog.
    if (context.kept != nullptr) ++context.kept->ticket;
    if (context.pinned &&
        tavo_draft::sim::catalog_matches_limited_event(context.pinned->catalog, set, format)) {
        return catalog_ratings(context, set, format, ids);
    }
    // The fallback does not use the kept rows, so they are released; the next catalog call starts
    // from fresh copies.
    if (context.kept != nullptr) context.kept->resolved.reset();
    return fallback_ratings(context, set, format, ids);
}

}  // namespace tavo_overlay_lib
