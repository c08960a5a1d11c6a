/*
 * Turns catalog service state and cached snapshots into the JSON answers for pages. The two
 * service calls pass its view through, while the historical lookup tries two sources in turn,
 * settles on one snapshot and builds the answer from it. Failures come back as results, including
 * JSON parse errors.
 */
#include "app/runtime/catalog_commands.hpp"

#include <exception>

#include "draft/service/arena_binding.hpp"

namespace tavo_overlay_lib {

using tavo_draft::catalog::Snapshot;

nlohmann::json get_catalog(const tavo_draft::remote_catalog::CatalogService& service) {
    return service.view();
}

nlohmann::json refresh_catalog(tavo_draft::remote_catalog::CatalogService& service,
                               const tavo_draft::remote_catalog::EventEmitter& emitter) {
    service.request_refresh(emitter, true);
    return service.view();
}

tavo_base::Result<nlohmann::json> get_catalog_history_snapshot(
    const tavo_draft::catalog_client::CatalogClient& client,
    const std::optional<std::filesystem::path>& game_database, std::string_view code,
    std::string_view source_revision) {
    // Stays empty when there is no game database, when the shared set does not load or when
    // binding fails; each of these leads to the native loader.
    std::optional<Snapshot> snapshot;
    // The shared path's errors are never answered: the native loader's are.
    if (game_database) {
        if (auto shared = client.load_historical_shared_set(code, source_revision)) {
            if (auto bound = tavo_draft::arena_catalog::bind_arena_snapshot(*shared, *game_database)) {
                snapshot = std::move(*bound);
            }
        }
    }
    if (!snapshot) {
        auto native = client.load_historical_set(code, source_revision);
        if (!native) return tavo_base::fail(native.error());
        snapshot = std::move(*native);
    }
    nlohmann::json out = nlohmann::json::object();
    out["code"] = snapshot->set.code;
    out["source_revision"] = snapshot->set.source_revision;
    out["catalog_revision"] = snapshot->catalog.catalog_revision;
    out["source"] = snapshot->source;
    // Both texts are embedded as parsed JSON and not as strings. Malformed text throws, which
    // discards the partly filled answer and fails with the parser's message.
    try {
        out["power"] = nlohmann::json::parse(snapshot->power_text);
        out["metadata"] = nlohmann::json::parse(snapshot->metadata_text);
    } catch (const std::exception& error) {
        return tavo_base::fail(error.what());
    }
    out["status"] = "offline/cache";
    out["freshness"] = "Unknown";
    out["read_only"] = true;
    return out;
}

}  // namespace tavo_overlay_lib
