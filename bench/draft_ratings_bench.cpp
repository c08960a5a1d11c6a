// The draft ratings step of one pack as the draft pipeline runs it: ratings resolution, the live
// power catalog and the consensus inputs, for a 15-card LCI pack and for a 42-card LCI pool, on
// the catalog path (the built-in LCI snapshot pinned) and on the fallback path (no snapshot, the
// built-in archives, a ratings download that fails: no network). Prints the median and worst time
// per round over 200 warm rounds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/engine/draft_ratings.hpp"
#include "app/engine/live_catalog.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/ratings/ratings_fetch.hpp"

namespace {

using namespace tavo_overlay_lib;

constexpr int k_rounds = 200;

double micros_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

struct Figures {
    double median = 0;
    double worst = 0;
    std::size_t rated = 0;
};

Figures measure(DraftRatingsContext& context, const LiveCatalogSources& sources,
                const std::vector<std::uint32_t>& ids) {
    std::vector<double> times;
    std::size_t rated = 0;
    for (int round = -1; round < k_rounds; ++round) {  // round -1 warms the lazy data
        const auto start = std::chrono::steady_clock::now();
        const auto resolved = draft_ratings(context, "LCI", "PremierDraft", ids);
        const auto catalog =
            live_catalog(context.pinned, sources, "LCI", "PremierDraft", ids, resolved.evidence);
        if (catalog) {
            const auto inputs =
                native_consensus_inputs(*catalog, resolved.ratings, resolved.supplemental, ids);
            rated = inputs.second.size();
        }
        if (round >= 0) times.push_back(micros_since(start));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back(), rated};
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // A home of its own, so no cached download or pack of the user takes part.
    const fs::path home =
        fs::temp_directory_path() / ("tavo-draft-ratings-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    auto snapshot = tavo_draft::catalog::bundled_snapshot("LCI", "native");
    if (!snapshot) {
        std::fprintf(stderr, "built-in LCI snapshot: %s\n", snapshot.error().c_str());
        return 1;
    }
    std::vector<std::uint32_t> all;
    for (const auto& [id, rating] : snapshot->ratings) all.push_back(id);
    std::sort(all.begin(), all.end());
    if (all.size() < 57) {
        std::fprintf(stderr, "built-in LCI snapshot has only %zu cards\n", all.size());
        return 1;
    }
    const std::vector<std::uint32_t> pack(all.begin(), all.begin() + 15);
    const std::vector<std::uint32_t> pool(all.begin() + 15, all.begin() + 57);

    auto store = tavo_cards::CardDb::open(home / "cards.sqlite");
    if (!store) {
        std::fprintf(stderr, "card store: %s\n", store.error().c_str());
        return 1;
    }
    std::vector<tavo_draft::Rating> rows;
    for (const auto& [id, rating] : snapshot->ratings) rows.push_back(rating);
    static_cast<void>(tavo_draft::backfill_cards(*store, rows));

    const RatingsRefresh refresh{
        .load = [](std::string_view, std::string_view) -> tavo_base::Result<tavo_draft::RatingsMap> {
            return tavo_base::fail("no network in the benchmark");
        },
        .now = RatingsClock::now,
        .name_updates = [](std::span<const std::string>) {
            return std::vector<tavo_cards::CardUpdate>();
        },
    };
    RatingsCache cache;
    NativeObservations observations;
    std::optional<tavo_draft::catalog::Snapshot> pinned = std::move(*snapshot);
    DraftRatingsContext context{
        .store = *store,
        .cache = cache,
        .observations = observations,
        .pinned = pinned,
        .replaying = false,
        .refresh = refresh,
        .resolve = default_resolve_ratings(),
        .game_database = std::nullopt,
        .ensure_card_metadata = [](std::span<const std::uint32_t>) {},
        .defer_download = {},
        .derivations = nullptr,
    };
    // The set is taken as unknown to the signed catalog, so the fallback builds the built-in one.
    const LiveCatalogSources sources{.builtin = default_builtin_power_catalog(),
                                     .set_is_known = [](std::string_view) { return false; }};

    std::printf("%-9s %-5s %6s %12s %12s\n", "path", "cards", "rated", "median µs", "worst µs");
    for (const bool catalog_path : {true, false}) {
        if (!catalog_path) pinned.reset();
        for (const auto* ids : {&pack, &pool}) {
            const Figures figures = measure(context, sources, *ids);
            std::printf("%-9s %-5zu %6zu %12.1f %12.1f\n", catalog_path ? "catalog" : "fallback",
                        ids->size(), figures.rated, figures.median, figures.worst);
        }
    }
    fs::remove_all(home);
    return 0;
}
