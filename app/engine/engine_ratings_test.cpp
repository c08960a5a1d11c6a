/*
 * Drives an Engine whose ratings loader, clock and card API are replaced by test doubles, then
 * checks what it downloads, caches and refuses. The doubles write to or read from the fixture, so
 * a test can move time by changing a member and count downloads by the size of a list. The cases
 * cover cache expiry, the ban on downloads while replaying, and a live catalog served from a
 * pinned snapshot.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/engine.hpp"
#include "app/engine/engine_test_support.hpp"
#include "draft/test_home.hpp"

namespace tavo_overlay_lib::engine_ratings_tests {
namespace {

using namespace std::chrono_literals;
namespace fake = tavo_draft::remote_catalog::testing;

class EngineRatingsTest : public testing::EngineTest {
  protected:
    // The Engine with a loader that counts its calls, the test's clock and a card API it keeps.
    Engine engine_with_loader(tavo_draft::RatingsMap download) {
        EngineServices given = services();
        auto api = std::make_unique<testing::NoCardApi>();
        // The pointer is taken before ownership moves into the services, so the tests can still
        // read the request count while the Engine lives.
        m_api = api.get();
        given.card_api = std::move(api);
        // Each call is logged as set, underscore, format, the same form as the cache keys, and
        // answers with a copy of the same map. The lambda captures `this`, so the Engine must not
        // be used after the fixture is gone.
        given.ratings_loader = [this, download](std::string_view set, std::string_view format) {
            m_loads.push_back(std::string(set) + "_" + std::string(format));
            return tavo_base::Result<tavo_draft::RatingsMap>(download);
        };
        given.ratings_clock = [this] { return m_now; };
        auto engine = Engine::create(std::move(given));
        // A throw is used because the fatal ASSERT macros work only in functions that return void.
        if (!engine) throw std::runtime_error(engine.error());
        return std::move(*engine);
    }

    // Replaces the catalog service by one whose published manifest lists `codes`.
    void publish(const std::vector<std::string>& codes) {
        std::vector<tavo_draft::catalog::CatalogSet> sets;
        for (const std::string& code : codes) sets.push_back(fake::entry(code));
        m_catalog_state->manifest = fake::manifest(2, sets);
        m_catalog = std::make_unique<tavo_draft::remote_catalog::CatalogService>(
            std::make_unique<fake::FakeClient>(m_catalog_state), m_catalog_env.hooks());
    }

    tavo_draft::testing::TempHome m_home;  // the rating sources read nothing of the real home
    // A fixed start keeps cache ages exact to the nanosecond.
    RatingsClock::time_point m_now = RatingsClock::time_point(1'800'000'000s);
    std::vector<std::string> m_loads;
    testing::NoCardApi* m_api = nullptr;
};

tavo_draft::Rating rating(std::uint32_t id, std::string name) {
    tavo_draft::Rating r;
    r.mtga_id = id;
    r.name = std::move(name);
    r.ever_drawn_win_rate = 0.58;
    return r;
}

TEST_F(EngineRatingsTest, CacheUsesTheGivenLoaderClockAndCardApi) {
    Engine engine = engine_with_loader({{1, rating(1, "Rated Card")}});
    EXPECT_EQ(engine.ratings_for("ZZT", "PremierDraft").size(), 1u);
    EXPECT_EQ(m_api->requests, 1);  // the new minimal row's name was looked up
    ASSERT_TRUE(engine.ratings_cache.contains("ZZT_PremierDraft"));
    EXPECT_EQ(engine.ratings_cache.at("ZZT_PremierDraft").first, m_now);

    // The limit of 21,600 seconds, six hours, is inclusive: at exactly that age the cached map is
    // still used and the load count stays 1. One nanosecond more makes it stale and brings the
    // second load.
    m_now += 21'600s;
    static_cast<void>(engine.ratings_for("ZZT", "PremierDraft"));
    EXPECT_EQ(m_loads.size(), 1u);
    m_now += 1ns;
    static_cast<void>(engine.ratings_for("ZZT", "PremierDraft"));
    EXPECT_EQ(m_loads.size(), 2u);
}

TEST_F(EngineRatingsTest, FallbackDownloadsOnlyOnceCaughtUp) {
    Engine engine = engine_with_loader({{1, rating(1, "Rated Card")}});
    // A new Engine starts out replaying, which the first half of the test relies on.
    ASSERT_TRUE(engine.replaying());
    const auto backlog = engine.draft_ratings("ZZT", "PremierDraft", {1});
    EXPECT_TRUE(m_loads.empty());
    EXPECT_FALSE(backlog.ratings.contains(1));
    EXPECT_EQ(m_api->requests, 0);

    engine.set_replaying(false);
    const auto live = engine.draft_ratings("ZZT", "PremierDraft", {1});
    EXPECT_EQ(m_loads, std::vector<std::string>{"ZZT_PremierDraft"});
    ASSERT_TRUE(live.ratings.contains(1));
    EXPECT_EQ(live.ratings.at(1).name, "Rated Card");
    // The downloaded rating is also kept as a native observation, with its ever-drawn win rate of
    // 0.58 as `gih_wr`.
    ASSERT_TRUE(engine.native_observations.contains(1));
    EXPECT_EQ(engine.native_observations.at(1).gih_wr, 0.58);
}

TEST_F(EngineRatingsTest, LiveCatalogFromPinnedSnapshotOrRefused) {
    publish({"FRA"});
    Engine engine = engine_with_loader({});
    engine.set_replaying(false);
    EXPECT_TRUE(engine.signed_or_bundled_set_is_known("FRA"));
    // Set codes are matched by case, so the lower-case form of a published set is unknown.
    EXPECT_FALSE(engine.signed_or_bundled_set_is_known("fra"));
    EXPECT_TRUE(engine.signed_or_bundled_set_is_known("LCI"));  // the built-in manifest's
    EXPECT_FALSE(engine.signed_or_bundled_set_is_known("ZZT"));

    // Being a known set is not enough: with no snapshot pinned, the catalog is refused with an
    // error.
    const auto refused = engine.live_catalog("FRA", "PremierDraft", {11}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no compatible signed catalog snapshot for FRA/PremierDraft");

    engine.pinned_drafts.live_snapshot = fake::snapshot(fake::entry("FRA"), "remote");
    // The value 42 is planted in the pinned snapshot, so reading it back shows that the catalog
    // came from there.
    engine.pinned_drafts.live_snapshot->catalog.power[11] = 42;
    const auto pinned = engine.live_catalog("FRA", "PremierDraft", {11}, {});
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ(pinned->get().power.at(11), 42);

    const auto resolved = engine.draft_ratings("FRA", "PremierDraft", {11});
    EXPECT_EQ(resolved.ratings.size(), engine.pinned_drafts.live_snapshot->ratings.size());
    // With a snapshot pinned, the ratings are resolved without the loader, even though the Engine
    // is no longer replaying.
    EXPECT_TRUE(m_loads.empty());
}

}  // namespace
}  // namespace tavo_overlay_lib::engine_ratings_tests
