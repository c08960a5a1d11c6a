#pragma once
// What the Engine is handed when it is built: where its files live and the outside services it
// reaches. The application passes the real ones; tests pass a temporary folder, a catalog
// service over a fake client and their own card API and ratings loader.

#include <filesystem>
#include <functional>
#include <memory>

#include "app/card_sources/scryfall_client.hpp"
#include "app/engine/draft_ratings.hpp"
#include "draft/service/catalog_service.hpp"

namespace tavo_overlay_lib {

struct EngineServices {
    // The application's support directory ("cards.sqlite", the histories, the journal).
    std::filesystem::path support_dir;
    std::reference_wrapper<tavo_draft::remote_catalog::CatalogService> catalog;
    std::unique_ptr<CardApi> card_api;
    RatingsLoader ratings_loader;
    // The wall clock of the ratings cache.
    WallClock ratings_clock = RatingsClock::now;
    // The import-only Engine of a draft-log import: it loads no journal or history and so never
    // writes "draft-history.json", "matches.json" or "ranks.json" (no repair, no move-aside).
    bool import_only = false;
    // The journal is written by its own thread, never under the Engine mutex (the application);
    // tests read the file right after a change and leave it false.
    bool journal_in_background = false;
};

// `support_dir()`, the process-wide catalog service (configured before), the public card API and
// the 17Lands ratings download.
EngineServices real_engine_services();

}  // namespace tavo_overlay_lib
