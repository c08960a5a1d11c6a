#pragma once
// The ratings of a draft's cards: the ratings cache per set and format (the 17Lands download,
// reloaded after six hours), card-store enrichment of rating rows, and the resolution that picks
// between the pinned signed catalog and the fallback chain of rating sources.
//
// Everything the resolution reaches beyond the card store is handed in (the loader, the clock,
// the card API's name lookup, the resolver), so the Engine decides what is real and tests stay
// offline. All of it runs under the Engine's lock; the loader and the name lookup may block, so
// an Engine whose network is on a worker hands in a name lookup that only queues and a
// `defer_download` that queues the download instead of making it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/native_observations.hpp"
#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "cards/card_updates.hpp"
#include "draft/catalog/catalog_derivations.hpp"
#include "draft/catalog/snapshot.hpp"
#include "draft/ratings/rating.hpp"
#include "draft/ratings/resolve_ratings.hpp"

namespace tavo_overlay_lib {

using RatingsClock = std::chrono::system_clock;

// (time stored, ratings) of one set and format.
using CachedRatings = std::pair<RatingsClock::time_point, tavo_draft::RatingsMap>;
// Keyed "{set}_{format}"; ordered, so "the first entry" is always the smallest key.
using RatingsCache = std::map<std::string, CachedRatings>;

// The 17Lands ratings of a set and format, or the download's error.
using RatingsLoader = std::function<tavo_base::Result<tavo_draft::RatingsMap>(
    std::string_view set, std::string_view format)>;
using WallClock = std::function<RatingsClock::time_point()>;
// Card metadata looked up by card name (the card API); empty when the lookup fails.
using NameCardUpdates =
    std::function<std::vector<tavo_cards::CardUpdate>(std::span<const std::string> names)>;
using ResolveRatings = std::function<tavo_draft::sources::ResolvedRatings(
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    tavo_draft::RatingsMap current)>;

// The rows and evidence of the ids alone, as `ResolveRatings` gives them.
using ResolveRatingRows = std::function<tavo_draft::sources::ResolvedRatings(
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    const tavo_draft::RatingsMap& current)>;

// `tavo_draft::ratings_map` with its default settings (blocking, with its own file cache).
RatingsLoader default_ratings_loader();
// `tavo_draft::sources::resolve_ratings` with its default settings.
ResolveRatings default_resolve_ratings();
// `tavo_draft::sources::resolve_rating_rows`.
ResolveRatingRows default_resolve_rating_rows();

// A cached entry older than this is reloaded; one exactly this old is still used.
inline constexpr std::chrono::seconds k_ratings_reload_after{21'600};
// A download that got no answer (refused, unreachable, timed out) is tried again this soon; an
// answer without ratings keeps the six hours.
inline constexpr std::chrono::seconds k_ratings_retry_unreachable_after{300};
// Card names sent to the card API per cache reload.
inline constexpr std::size_t k_max_name_lookups = 75;
// Rating rows handed to the card store per live-deck backfill.
inline constexpr std::size_t k_max_deck_backfill = 75;

// What a cache reload reaches.
struct RatingsRefresh {
    RatingsLoader load;
    WallClock now;
    NameCardUpdates name_updates;
};

// "{set}_{format}", exactly as given.
std::string ratings_cache_key(std::string_view set, std::string_view format);

// The cached ratings whatever their age; empty without an entry.
const tavo_draft::RatingsMap& cached_entry(const RatingsCache& cache, std::string_view set,
                                           std::string_view format);
// A copy of the cached ratings whatever their age; empty without an entry.
tavo_draft::RatingsMap cached_ratings(const RatingsCache& cache, std::string_view set,
                                      std::string_view format);

// True when the cache holds an entry of the set and format that is not due for a reload.
bool ratings_fresh(const RatingsCache& cache, RatingsClock::time_point now, std::string_view set,
                   std::string_view format);

// The cached ratings of the set and format, reloaded when missing or older than six hours (a
// stored time in the future counts as fresh), then kept as `store_loaded_ratings` keeps them.
// Never fails; the reference stays valid while the entry exists.
const tavo_draft::RatingsMap& ratings_for(RatingsCache& cache, tavo_cards::CardDb& store,
                                          const RatingsRefresh& refresh, std::string_view set,
                                          std::string_view format);

// Keeps a load's result in the cache: a failed load as an empty map, due for a reload after five
// minutes when the service gave no answer, else after six hours. It also gives the card store
// rows for the rated cards and asks the card API for up to 75 names that lack metadata.
const tavo_draft::RatingsMap& store_loaded_ratings(RatingsCache& cache, tavo_cards::CardDb& store,
                                                   const RatingsRefresh& refresh,
                                                   std::string_view set, std::string_view format,
                                                   tavo_base::Result<tavo_draft::RatingsMap> loaded);

// The name up to the first "//", its words joined by one space, ASCII lower-cased. Two rows are
// the same card when their keys are equal and not empty.
std::string card_identity_key(std::string_view name);

// Fills blank names and empty colour, rarity, image and type fields of the rows of `ids` from
// the card store, and adds a minimal row for stored cards without one. Numbers are never
// touched; store errors skip the card.
void enrich_ratings_from_card_db(const tavo_cards::CardDb& store, tavo_draft::RatingsMap& ratings,
                                 std::span<const std::uint32_t> ids);

// Gives the card store rows for up to 75 deck cards rated in the first cached map.
void backfill_active_deck_ratings(tavo_cards::CardDb& store, std::span<const std::uint32_t> deck_ids,
                                  const RatingsCache& cache);

// Whether the fallback resolution may download 17Lands data: nothing observed yet, not replaying,
// a set code of 3 to 5 capitals or digits and one of the four 17Lands formats.
bool may_fetch_ratings(std::string_view set, std::string_view format, bool replaying,
                       const tavo_draft::EvidenceMap& evidence);

// The pinned catalog's ratings of the last pack, handed back once that pack is ranked. The next
// pack of the same snapshot and derivations starts from them and restores only the rows the last
// one changed, instead of copying the whole set's ratings and evidence again.
struct KeptCatalogRatings {
    const tavo_draft::catalog::Snapshot* snapshot = nullptr;
    std::uint64_t catalog_stamp = 0;
    std::uint64_t derivation_serial = 0;
    // The ids whose rows differ from the snapshot's (added or laid over).
    std::vector<std::uint32_t> changed;
    std::optional<tavo_draft::sources::ResolvedRatings> resolved;
    // The derivations' supplemental serial `resolved`'s supplemental ratings are a copy of; 0 for
    // none.
    std::uint64_t supplemental_serial = 0;
    // Counts the resolutions; `served` is the one that came from the pinned catalog, if the last.
    std::uint64_t ticket = 0;
    std::uint64_t served = 0;

    // `used`, unchanged since the resolution `used_ticket` returned it: kept only when that was
    // the last resolution and it came from the pinned catalog.
    void give_back(tavo_draft::sources::ResolvedRatings used, std::uint64_t used_ticket) {
        if (used_ticket == ticket && used_ticket == served) resolved = std::move(used);
    }
};

// The state and neighbours a draft ratings resolution uses.
struct DraftRatingsContext {
    tavo_cards::CardDb& store;
    RatingsCache& cache;
    NativeObservations& observations;
    const std::optional<tavo_draft::catalog::Snapshot>& pinned;  // the live draft's snapshot
    bool replaying = true;
    const RatingsRefresh& refresh;
    ResolveRatings resolve;
    // When set, what the pinned catalog's observed rows are read with in place of `resolve`.
    ResolveRatingRows resolve_rows;
    // The game's card database, when there is one.
    std::optional<std::filesystem::path> game_database;
    // Imports and completes the store's cards of the ids (game database, card API).
    std::function<void(std::span<const std::uint32_t>)> ensure_card_metadata;
    // When set, a download the resolution would make (a stale or missing entry of a set whose
    // ratings are not built in) is handed here and the cached entry, if any, is used meanwhile.
    std::function<void(std::string_view set, std::string_view format)> defer_download;
    // Where the pinned catalog's evidence and source scores are kept between calls; without it
    // they are derived on each call.
    tavo_draft::sim::CatalogDerivations* derivations = nullptr;
    // Where the last pinned-catalog resolution may be handed back for the next; without it each
    // call copies the snapshot's ratings.
    KeptCatalogRatings* kept = nullptr;
};

// Ratings, evidence and supplemental ratings for the cards of `ids`: from the pinned catalog when
// it serves the set and format, else from the rating sources. Never fails; a failing source
// leaves its data out. Keeps the remembered observations in step.
tavo_draft::sources::ResolvedRatings draft_ratings(DraftRatingsContext& context,
                                                   std::string_view set, std::string_view format,
                                                   const std::vector<std::uint32_t>& ids);

}  // namespace tavo_overlay_lib
