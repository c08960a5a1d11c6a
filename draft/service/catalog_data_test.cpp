/*
 * Checks how a catalog snapshot is written into the card store and how the simulator loads a set.
 * The store tests build a snapshot in memory with `make`, run the backfill and read the rows back
 * as text over a second connection. The simulator tests script a fake client through shared state,
 * call `load_for_sim` and look at what the service has published. There `start` has to run first,
 * because the service reads its manifest and snapshots while it is constructed.
 */
#include "draft/service/catalog_data.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/testing.hpp"
#include "cards/card_testing.hpp"
#include "draft/service/catalog_service.hpp"
#include "draft/service/service_test_support.hpp"

namespace tavo_draft::remote_catalog {
namespace {

using nlohmann::json;
using testing::entry;
using testing::FakeClient;
using testing::FakeEnvironment;
using testing::FakeState;
using testing::manifest;
using testing::snapshot;

Rating rating(std::uint32_t id, std::string name, std::vector<std::string> types = {"Creature"},
              std::string url = "") {
    Rating out;
    out.mtga_id = id;
    out.name = std::move(name);
    out.color = "G";
    out.rarity = "common";
    out.types = std::move(types);
    out.url = std::move(url);
    return out;
}

TEST(SimRatings, KeepsTheLowestIdOfEachName) {
    Snapshot s;
    // The ids go in as 90, 80, 100, so the lowest is neither the first nor the last one inserted.
    // Card 85 has another name and must stay although 80 is lower.
    for (const std::uint32_t id : {90u, 80u, 100u}) s.ratings[id] = rating(id, "Same");
    s.ratings[85] = rating(85, "Other");
    const RatingsMap ratings = sim_ratings(s);
    ASSERT_EQ(ratings.size(), 2u);
    EXPECT_EQ(ratings.at(80).name, "Same");
    EXPECT_EQ(ratings.at(85).name, "Other");
}

class BackfillTest : public tavo_cards::testing::CardStoreTest {
  protected:
    // A snapshot of set "LCI" with the given ratings, metadata cards and mana values.
    Snapshot make(std::vector<Rating> ratings, json cards) {
        Snapshot s;
        s.set = entry("LCI");
        // Every rating gets a mana value of 2; a test that needs another one, or none, edits
        // `attrs` afterwards.
        for (Rating& r : ratings) {
            s.attrs[r.mtga_id] = strategy::CardAttr{2, false};
            s.ratings[r.mtga_id] = std::move(r);
        }
        s.metadata_text = json{{"cards", std::move(cards)}}.dump();
        return s;
    }
    std::string dump(const char* columns) {
        return tavo_cards::testing::RawDb(m_path).dump(std::string("SELECT ") + columns +
                                                       " FROM cards ORDER BY arena_id");
    }
};

TEST_F(BackfillTest, LandsWithoutCostGetAnEmptyOneAndOtherCardsWithoutCostAreSkipped) {
    const std::vector<std::pair<std::string, bool>> lines = {
        {"Land \u2014 Forest", true},
        {"Basic Land \u2014 Forest", true},
        {"Artifact Land", true},
        {"Instant // Land", false},
        {"Creature \u2014 Land Dryad", false},
    };
    std::vector<Rating> ratings;
    json cards = json::object();
    // Each rating has the default type `Creature`, so a row that still shows it below was left as
    // the minimal row, without the metadata's type line, mana value or set code.
    for (std::uint32_t i = 0; i < lines.size(); ++i) {
        ratings.push_back(rating(10 + i, "Card " + std::to_string(i)));
        cards[std::to_string(10 + i)] = {{"mana_cost", nullptr}, {"type_line", lines[i].first}};
    }
    // With a cost, a type line and a mana value; then one without a mana value.
    ratings.push_back(rating(20, "Priced", {"Legendary", "Creature"}));
    cards["20"] = {{"mana_cost", "{2}{G}"}, {"type_line", "Legendary Creature \u2014 Elf"}};
    Snapshot s = make(ratings, cards);
    // Card 11 is a land by its type line but now has no mana value. Its expected row keeps
    // `Creature`, cmc 0.0 and no set code, so a missing mana value stops the update even where a
    // missing cost would not.
    s.attrs.erase(11);
    TAVO_ASSERT_OK(backfill_metadata(m_db, s));
    // Cards 10 and 12 count as lands and are updated with an empty cost. Card 13 has Land after
    // `//` and card 14 after the dash; neither counts, so without a cost both are skipped.
    EXPECT_EQ(dump("arena_id, name, mana_cost, cmc, type_line, set_code"),
              "10|Card 0||2.0|Land \u2014 Forest|LCI\n"
              "11|Card 1||0.0|Creature|\n"
              "12|Card 2||2.0|Artifact Land|LCI\n"
              "13|Card 3||0.0|Creature|\n"
              "14|Card 4||0.0|Creature|\n"
              "20|Priced|{2}{G}|2.0|Legendary Creature \u2014 Elf|LCI\n");
}

TEST_F(BackfillTest, RatingsOutsideTheMetadataGetMinimalRowsOnly) {
    const std::string image = k_host + "normal/front/a/b/x.jpg";
    // Only card 30 has metadata. The 7 among its faces is no string and is dropped, while the
    // faces around it keep their order.
    Snapshot s =
        make({rating(30, "Known", {"Creature - Dinosaur"}, image),
              rating(31, "Unknown", {"Legendary", "Creature"}),
              rating(32, "Gap", {"", "Creature", "Elf"})},
             json{{"30",
                   {{"mana_cost", "{G}"},
                    {"type_line", "Creature \u2014 Dinosaur"},
                    {"art_crop", k_host + "art_crop/front/a/b/x.jpg"},
                    {"image_faces", json::array({k_host + "f1.jpg", 7, k_host + "f2.jpg"})}}}});
    TAVO_ASSERT_OK(backfill_metadata(m_db, s));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto known, m_db.get(30));
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->mana_cost, "{G}");
    EXPECT_EQ(known->image, image);
    EXPECT_EQ(known->art_crop, k_host + "art_crop/front/a/b/x.jpg");
    EXPECT_EQ(known->image_faces, (std::vector<std::string>{k_host + "f1.jpg", k_host + "f2.jpg"}));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto unknown, m_db.get(31));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->type_line, "Legendary Creature");
    EXPECT_EQ(unknown->mana_cost, "");
    EXPECT_FALSE(unknown->image.has_value());
    // The same type line as the ratings' own card rows: one space also after an empty text.
    EXPECT_EQ(dump("arena_id, type_line"),
              "30|Creature \u2014 Dinosaur\n31|Legendary Creature\n32| Creature Elf\n");
}

TEST_F(BackfillTest, MetadataWithoutCardsIsRefusedBeforeAnyWrite) {
    // The rating alone would be enough for a minimal row, so the empty table at the end shows that
    // the metadata is checked before the first write.
    Snapshot s = make({rating(40, "Any")}, json::object());
    s.metadata_text = R"({"card":{}})";
    TAVO_EXPECT_ERROR_TEXT(backfill_metadata(m_db, s), "validated metadata has no cards");
    s.metadata_text = "{";
    EXPECT_FALSE(backfill_metadata(m_db, s).has_value());
    EXPECT_EQ(dump("arena_id"), "");
}

// A write repeated into a store nobody changed is skipped; a row changed by this connection or
// another, or a changed snapshot, makes the next write run again.
TEST_F(BackfillTest, RememberedWriteRunsAgainOnlyAfterTheStoreOrTheSnapshotChanged) {
    Snapshot s = make({rating(50, "Kept")},
                      json{{"50", {{"mana_cost", "{G}"}, {"type_line", "Creature"}}}});
    MetadataBackfill backfill;
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    // The mark is taken after the first write. If the second call wrote even the same values
    // again, the mark would move, which the row contents alone could not show.
    TAVO_ASSERT_OK_AND_ASSIGN(const tavo_cards::CardDb::ChangeMark written, m_db.change_mark());
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    TAVO_ASSERT_OK_AND_ASSIGN(const tavo_cards::CardDb::ChangeMark again, m_db.change_mark());
    EXPECT_TRUE(again == written);
    EXPECT_EQ(dump("mana_cost, cmc"), "{G}|2.0\n");

    // This change comes from another connection and leaves the snapshot as it was, so the store's
    // change mark is what makes the next call restore `{G}`.
    tavo_cards::testing::RawDb(m_path).exec("UPDATE cards SET mana_cost = '{9}' WHERE arena_id = 50");
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    EXPECT_EQ(dump("mana_cost, cmc"), "{G}|2.0\n");

    tavo_cards::CardUpdate other;
    other.name = "Kept";
    other.mana_cost = "{8}";
    other.set_code = "LCI";
    TAVO_ASSERT_OK(m_db.apply_catalog_card_updates(std::vector{std::pair{50u, other}}));
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    EXPECT_EQ(dump("mana_cost, cmc"), "{G}|2.0\n");

    s.metadata_text = json{{"cards", {{"50", {{"mana_cost", "{1}{G}"}, {"type_line", "Creature"}}}}}}.dump();
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    EXPECT_EQ(dump("mana_cost, cmc"), "{1}{G}|2.0\n");
    s.attrs[50].mana_value = 3;
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    EXPECT_EQ(dump("mana_cost, cmc"), "{1}{G}|3.0\n");

    // A snapshot with other ratings writes their rows, and its set code goes into the updates.
    s.ratings[51] = rating(51, "Added");
    s.attrs[51] = strategy::CardAttr{4, false};
    s.metadata_text = json{{"cards",
                            {{"50", {{"mana_cost", "{1}{G}"}, {"type_line", "Creature"}}},
                             {"51", {{"mana_cost", "{3}{U}"}, {"type_line", "Sorcery"}}}}}}
                          .dump();
    s.set = entry("DSK");
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    // Row 50 keeps `LCI` though the snapshot is now of `DSK`: a set code already in the store
    // stays, and the new one goes to card 51, which had none.
    EXPECT_EQ(dump("arena_id, name, mana_cost, cmc, set_code"),
              "50|Kept|{1}{G}|3.0|LCI\n51|Added|{3}{U}|4.0|DSK\n");
    s.ratings[52] = rating(52, "Late");
    TAVO_ASSERT_OK(backfill.write(m_db, s));
    EXPECT_EQ(dump("arena_id, name, mana_cost"), "50|Kept|{1}{G}\n51|Added|{3}{U}\n52|Late|\n");
}

// ---- The simulator's load ----

class LoadForSimTest : public ::testing::Test {
  protected:
    void start() {
        m_state->manifest = manifest(5, {entry("BLB"), entry("DSK")});
        m_state->answer("bundled_snapshot", snapshot(entry("BLB"), "bundled"));
        m_state->answer("bundled_snapshot", snapshot(entry("DSK"), "bundled"));
        m_service =
            std::make_unique<CatalogService>(std::make_unique<FakeClient>(m_state), m_env.hooks());
    }

    // Shared with the fake client, so answers set after `start` still reach the running service.
    // The service is declared last and is therefore destroyed first, before the environment whose
    // hooks it uses.
    std::shared_ptr<FakeState> m_state = std::make_shared<FakeState>();
    FakeEnvironment m_env;
    std::unique_ptr<CatalogService> m_service;
};

TEST_F(LoadForSimTest, LoadsPublishesAndMarksTheSetWanted) {
    start();
    // Generation 6 is newer than 5 and is adopted. It lists BLB at revision 2 and no longer lists
    // DSK, so the load replaces the one snapshot and drops the other.
    m_state->refreshed = manifest(6, {entry("BLB", {.source = 2}), entry("MKM")});
    m_state->answer("load_current_native_set", snapshot(entry("BLB", {.source = 2}), "remote"));
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot loaded,
                              m_service->load_for_sim("BLB", "PremierDraft"));
    EXPECT_EQ(loaded.source, "remote");
    EXPECT_EQ(m_service->view()["generation"], 6);
    EXPECT_EQ(m_service->published_snapshot("BLB")->set.source_revision, testing::revision(2));
    EXPECT_FALSE(m_service->published_snapshot("DSK").has_value());  // no longer listed
    EXPECT_EQ(m_service->wanted(), (std::set<std::string>{"BLB"}));
}

TEST_F(LoadForSimTest, FailuresPublishNothing) {
    start();
    // Three requests fail at the manifest: XYZ is not listed, DSK no longer offers the format, and
    // `blb` fails because codes are compared with their case. None of them reaches the loading
    // chain.
    m_state->refreshed = manifest(6, {entry("BLB"), entry("DSK", {.formats = {"QuickDraft"}})});
    TAVO_EXPECT_ERROR_TEXT(m_service->load_for_sim("XYZ", "PremierDraft"),
                           "This set or draft format is not available yet.");
    TAVO_EXPECT_ERROR_TEXT(m_service->load_for_sim("DSK", "PremierDraft"),
                           "This set or draft format is not available yet.");
    TAVO_EXPECT_ERROR_TEXT(m_service->load_for_sim("blb", "PremierDraft"),
                           "This set or draft format is not available yet.");
    // An older cached snapshot without the format.
    m_state->answer("load_current_native_set",
                    snapshot(entry("BLB", {.formats = {"QuickDraft"}}), "cache"));
    TAVO_EXPECT_ERROR_TEXT(m_service->load_for_sim("BLB", "PremierDraft"),
                           "Card data for this draft format is not available yet.");
    EXPECT_EQ(m_service->view()["generation"], 5);
    EXPECT_EQ(m_service->published_snapshot("BLB")->source, "bundled");
    EXPECT_TRUE(m_service->wanted().empty());

    // With both the refresh and the cached manifest failing, the error given is that of the second
    // attempt, `no cache`, and not `offline`.
    m_state->refreshed = tavo_base::fail("offline");
    m_state->manifest = tavo_base::fail("no cache");
    TAVO_EXPECT_ERROR_TEXT(m_service->load_for_sim("BLB", "PremierDraft"), "no cache");
}

TEST_F(LoadForSimTest, AnOlderManifestIsNotAdopted) {
    start();
    // Generation 4 is behind the published 5, so neither this manifest nor the loaded snapshot is
    // published. Had it been adopted, DSK would be gone, since it is not listed here. The set
    // still becomes wanted.
    m_state->refreshed = manifest(4, {entry("BLB", {.source = 3})});
    m_state->answer("load_current_native_set", snapshot(entry("BLB", {.source = 3}), "remote"));
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot loaded,
                              m_service->load_for_sim("BLB", "PremierDraft"));
    EXPECT_EQ(loaded.source, "remote");  // the simulator gets the snapshot it loaded
    const json view = m_service->view();
    EXPECT_EQ(view["generation"], 5);
    EXPECT_TRUE(m_service->published_snapshot("DSK").has_value());
    // The live catalog keeps its own snapshot of the set.
    EXPECT_EQ(m_service->published_snapshot("BLB")->source, "bundled");
    EXPECT_EQ(m_service->wanted(), (std::set<std::string>{"BLB"}));
    EXPECT_EQ(view["sets"][0]["update_pending"], false);
}

}  // namespace
}  // namespace tavo_draft::remote_catalog
