// The Engine's draft ratings and live catalog operations: the free functions of draft_ratings
// and live_catalog over the Engine's own state and collaborators.

#include "app/card_sources/arena_location.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/live_catalog.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/ratings/ratings_fetch.hpp"

#include <algorithm>

namespace tavo_overlay_lib {

namespace {

// The name lookup captures the raw `api` pointer, so the card API must outlive every refresh built
// here. A null pointer is allowed and makes the lookup answer with no updates.
RatingsRefresh refresh_of(const RatingsLoader& load, const WallClock& now, CardApi* api) {
    return RatingsRefresh{
        .load = load,
        .now = now,
        .name_updates = [api](std::span<const std::string> names) {
            return api == nullptr ? std::vector<tavo_cards::CardUpdate>()
                                  : api->name_card_updates(names);
        },
    };
}

}  // namespace

// Builds a new refresh on each call from the Engine's own loader, clock and card API. In worker
// mode the lookup is replaced by one that captures `this`, so the refresh must be used up while
// this Engine stays in place.
RatingsRefresh Engine::ratings_refresh() {
    RatingsRefresh refresh = refresh_of(m_ratings_loader, m_ratings_clock, card_backfill.card_api());
    if (network_on_worker()) {
        // The names are asked by the worker once the lock is let go.
        refresh.name_updates = [this](std::span<const std::string>) {
            // The names passed in are dropped and only the flag is raised; take_name_lookups asks
            // the card database for the missing names later. The caller gets an empty list at once
            // and goes on without the names.
            m_names_wanted = true;
            wake_network_worker();
            return std::vector<tavo_cards::CardUpdate>();
        };
    }
    return refresh;
}

const tavo_draft::RatingsMap& Engine::ratings_for(std::string_view set, std::string_view format) {
    // The namespace must be spelled out, since a plain `ratings_for` here would find this member
    // and not the free function.
    return tavo_overlay_lib::ratings_for(ratings_cache, card_db, ratings_refresh(), set, format);
}

// Gives what is at hand without waiting for a stale entry to be renewed. The map is returned by
// value, so the caller's copy is unaffected by a download stored afterwards.
tavo_draft::RatingsMap Engine::known_ratings_for(std::string_view set, std::string_view format) {
    if (tavo_draft::ratings_are_built_in(set, format) ||
        ratings_fresh(ratings_cache, m_ratings_clock(), set, format)) {
        return ratings_for(set, format);
    }
    // Without a worker nothing is queued, and the call just returns what the cache holds.
    if (network_on_worker()) queue_ratings_download(set, format);
    return cached_ratings(ratings_cache, set, format);
}

// Keeps at most one request per set and format. Two asks for ZZT/PremierDraft before the worker
// comes leave one entry; once that is taken, the in-flight key turns further asks away until
// store_ratings_download erases it.
void Engine::queue_ratings_download(std::string_view set, std::string_view format) {
    const std::pair<std::string, std::string> wanted(set, format);
    if (m_downloads_in_flight.contains(ratings_cache_key(set, format))) return;
    if (std::find(m_wanted_downloads.begin(), m_wanted_downloads.end(), wanted) !=
        m_wanted_downloads.end()) {
        return;
    }
    m_wanted_downloads.push_back(wanted);
    wake_network_worker();
}

void Engine::hand_network_to_worker(std::function<void()> wake) {
    // An empty `wake` is stored too, and the cast then gives false, which tells card_backfill not
    // to defer its network work.
    m_wake_network = std::move(wake);
    card_backfill.set_defer_network(static_cast<bool>(m_wake_network));
}

void Engine::wake_network_worker() {
    // Calling an empty std::function throws, so the wake is skipped when none was handed over.
    if (m_wake_network) m_wake_network();
}

bool Engine::has_network_work() const {
    // Downloads already taken do not count here, as they have moved from the waiting list to the
    // in-flight set.
    return card_backfill.has_network_work() || !m_wanted_downloads.empty() || m_names_wanted;
}

// Hands the waiting downloads over and marks each as in flight. Every pair taken must come back
// through store_ratings_download, failed ones included, or its key stays in the set and later
// requests for it are dropped.
std::vector<std::pair<std::string, std::string>> Engine::take_ratings_downloads() {
    std::vector<std::pair<std::string, std::string>> taken = std::move(m_wanted_downloads);
    m_wanted_downloads.clear();
    for (const auto& [set, format] : taken) {
        m_downloads_in_flight.insert(ratings_cache_key(set, format));
    }
    return taken;
}

void Engine::store_ratings_download(const std::string& set, const std::string& format,
                                    tavo_base::Result<tavo_draft::RatingsMap> loaded) {
    // The key goes first and whatever the result, so that a failed download can be queued again.
    m_downloads_in_flight.erase(ratings_cache_key(set, format));
    (void)store_loaded_ratings(ratings_cache, card_db, ratings_refresh(), set, format,
                               std::move(loaded));
}

std::vector<std::string> Engine::take_name_lookups() {
    if (!m_names_wanted) return {};
    // The flag is lowered before the database is read, so a failed read uses the request up and
    // the next lookup needs the flag raised again.
    m_names_wanted = false;
    auto names = card_db.names_missing_metadata();
    if (!names) return {};
    // Bounds one round of lookups. Names cut off here are not remembered; a later query finds them
    // if they still lack metadata.
    if (names->size() > k_max_name_lookups) names->resize(k_max_name_lookups);
    return std::move(*names);
}

// Finds the seen pack behind the last draft view, or nothing if that view no longer stands for the
// current pick.
std::optional<Engine::ShownPick> Engine::shown_pick() const {
    if (activity != "draft" || !last_draft_view || last_draft_view->cards.empty()) {
        return std::nullopt;
    }
    const DraftView& view = *last_draft_view;
    // A pool that has changed size since the view was made means the draft has moved on: a view
    // made with 5 cards is stale once the pool holds 6.
    if (view.pool_size != pool_ids.size()) return std::nullopt;
    // The search runs from the newest pack back, so if a label occurs twice the latest pack with
    // it wins.
    for (auto seen = seen_packs.rbegin(); seen != seen_packs.rend(); ++seen) {
        if (draft_pick_label(seen->pack_index, seen->pick_index) != view.pick_label) continue;
        return ShownPick{.pack = *seen,
                         .set = view.set,
                         .format = view.format,
                         .pick_label = view.pick_label,
                         .pool_size = view.pool_size};
    }
    return std::nullopt;
}

std::optional<DraftView> Engine::rerank_shown_pick(const ShownPick& pick) {
    // `pick` was taken earlier and may be out of date. An empty optional is unequal to any value,
    // so this also returns when no pick is shown any more.
    if (shown_pick() != pick) return std::nullopt;
    tavo_log::Pack pack;
    pack.pack_number = pick.pack.pack_index;
    pack.pick_number = pick.pack.pick_index;
    pack.event_name = draft_event_name;
    pack.card_ids = pick.pack.card_ids;
    std::optional<DraftView> view = rank_pack(pack, pick.set, pick.format);
    // The pack is rebuilt from the stored ids and indexes and ranked again. If ranking gives
    // nothing, the last view and the recorded advice stay as they were.
    if (view) {
        last_draft_view = *view;
        record_reranked_advice(pick, *view);
    }
    return view;
}

void Engine::enrich_ratings_from_card_db(tavo_draft::RatingsMap& ratings,
                                         std::span<const std::uint32_t> ids) const {
    tavo_overlay_lib::enrich_ratings_from_card_db(card_db, ratings, ids);
}

// Collects the Engine's state into one context for the free function. The derivations and kept
// ratings are passed as pointers to members, so they last from one call to the next.
tavo_draft::sources::ResolvedRatings Engine::draft_ratings(std::string_view set,
                                                           std::string_view format,
                                                           const std::vector<std::uint32_t>& ids) {
    const RatingsRefresh refresh = ratings_refresh();
    DraftRatingsContext context{
        .store = card_db,
        .cache = ratings_cache,
        .observations = native_observations,
        .pinned = pinned_drafts.live_snapshot,
        .replaying = replaying(),
        .refresh = refresh,
        .resolve = default_resolve_ratings(),
        .resolve_rows = default_resolve_rating_rows(),
        .game_database = arena_card_database(),
        .ensure_card_metadata = [this](std::span<const std::uint32_t> wanted) {
            ensure_card_metadata(wanted);
        },
        .defer_download = {},
        .derivations = &m_catalog_derivations,
        .kept = &m_kept_catalog_ratings,
    };
    // Only worker mode fills in the deferral; otherwise `defer_download` stays an empty function.
    if (network_on_worker()) {
        context.defer_download = [this](std::string_view wanted_set, std::string_view wanted_format) {
            queue_ratings_download(wanted_set, wanted_format);
        };
    }
    return tavo_overlay_lib::draft_ratings(context, set, format, ids);
}

void Engine::remember_native_observations(std::string_view format,
                                          std::span<const std::uint32_t> ids,
                                          const tavo_draft::RatingsMap& ratings,
                                          const tavo_draft::EvidenceMap& evidence) {
    tavo_overlay_lib::remember_native_observations(native_observations, format, ids, ratings,
                                                   evidence);
}

tavo_base::Result<LiveCatalog> Engine::live_catalog(
    std::string_view set, std::string_view format, const std::vector<std::uint32_t>& ids,
    const tavo_draft::EvidenceMap& evidence) const {
    const LiveCatalogSources sources{
        .builtin = default_builtin_power_catalog(),
        .set_is_known = [this](std::string_view code) {
            return signed_or_bundled_set_is_known(code);
        },
    };
    return live_catalog_of(pinned_drafts.live_snapshot, sources, set, format, ids, evidence);
}

bool Engine::signed_or_bundled_set_is_known(std::string_view set) const {
    // Both tests are made, the built-in one verifying the built-in manifest on each call.
    const bool signed_known = view_lists_set(catalog().view(), set);
    // This needs its own statement: written inside the `||` below, it would be skipped whenever
    // the signed catalog lists the set.
    const bool builtin_known = manifest_lists_set(tavo_draft::catalog::bundled_manifest(), set);
    return signed_known || builtin_known;
}

}  // namespace tavo_overlay_lib
