/*
 * Takes one engine through growing state, from nothing drafted to a pool and then to a saved deck,
 * and checks which source the statistics come from. The steps build on each other, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include "app/engine/engine.hpp"
#include "app/engine/engine_test_support.hpp"
#include "cards/card_testing.hpp"

namespace tavo_overlay_lib {
namespace {

class EngineDeckTest : public testing::EngineTest {};

TEST_F(EngineDeckTest, DeckStatsViewPrefersTheSavedDeckAndReadsTheFactsFile) {
    Engine engine = make_engine();
    EXPECT_FALSE(engine.deck_stats_view());
    EXPECT_EQ(engine.resolve_full(7, {}), (ResolvedCard{"#7", "", std::nullopt}));

    tavo_cards::testing::RawDb raw(file("cards.sqlite"));
    // The stored row has no colours, which leaves the facts file as the source of its mana colour.
    raw.exec("INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code) "
             "VALUES (5,'Glade','',0,'','Land','common','TST')");
    tavo_cards::testing::write_file(file("card-review-facts.json"),
                                    R"({"glade":{"name":"Glade","oracle_text":"{T}: Add {G}."}})");
    engine.pool_ids = {5, 5, 8};
    auto view = engine.deck_stats_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->source, "drafted_pool");
    // Id 8 has no stored row and still counts towards the total.
    EXPECT_EQ(view->stats.total, 3U);
    EXPECT_EQ(view->stats.mana[4].land_sources, 2U);  // G, from the fact's tap ability

    engine.saved_deck = std::map<std::uint32_t, std::uint32_t>{{5, 17}};
    view = engine.deck_stats_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->source, "saved_deck");
    EXPECT_EQ(view->stats.lands, 17U);
    // The same pool with empty facts yields no green source, which shows that the 2 above came
    // from the file.
    EXPECT_EQ(engine.stats_for_pool(engine.pool_ids, {}).mana[4].land_sources, 0U);
}

}  // namespace
}  // namespace tavo_overlay_lib
