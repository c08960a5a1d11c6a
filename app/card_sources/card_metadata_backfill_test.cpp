/*
 * Checks the backfill step by step by comparing what it asks of the card API with what ends up in
 * the card store. The fixture opens a temporary store, a second raw connection that plants rows in
 * it, and a game database file that stays unused until a test names it. The backfill owns a fake
 * API whose calls land in a log the fixture keeps, and tests set the fake's answers through a
 * borrowed pointer. A new backfill is replaying and sends nothing, so tests that expect requests
 * first call set_replaying(false). The last test swaps the fake for the real client talking to a
 * loopback server.
 */
#include "app/card_sources/card_metadata_backfill.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "base/test_http_server.hpp"
#include "base/testing.hpp"
#include "cards/card_testing.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_cards::CardImageUpdate;
using tavo_cards::CardUpdate;
using tavo_cards::MinCard;
using IdSet = std::set<std::uint32_t>;

// What the backfill asked of the card API, call by call.
struct ApiLog {
    std::vector<std::vector<std::uint32_t>> arena_id_calls;
    std::vector<std::vector<std::string>> name_calls;
    std::vector<std::vector<NameAndSet>> image_calls;

    // One GET per id, one POST per name or image call.
    std::size_t requests() const {
        // One id call with 3 ids, one name call and one image call count as 3 + 1 + 1 = 5
        // requests.
        std::size_t gets = 0;
        for (const auto& ids : arena_id_calls) gets += ids.size();
        return gets + name_calls.size() + image_calls.size();
    }
};

// Answers from fixed tables and records every call in a log the test keeps.
class FakeCardApi final : public CardApi {
  public:
    explicit FakeCardApi(ApiLog& log) : m_log(log) {}

    // The call is logged before the lookup, so a request that finds nothing still counts. Ids
    // outside known_ids are left out of the answer rather than reported as errors.
    std::vector<MinCard> arena_id_cards(std::span<const std::uint32_t> ids) override {
        m_log.arena_id_calls.emplace_back(ids.begin(), ids.end());
        std::vector<MinCard> cards;
        for (const std::uint32_t id : ids) {
            if (known_ids.contains(id)) {
                cards.push_back({id, "Api " + std::to_string(id), "G", "Creature", "common", {}});
            }
        }
        return cards;
    }
    // The answer does not depend on the names asked for; a test has to choose updates that fit its
    // rows.
    std::vector<CardUpdate> name_card_updates(std::span<const std::string> names) override {
        m_log.name_calls.emplace_back(names.begin(), names.end());
        return name_updates;
    }
    std::vector<CardImageUpdate> name_card_images(std::span<const NameAndSet> pairs) override {
        m_log.image_calls.emplace_back(pairs.begin(), pairs.end());
        return image_updates;
    }

    IdSet known_ids;
    std::vector<CardUpdate> name_updates;
    std::vector<CardImageUpdate> image_updates;

  private:
    // The log belongs to the fixture, because the fake itself disappears into the backfill; it
    // must outlive the fake.
    ApiLog& m_log;
};

IdSet as_set(const std::unordered_set<std::uint32_t>& ids) {
    return IdSet(ids.begin(), ids.end());
}

// Both ends are included, so id_range(76, 100) holds 100 - 76 + 1 = 25 ids; last must not be below
// first.
std::vector<std::uint32_t> id_range(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> ids(last - first + 1);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

class CardMetadataBackfillTest : public tavo_cards::testing::CardStoreTest {
  protected:
    CardMetadataBackfillTest() {
        // A value inherited from the environment would let the backfill read some other game
        // database, so every test starts without one.
        unsetenv("TAVO_ARENA_DATA_DIR");
        auto api = std::make_unique<FakeCardApi>(m_log);
        // Taken before the move: moving the unique_ptr hands over ownership but leaves the object
        // where it is, so the pointer stays valid while m_backfill lives.
        m_api = api.get();
        m_backfill = std::make_unique<CardMetadataBackfill>(std::move(api));
    }
    ~CardMetadataBackfillTest() override { unsetenv("TAVO_ARENA_DATA_DIR"); }

    // The variable names the file itself, so the location code returns it directly without
    // searching folders.
    void use_game_db() { setenv("TAVO_ARENA_DATA_DIR", m_game_path.c_str(), 1); }

    void ensure(std::span<const std::uint32_t> ids) { m_backfill->ensure_card_metadata(m_db, ids); }

    // A store row with metadata and no images; `extra` sets further columns ("image='...'").
    void stored(std::uint32_t id, const std::string& name, const std::string& set,
                const std::string& mana = "", const std::string& type = "Creature",
                const std::string& extra = "") {
        m_raw.exec(
            "INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,"
            "set_code) VALUES (" +
            std::to_string(id) + ",'" + name + "','" + mana + "',1,'','" + type + "','common','" +
            set + "')");
        if (!extra.empty()) {
            m_raw.exec("UPDATE cards SET " + extra + " WHERE arena_id=" + std::to_string(id));
        }
    }

    // A failed read counts as not contained.
    bool contains(std::uint32_t id) const { return m_db.contains(id).value_or(false); }

    // Declared before m_game, which opens this path while the members are being initialised.
    std::filesystem::path m_game_path = m_dir / "Raw_CardDatabase_t.mtga";
    tavo_cards::testing::GameDb m_game{m_game_path};
    tavo_cards::testing::RawDb m_raw{m_path};
    // Declared before m_backfill and therefore destroyed after it, so the fake's reference to the
    // log never dangles.
    ApiLog m_log;
    FakeCardApi* m_api = nullptr;
    std::unique_ptr<CardMetadataBackfill> m_backfill;
};

TEST_F(CardMetadataBackfillTest, WhileReplayingOnlyTheGameDatabaseIsRead) {
    use_game_db();
    m_game.card(100, "o1oG", "5", 2, "Elf", "Creature", "Elf");
    stored(300, "Needs Everything", "SET");
    ASSERT_TRUE(m_backfill->replaying());
    const std::vector<std::uint32_t> ids = {100, 200, 300};
    ensure(ids);
    EXPECT_TRUE(contains(100));
    EXPECT_FALSE(contains(200));

    // During one catch-up an id is looked for once: the same unknown cards come in every pack.
    m_game.card(200, "o1", "", 3, "Late", "Sorcery", "");
    // Id 200 is now in the game database, but the first call already put it in the tried set, so
    // it is not imported.
    ensure(ids);
    EXPECT_FALSE(contains(200));
    EXPECT_EQ(m_log.requests(), 0u);
    EXPECT_TRUE(m_backfill->arena_lookup_attempted().empty());
    // Id 300 lacks its cost and images, yet replaying returns before anything is remembered for
    // the card API. Leaving it unmarked keeps it eligible once the log is live.
    EXPECT_TRUE(m_backfill->metadata_lookup_attempted().empty());

    // The next catch-up (or the live log after one) looks again.
    m_backfill->set_replaying(false);
    // The tried ids are cleared when the flag changes. Setting true on a backfill that is already
    // replaying would change nothing, hence the step through false.
    m_backfill->set_replaying(true);
    ensure(ids);
    EXPECT_TRUE(contains(200));
    EXPECT_EQ(m_log.requests(), 0u);
}

TEST_F(CardMetadataBackfillTest, WithAWorkerTheRequestsWaitAndEachIdGoesOutOnce) {
    stored(300, "Needs Cost", "SET");  // no mana cost, no images
    stored(400, "Complete", "SET", "{1}", "Creature",
           "image='https://cards.scryfall.io/n/4.jpg', art_crop='https://cards.scryfall.io/a/4.jpg'");
    m_backfill->set_replaying(false);
    m_backfill->set_defer_network(true);
    const std::vector<std::uint32_t> pack = {200, 300, 500, 200};
    ensure(pack);
    EXPECT_EQ(m_log.requests(), 0u);
    ASSERT_TRUE(m_backfill->has_network_work());

    // Everything one pack needs, taken out together.
    EXPECT_EQ(m_backfill->take_arena_lookups(m_db), (std::vector<std::uint32_t>{200, 500}));
    // Ids 200 and 500 were also remembered for enrichment in case the first stage found them. No
    // answer was applied in between, so they still have no row and drop out here.
    EXPECT_EQ(m_backfill->take_enrichment_names(m_db), std::vector<std::string>{"Needs Cost"});
    // Works on the candidates left by take_enrichment_names, so it has to come after that call.
    EXPECT_EQ(m_backfill->enrichment_pairs(m_db),
              (std::vector<NameAndSet>{{"Needs Cost", "SET"}}));
    EXPECT_FALSE(m_backfill->has_network_work());
    EXPECT_EQ(m_log.requests(), 0u);

    // The next packs with the same cards ask nothing; a new card is asked alone.
    ensure(pack);
    // Ids 200 and 500 are still unknown, but their marks from the first round keep them from being
    // queued again; 300 is held back by its enrichment mark.
    EXPECT_FALSE(m_backfill->has_network_work());
    const std::vector<std::uint32_t> next = {300, 400, 600};
    ensure(next);
    EXPECT_EQ(m_backfill->take_arena_lookups(m_db), std::vector<std::uint32_t>{600});
    // Id 300 was already taken, 400 has a mana cost and so gives no name, and 600 has no row yet.
    EXPECT_TRUE(m_backfill->take_enrichment_names(m_db).empty());
}

TEST_F(CardMetadataBackfillTest, AStoredAnswerLastsUntilTheStoreChanges) {
    StoredCardStates states;
    const std::vector<std::uint32_t> ids = {7, 8};
    stored(8, "Minimal", "");
    // (what changes the store before the second read, what id 7 is then)
    auto first = states.states(m_db, ids);
    EXPECT_FALSE(first.at(7).present);
    EXPECT_TRUE(first.at(7).unknown);
    EXPECT_TRUE(first.at(8).present);
    // A row without a set code is present and unknown at once: the game database may still fill
    // it, but it is not asked for by id.
    EXPECT_TRUE(first.at(8).unknown);

    // Another connection writes the card: the kept answers are dropped.
    stored(7, "Arrived", "SET", "{2}");
    auto second = states.states(m_db, ids);
    EXPECT_TRUE(second.at(7).present);
    EXPECT_FALSE(second.at(7).unknown);
    EXPECT_TRUE(second.at(7).needs_enrichment);  // no images yet

    // A write through the store's own connection drops them too.
    const tavo_cards::CardImageUpdate image{.name = "Arrived",
                                            .set_code = "SET",
                                            .image = "https://cards.scryfall.io/n/7.jpg",
                                            .art_crop = "https://cards.scryfall.io/a/7.jpg",
                                            .image_faces = {}};
    ASSERT_TRUE(m_db.apply_image_updates(std::span(&image, 1)));
    // Images alone would not be enough: the state also needs the faces to be marked as checked,
    // which the update must have done although its image_faces is empty.
    EXPECT_FALSE(states.states(m_db, ids).at(7).needs_enrichment);
}

TEST_F(CardMetadataBackfillTest, UnknownIdsTryTheGameDatabaseBeforeTheCardApi) {
    use_game_db();
    m_game.card(100, "o1oG", "5", 2, "Elf", "Creature", "Elf");
    m_game.card(300, "o2", "", 3, "Filled In", "Artifact", "");
    stored(300, "Filled In", "");  // a minimal row: unknown, but present in the store
    stored(400, "Minimal", "");    // also minimal, and the game database lacks it
    m_api->known_ids = {200};
    m_backfill->set_replaying(false);

    const std::vector<std::uint32_t> ids = {200, 100, 300, 400, 200};
    ensure(ids);
    ASSERT_EQ(m_log.arena_id_calls.size(), 1u);
    // The game database filled 100 and 300 first. Id 400 is still unknown but has a row, and the
    // request by id goes to ids without one, which leaves 200.
    EXPECT_EQ(m_log.arena_id_calls[0], std::vector<std::uint32_t>{200});
    EXPECT_EQ(m_db.get(200)->value().name, "Api 200");
    EXPECT_EQ(m_db.get(300)->value().set_code, "SET");
    EXPECT_EQ(m_db.get(300)->value().mana_cost, "{2}");
    // Every wanted unknown id is marked, including those that needed no request by id.
    EXPECT_EQ(as_set(m_backfill->arena_lookup_attempted()), (IdSet{100, 200, 300, 400}));

    // The total includes name and image requests, so the comparison after the second call covers
    // all three stages.
    const std::size_t after_first = m_log.requests();
    ensure(ids);
    EXPECT_EQ(m_log.requests(), after_first);
}

TEST_F(CardMetadataBackfillTest, WithoutTheVariableUnknownIdsGoStraightToTheCardApi) {
    m_game.card(5, "o1", "", 3, "In The Game Only", "Creature", "");
    m_api->known_ids = {3, 5};
    m_backfill->set_replaying(false);
    const std::vector<std::uint32_t> ids = {5, 3, 5};
    ensure(ids);
    ASSERT_FALSE(m_log.arena_id_calls.empty());
    // The wanted order 5, 3, 5 goes out ascending and without the repeat. Id 5 is in the game
    // file, but no variable points there.
    EXPECT_EQ(m_log.arena_id_calls[0], (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(m_db.get(5)->value().name, "Api 5");
}

TEST_F(CardMetadataBackfillTest, TheCardApiIsAskedForAtMost75UnknownIdsPerCall) {
    m_backfill->set_replaying(false);
    const std::vector<std::uint32_t> ids = id_range(1, 100);
    // None of these ids is known to the fake, so they stay absent and only the marks stop repeats:
    // the first call sends 1 to 75, the second the unmarked 76 to 100, the third nothing.
    ensure(ids);
    ensure(ids);
    ensure(ids);
    ASSERT_EQ(m_log.arena_id_calls.size(), 2u);
    EXPECT_EQ(m_log.arena_id_calls[0], id_range(1, 75));
    EXPECT_EQ(m_log.arena_id_calls[1], id_range(76, 100));
    EXPECT_EQ(m_backfill->arena_lookup_attempted().size(), 100u);
}

TEST_F(CardMetadataBackfillTest, EnrichmentTakes75CandidatesPerCallAndEachOnlyOnce) {
    // One transaction around the 200 inserts avoids a commit for each row.
    m_raw.exec("BEGIN");
    for (std::uint32_t id = 1; id <= 200; ++id) stored(id, "Card " + std::to_string(id), "SET");
    m_raw.exec("COMMIT");
    m_backfill->set_replaying(false);
    const std::vector<std::uint32_t> ids = id_range(1, 200);
    ensure(ids);
    ensure(ids);
    const std::vector<std::uint32_t> first = id_range(1, 75);
    // These ids were taken by the first call, so this one sends nothing even though their rows are
    // still incomplete. Ids 151 to 200 were never reached, which leaves 150 marked.
    ensure(first);

    ASSERT_EQ(m_log.name_calls.size(), 2u);
    ASSERT_EQ(m_log.image_calls.size(), 2u);
    EXPECT_TRUE(m_log.arena_id_calls.empty());
    for (std::size_t call = 0; call < 2; ++call) {
        ASSERT_EQ(m_log.name_calls[call].size(), 75u);
        ASSERT_EQ(m_log.image_calls[call].size(), 75u);
        // For call 1 this is 1 * 75 + 1, so "Card 76" follows directly on the first batch.
        const std::string first_name = "Card " + std::to_string(call * 75 + 1);
        EXPECT_EQ(m_log.name_calls[call].front(), first_name);
        EXPECT_EQ(m_log.image_calls[call].front(), NameAndSet(first_name, "SET"));
    }
    EXPECT_EQ(m_log.name_calls[1].back(), "Card 150");
    EXPECT_EQ(m_backfill->metadata_lookup_attempted().size(), 150u);
}

TEST_F(CardMetadataBackfillTest, NamesAndPairsOfTheCandidates) {
    const std::string image = "image='" + k_host + "i.jpg',art_crop='" + k_host + "a.jpg'";
    stored(1, "Twin", "AAA");
    stored(2, "Twin", "BBB");
    // A single space is not empty, so the card does not count as unknown, yet it is blank and
    // gives no image pair until a set code arrives.
    stored(3, "Blank Set", " ");
    // A land may lack a mana cost, and with both images and the faces checked nothing is left to
    // ask.
    stored(4, "Plains", "LLL", "", "Basic Land \u2014 Plains", image + ",image_faces_checked=1");
    stored(5, "Island", "LLL", "", "Basic Land \u2014 Island");
    // Has its cost and both images, but its faces were never checked, which alone makes it a
    // candidate.
    stored(6, "Full", "CCC", "{2}", "Creature", image);
    stored(7, "No Set", "\t", "{1}");  // a candidate for images that can never be asked for
    m_api->name_updates = {{"Blank Set", "{1}", 1, "", "Creature", "common", "NEW"}};
    // The set code differs from the stored "LLL" in case only and must still reach that row.
    m_api->image_updates = {{"Island", "lll", k_host + "island.jpg", std::nullopt, {}}};
    m_backfill->set_replaying(false);

    const std::vector<std::uint32_t> ids = {1, 2, 3, 4, 5, 6, 7};
    ensure(ids);
    ASSERT_EQ(m_log.name_calls.size(), 1u);
    // "Twin" is asked once for two rows, while the image pairs below keep both because their sets
    // differ. Island is a candidate for its images, but its blank cost adds its name too.
    EXPECT_EQ(m_log.name_calls[0], (std::vector<std::string>{"Twin", "Blank Set", "Island"}));
    ASSERT_EQ(m_log.image_calls.size(), 1u);
    // The pairs are taken after the name updates: "Blank Set" has gained its set code.
    EXPECT_EQ(m_log.image_calls[0], (std::vector<NameAndSet>{{"Twin", "AAA"},
                                                             {"Twin", "BBB"},
                                                             {"Blank Set", "NEW"},
                                                             {"Island", "LLL"},
                                                             {"Full", "CCC"}}));
    // Id 4 needed nothing and stays unmarked; 7 is marked although no pair could be formed for it.
    EXPECT_EQ(as_set(m_backfill->metadata_lookup_attempted()), (IdSet{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(m_db.get(5)->value().image, k_host + "island.jpg");
    EXPECT_EQ(m_db.get(3)->value().mana_cost, "{1}");
}

TEST_F(CardMetadataBackfillTest, FailuresAreSwallowed) {
    tavo_cards::testing::write_file(m_dir / "Raw_CardDatabase_z.mtga", "not a database");
    setenv("TAVO_ARENA_DATA_DIR", (m_dir / "Raw_CardDatabase_z.mtga").c_str(), 1);
    m_backfill->set_replaying(false);
    const std::vector<std::uint32_t> ids = {7};
    // The file is found but cannot be imported, so id 7 stays missing and moves on to the card
    // API, which does not know it either.
    ensure(ids);
    ASSERT_EQ(m_log.arena_id_calls.size(), 1u);
    EXPECT_EQ(m_log.arena_id_calls[0], std::vector<std::uint32_t>{7});
    EXPECT_FALSE(contains(7));
    EXPECT_EQ(as_set(m_backfill->arena_lookup_attempted()), IdSet{7});
}

TEST_F(CardMetadataBackfillTest, UnknownDeckCardsWithAFetchOfTheCallersOwn) {
    m_game.card(10, "o1", "", 3, "Game Card", "Creature", "");
    stored(30, "Stored", "");
    std::vector<std::vector<std::uint32_t>> fetched;
    const FetchMinCards fetch = [&](std::span<const std::uint32_t> ids) {
        fetched.emplace_back(ids.begin(), ids.end());
        return std::vector<MinCard>{{20, "Fetched", "", "Creature", "common", {}}};
    };
    const std::vector<std::uint32_t> ids = {30, 20, 10, 20};
    backfill_unknown_deck_cards_with(m_db, ids, m_game_path, fetch);
    ASSERT_EQ(fetched.size(), 1u);
    // Having a row is enough here, so 30 is not fetched despite its empty set code; 10 came from
    // the game database, and the repeated 20 is passed once.
    EXPECT_EQ(fetched[0], std::vector<std::uint32_t>{20});
    EXPECT_EQ(m_db.get(10)->value().name, "Game Card");
    EXPECT_EQ(m_db.get(20)->value().name, "Fetched");

    backfill_unknown_deck_cards_with(m_db, ids, std::nullopt, fetch);
    EXPECT_EQ(fetched.size(), 1u);  // nothing is missing any more
}

TEST_F(CardMetadataBackfillTest, FillsTheStoreFromARealCardApiAnswer) {
    const std::string answer =
        tavo_base::testing::read_source_file("testdata/cards/scryfall_collection_lci.json");
    tavo_base::testing::LoopbackServer server;
    // The name request and the image request both get this same recorded answer.
    server.routes().Post("/cards/collection", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(answer, "application/json");
    });
    server.start();
    CardApiSettings settings;
    settings.base_url = server.base_url();
    CardMetadataBackfill backfill(std::make_unique<ScryfallCardApi>(settings));
    backfill.set_replaying(false);

    stored(87237, "Bloodthorn Flail", "lci", "", "Artifact");
    stored(87231, "Aclazotz, Deepest Betrayal", "");  // its set code comes from the name request
    stored(87434, "Captivating Cave", "LCI", "", "Land \u2014 Cave");
    const std::vector<std::uint32_t> ids = {87237, 87231, 87434};
    ::testing::internal::CaptureStderr();
    backfill.ensure_card_metadata(m_db, ids);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);  // the minimal row is in the store: no request by id
    // The blank costs put all three names in the first request, the land included.
    EXPECT_EQ(requests[0].body,
              R"({"identifiers":[{"name":"Bloodthorn Flail"},{"name":"Aclazotz, Deepest )"
              R"(Betrayal"},{"name":"Captivating Cave"}]})");
    // Built after the name answer was applied, which is why the second card now has a set. The
    // cave was stored with "LCI" but is asked for with "lci".
    EXPECT_EQ(requests[1].body,
              R"({"identifiers":[{"name":"Bloodthorn Flail","set":"lci"},{"name":"Aclazotz, )"
              R"(Deepest Betrayal","set":"lci"},{"name":"Captivating Cave","set":"lci"}]})");

    const tavo_cards::Card flail = m_db.get(87237)->value();
    EXPECT_EQ(flail.mana_cost, "{B}");
    EXPECT_EQ(flail.type_line, "Artifact \u2014 Equipment");
    EXPECT_TRUE(flail.image->starts_with(k_host + "normal/front/"));
    const tavo_cards::Card god = m_db.get(87231)->value();
    EXPECT_EQ(god.mana_cost, "{3}{B}{B}");
    EXPECT_EQ(god.set_code, "lci");
    EXPECT_TRUE(god.art_crop->starts_with(k_host + "art_crop/front/"));
    ASSERT_EQ(god.image_faces.size(), 1u);
    EXPECT_TRUE(god.image_faces[0].starts_with(k_host + "normal/back/"));
    const tavo_cards::Card cave = m_db.get(87434)->value();
    // A land keeps its empty cost; that is a complete answer, not a failed one.
    EXPECT_EQ(cave.mana_cost, "");
    EXPECT_TRUE(cave.image.has_value());
    // Without this mark the row would keep counting as in need of enrichment even with both images
    // stored.
    EXPECT_TRUE(m_db.image_faces_checked(87434).value_or(false));
}

}  // namespace
}  // namespace tavo_overlay_lib
