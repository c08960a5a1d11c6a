/*
 * Drives the code that turns loaded replays into the decks shown for a match, and the helpers that
 * select replays and look up card facts for it. The first three tests build listed headers and
 * stored games in memory and pass them to project_loaded_match_decks, so each rule can be broken
 * on its own. The fourth feeds shuffled headers to the replay selection, the fifth goes through a
 * card database in a temporary directory, and the last calls the land colour rule directly.
 */
#include "app/history/history_decks.hpp"

#include <gtest/gtest.h>

#include "app/history/history_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::history_decks {
namespace {

using history_testing::game;
using history_testing::meta;
using history_testing::replay_id;
using tavo_log::replay::GameAnalytics;
using tavo_log::replay::GameOutcome;
using tavo_log::replay::ReplayMeta;

CardMetadata facts(std::string name, std::vector<std::string> colors, bool is_land = false) {
    CardMetadata out;
    out.name = std::move(name);
    out.colors = std::move(colors);
    out.is_land = is_land;
    return out;
}

// The same header goes in twice, as the listed one and as the base of the stored game's own. The
// stored one is a copy, so a test can alter it and leave the listing alone.
LoadedReplay loaded(const ReplayMeta& header,
                    std::initializer_list<std::map<std::uint32_t, std::uint32_t>> decks) {
    return LoadedReplay{.meta = header, .game = game(header, decks)};
}

// Of the four frames, {} and {4: 0} hold no cards once the zero is dropped, so neither counts as a
// differing deck. The last two agree although only one lists card 6, with 0. The total is 8 + 1 +
// 2 + 4 + 1 = 16.
TEST(RecordedMatchDecks, SubmittedDeckIsTheOneEveryFrameAgreesOn) {
    const MetadataMap metadata{
        {1, facts("Island", {"U"}, true)},
        {2, facts("opt", {"U"})},
        {3, facts("Opt", {"U"})},
        {4, facts("Zealot", {"W"})},
    };
    const ReplayMeta header = meta(replay_id("m1", 1), 1);
    // Empty first frames, then the same deck; a zero count is no entry.
    const std::vector<LoadedReplay> games{
        loaded(header, {{}, {{4, 0}}, {{1, 8}, {2, 1}, {3, 2}, {4, 4}, {5, 1}},
                        {{1, 8}, {2, 1}, {3, 2}, {4, 4}, {5, 1}, {6, 0}}})};
    const RecordedMatchDecks decks = project_loaded_match_decks("m1", games, metadata, std::nullopt);
    ASSERT_EQ(decks.games.size(), 1u);
    const RecordedGameDeck& deck = decks.games[0];
    EXPECT_EQ(deck.status, "recorded");
    EXPECT_EQ(deck.total_cards, 16u);
    EXPECT_FALSE(deck.metadata_complete);  // card 5 is not in the store
    std::vector<std::pair<std::uint32_t, std::string>> rows;
    for (const auto& c : deck.cards) rows.emplace_back(c.arena_id, c.name);
    // Spells first by lower-cased name (equal names by id), the land last.
    const std::vector<std::pair<std::uint32_t, std::string>> expected{
        {2, "opt"}, {3, "Opt"}, {5, "Unknown card"}, {4, "Zealot"}, {1, "Island"}};
    EXPECT_EQ(rows, expected);
    // Row 2 is card 5, which keeps its place and count and only lacks facts.
    EXPECT_TRUE(deck.cards[2].colors.empty());
    EXPECT_FALSE(deck.cards[2].image);
    EXPECT_FALSE(decks.error);
}

TEST(RecordedMatchDecks, GamesWithoutOneDeckAreUnavailableAndNamedInTheError) {
    const ReplayMeta one = meta(replay_id("m1", 1), 1);
    const ReplayMeta two = meta(replay_id("m1", 2), 2);
    const LoadedReplay good = loaded(one, {{{7, 40}}});
    const LoadedReplay changing = loaded(two, {{{7, 40}}, {{7, 39}}});
    const LoadedReplay empty = loaded(two, {{}, {}});
    const LoadedReplay failed{.meta = two, .game = tavo_base::fail("Replay file is damaged")};
    // The counts add up to 4,400,000,000, past the 32-bit maximum of 4,294,967,295, so no total
    // can be given and the game must count as unavailable.
    const LoadedReplay overflowing = loaded(two, {{{7, 4'000'000'000u}, {8, 400'000'000u}}});

    struct Case {
        std::vector<LoadedReplay> games;
        std::optional<std::string> warning;
        std::optional<std::string_view> error;
    };
    // With at least one deck found, a warning or one failed game gives the partial message. With
    // none found, even for an empty list, it is the other message. A good game with no warning
    // gives no error.
    const std::vector<Case> cases{
        {{good}, std::nullopt, std::nullopt},
        {{good}, "1 unreadable recording", k_some_decks_unavailable},
        {{changing, good}, std::nullopt, k_some_decks_unavailable},
        {{good, failed}, std::nullopt, k_some_decks_unavailable},
        {{good, overflowing}, std::nullopt, k_some_decks_unavailable},
        {{empty, changing}, std::nullopt, k_no_recorded_deck},
        {{}, std::nullopt, k_no_recorded_deck},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto decks = project_loaded_match_decks("m1", cases[i].games, {}, cases[i].warning);
        EXPECT_EQ(decks.error, cases[i].error ? std::optional<std::string>(*cases[i].error)
                                              : std::nullopt)
            << "case " << i;
        EXPECT_EQ(decks.games.size(), cases[i].games.size()) << "case " << i;
        for (const auto& deck : decks.games) {
            if (deck.recorded()) continue;
            // An unavailable game has no total, which is not the same as a total of 0.
            EXPECT_FALSE(deck.total_cards);
            EXPECT_FALSE(deck.metadata_complete);
            EXPECT_TRUE(deck.cards.empty());
        }
    }
    // Games come in game order whatever order they were handed over in.
    const auto decks = project_loaded_match_decks("m1", std::vector{failed, good}, {}, std::nullopt);
    EXPECT_EQ(decks.games[0].game_number, 1u);
    EXPECT_EQ(decks.games[1].status, "unavailable");
    // The whole text is compared, so a renamed, added or reordered key fails here. Missing values
    // appear as null rather than being left out. Card 7 has no facts in the empty metadata map,
    // which clears metadata_complete but leaves the game recorded.
    EXPECT_EQ(decks.to_json().dump(),
              R"({"record_id":"m1","games":[{"replay_id":")" + one.id +
                  R"(","game_number":1,"recorded_at_ms":1000,"complete":true,"truncated":false,)"
                  R"("status":"recorded","total_cards":40,"metadata_complete":false,"cards":[)"
                  R"({"arena_id":7,"qty":40,"name":"Unknown card","colors":[],"mana_cost":null,)"
                  R"("image":null,"art_crop":null,"image_faces":[],"is_land":false}]},)"
                  R"({"replay_id":")" + two.id +
                  R"(","game_number":2,"recorded_at_ms":1000,"complete":true,"truncated":false,)"
                  R"("status":"unavailable","total_cards":null,"metadata_complete":false,)"
                  R"("cards":[]}],"error":")" + std::string(k_some_decks_unavailable) + R"("})");
}

TEST(RecordedMatchDecks, AnalyticsComeOnlyFromAMatchingCompleteStoredHeader) {
    GameAnalytics analytics;
    analytics.opening_hand = {7};
    analytics.hand_complete = true;
    analytics.outcome = GameOutcome::Win;
    const ReplayMeta listed = meta(replay_id("m1", 1), 1);
    struct Case {
        void (*change)(ReplayMeta&);
        bool kept;
    };
    // Each case but the first breaks a single condition, so a failing index points to one rule.
    const std::vector<Case> cases{
        {[](ReplayMeta&) {}, true},
        {[](ReplayMeta& m) { m.complete = false; }, false},
        {[](ReplayMeta& m) { m.truncated = true; }, false},
        {[](ReplayMeta& m) { m.game_number = 2; }, false},
        {[](ReplayMeta& m) { m.id = std::string(64, 'a'); }, false},
        {[](ReplayMeta& m) { m.analytics.reset(); }, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        LoadedReplay replay = loaded(listed, {{{7, 40}}});
        // Analytics go in before the change runs, since the last case has to be able to remove
        // them. The listed header is given none, so a kept value comes from the stored one.
        replay.game->meta.analytics = analytics;
        cases[i].change(replay.game->meta);
        const auto decks = project_loaded_match_decks("m1", std::vector{replay}, {}, std::nullopt);
        EXPECT_EQ(decks.games[0].analytics.has_value(), cases[i].kept) << "case " << i;
    }
}

TEST(RecordedMatchDecks, ExactReplaysAreTheMatchsOwnGamesInGameOrder) {
    const ReplayMeta two = meta(replay_id("m1", 2), 2, 50);
    const ReplayMeta one_late = meta(replay_id("m1", 1), 1, 90);
    const ReplayMeta one_early = meta(replay_id("m1", 1), 1, 10);
    // The right game number under another match's id, and a game number that does not fit the id.
    const ReplayMeta other = meta(replay_id("m2", 1), 1);
    const ReplayMeta misnumbered = meta(replay_id("m1", 1), 3);
    const std::vector<ReplayMeta> listing{two, other, one_late, misnumbered, one_early};

    const auto exact = exact_replays("m1", listing);
    // Both recordings of game 1 stay although they share an id, and the one at 10 comes before the
    // one at 90. Game 2 is last even though its time of 50 lies between them.
    ASSERT_EQ(exact.size(), 3u);
    EXPECT_EQ(exact[0].recorded_at_ms, 10u);
    EXPECT_EQ(exact[1].recorded_at_ms, 90u);
    EXPECT_EQ(exact[2].game_number, 2u);

    // m3 has no replay in the listing and gets no entry. The other two come back in the order of
    // the ids, not of the listing, where an m1 header is first.
    const std::vector<std::string> ids{"m3", "m2", "m1"};
    const auto recordings = project_history_recordings(ids, listing);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].record_id, "m2");
    EXPECT_EQ(recordings[1].record_id, "m1");
    EXPECT_EQ(recordings[1].replays, exact);
    EXPECT_TRUE(project_history_recordings(std::vector<std::string>{"m9"}, listing).empty());
}

TEST(RecordedMatchDecks, MetadataComesFromTheCardStore) {
    tavo_base::testing::TempDir dir;
    // Declared after dir, so the database is destroyed before the temporary directory is.
    TAVO_ASSERT_OK_AND_ASSIGN(auto db, tavo_cards::CardDb::open(dir / "cards.sqlite"));
    const std::vector<tavo_cards::MinCard> rows{
        {.arena_id = 1, .name = "Island", .colors = "", .type_line = "Basic Land — Island",
         .rarity = "common", .image = "https://cards.scryfall.io/normal/island.jpg"},
        {.arena_id = 2, .name = "Opt", .colors = "U", .type_line = "Instant", .rarity = "common",
         .image = std::nullopt},
        {.arena_id = 3, .name = "Darkstar", .colors = "", .type_line = "Artifact",
         .rarity = "rare", .image = std::nullopt},
    };
    TAVO_ASSERT_OK(db.upsert_min(rows));
    const std::vector<tavo_cards::CardUpdate> updates{
        {.name = "Opt", .mana_cost = "{U}", .cmc = 1, .colors = "U", .type_line = "Instant",
         .rarity = "common", .set_code = "XLN"},
        {.name = "Darkstar", .mana_cost = "  ", .cmc = 0, .colors = "", .type_line = "Artifact",
         .rarity = "rare", .set_code = "XLN"}};
    TAVO_ASSERT_OK(db.apply_card_updates(updates));

    const MetadataMap metadata = metadata_from_db(db, {1, 2, 3, 99});
    // Id 99 is not stored and gets no entry, hence 3 results for 4 ids.
    ASSERT_EQ(metadata.size(), 3u);
    // The stored colours are empty; the U comes from the basic land rule.
    EXPECT_EQ(metadata.at(1).colors, std::vector<std::string>{"U"});
    EXPECT_TRUE(metadata.at(1).is_land);
    EXPECT_EQ(metadata.at(1).image, "https://cards.scryfall.io/normal/island.jpg");
    EXPECT_FALSE(metadata.at(1).mana_cost);
    EXPECT_EQ(metadata.at(2).mana_cost, "{U}");
    EXPECT_FALSE(metadata.at(2).is_land);
    EXPECT_TRUE(metadata.at(3).colors.empty());
    EXPECT_FALSE(metadata.at(3).mana_cost);  // blank after trimming
}

// Name and type line are read together and the result is in WUBRG order: FOREST, matched despite
// its capitals, gives G and Mountain gives R, yet R comes first. Tundra gets both colours from its
// type line alone.
TEST(RecordedMatchDecks, BasicLandColoursComeFromNameAndTypeLine) {
    EXPECT_EQ(basic_land_colors("Island", ""), std::vector<std::string>{"U"});
    EXPECT_EQ(basic_land_colors("Tundra", "Land — Plains Island"),
              (std::vector<std::string>{"W", "U"}));
    EXPECT_EQ(basic_land_colors("FOREST", "Basic Land — Mountain"),
              (std::vector<std::string>{"R", "G"}));
    EXPECT_TRUE(basic_land_colors("Wastes", "Basic Land").empty());
}

}  // namespace
}  // namespace tavo_overlay_lib::history_decks
