// The Engine's draft ratings and live catalog operations: the free functions of draft_ratings
// and live_catalog over the Engine's own state and collaborators.

#include "app/card_sources/arena_location.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/live_catalog.hpp"
#include "draft/builtin/bundled_catalog.hpp"

namespace tavo_overlay_lib {

namespace {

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

const tavo_draft::RatingsMap& Engine::ratings_for(std::string_view set, std::string_view format) {
    const RatingsRefresh refresh =
        refresh_of(m_ratings_loader, m_ratings_clock, card_backfill.card_api());
    return tavo_overlay_lib::ratings_for(ratings_cache, card_db, refresh, set, format);
}

void Engine::enrich_ratings_from_card_db(tavo_draft::RatingsMap& ratings,
                                         std::span<const std::uint32_t> ids) const {
    tavo_overlay_lib::enrich_ratings_from_card_db(card_db, ratings, ids);
}

tavo_draft::sources::ResolvedRatings Engine::draft_ratings(std::string_view set,
                                                           std::string_view format,
                                                           const std::vector<std::uint32_t>& ids) {
    const RatingsRefresh refresh =
        refresh_of(m_ratings_loader, m_ratings_clock, card_backfill.card_api());
    DraftRatingsContext context{
        .store = card_db,
        .cache = ratings_cache,
        .observations = native_observations,
        .pinned = pinned_drafts.live_snapshot,
        .replaying = replaying(),
        .refresh = refresh,
        .resolve = default_resolve_ratings(),
        .game_database = arena_card_database(),
        .ensure_card_metadata = [this](std::span<const std::uint32_t> wanted) {
            ensure_card_metadata(wanted);
        },
    };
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
    const bool builtin_known = manifest_lists_set(tavo_draft::catalog::bundled_manifest(), set);
    return signed_known || builtin_known;
}

}  // namespace tavo_overlay_lib
