#pragma once
// The pages' view of the signed power catalog: the service's current state, a forced refresh, and
// one historical snapshot read from the verified cache.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "draft/catalog/client.hpp"
#include "draft/service/catalog_service.hpp"

namespace tavo_overlay_lib {

nlohmann::json get_catalog(const tavo_draft::remote_catalog::CatalogService& service);

// Asks for a forced refresh (none starts while one runs) and answers the view right after.
nlohmann::json refresh_catalog(tavo_draft::remote_catalog::CatalogService& service,
                               const tavo_draft::remote_catalog::EventEmitter& emitter);

// The set at `source_revision` from the cache: the shared snapshot bound to the game's card ids
// when there is a game database and that works, else the native one (whose error is answered).
// Keys ascending; "status" "offline/cache", "freshness" "Unknown", "read_only" true.
tavo_base::Result<nlohmann::json> get_catalog_history_snapshot(
    const tavo_draft::catalog_client::CatalogClient& client,
    const std::optional<std::filesystem::path>& game_database, std::string_view code,
    std::string_view source_revision);

}  // namespace tavo_overlay_lib
