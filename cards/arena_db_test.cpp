/*
 * Checks reading and importing against a small game database that each fixture test fills through
 * m_game. The code under test then opens the same file by its path. Results are compared as
 * returned cards, as rows dumped from the store, or as the skip line captured from stderr. Other
 * cases cover rarity codes, read-only opening and databases that are missing or lack the tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/arena_card.hpp"
#include "cards/card_db.hpp"
#include "cards/card_testing.hpp"

namespace tavo_cards {
namespace {

using testing::GameDb;
using testing::RawDb;

class ArenaDbTest : public testing::CardStoreTest {
  protected:
    // Must stay above m_game, which is constructed from it; members are initialized in declaration
    // order.
    std::filesystem::path m_game_path = m_dir / "Raw_CardDatabase_x.mtga";
    GameDb m_game{m_game_path};
};

// Keeps the order of the cards, so comparing the ids also checks the order of the result.
std::vector<std::uint32_t> ids_of(const std::vector<Card>& cards) {
    std::vector<std::uint32_t> ids;
    for (const Card& card : cards) ids.push_back(card.arena_id);
    return ids;
}

TEST_F(ArenaDbTest, FullReadListsPrimaryNonTokenCardsWithTheRowRules) {
    m_game.card(100, "o1oG", "5", 2, "Llanowar Elves", "Creature", "Elf");
    // The plain title is empty, so the name has to come from the Formatted 1 text given last.
    m_game.card(101, "o2oWoU", "1,2", 4, "", "Instant", "", 1, 0, "Formatted Name");
    // This token and the non-primary card after it are removed by the WHERE line, so they never
    // reach conversion.
    m_game.card(102, "o1", "", 5, "Token Thing", "Creature", "Elf", 1, 1);
    m_game.card(103, "o1", "", 3, "Back Face", "Creature", "Elf", 0, 0);
    m_game.loc(1013, 0, "");  // an empty subtype text counts as none

    TAVO_ASSERT_OK_AND_ASSIGN(const std::vector<Card> cards, CardDb::read_arena_cards(m_game_path));
    ASSERT_EQ(ids_of(cards), (std::vector<std::uint32_t>{100, 101}));
    EXPECT_EQ(cards[0].name, "Llanowar Elves");
    EXPECT_EQ(cards[0].type_line, "Creature \u2014 Elf");
    EXPECT_EQ(cards[0].mana_cost, "{1}{G}");
    // One generic plus one green mana makes 2.
    EXPECT_EQ(cards[0].cmc, 2.0f);
    EXPECT_EQ(cards[0].rarity, "common");
    EXPECT_EQ(cards[0].set_code, "SET");
    EXPECT_EQ(cards[0].colors, std::vector<std::string>{"G"});
    EXPECT_EQ(cards[1].name, "Formatted Name");
    EXPECT_EQ(cards[1].type_line, "Instant");
    // Colour codes 1 and 2 become W and U, in the order the game listed them.
    EXPECT_EQ(cards[1].colors, (std::vector<std::string>{"W", "U"}));
    EXPECT_EQ(cards[1].rarity, "rare");
    EXPECT_FALSE(cards[1].image.has_value());
    EXPECT_TRUE(cards[1].image_faces.empty());
}

TEST_F(ArenaDbTest, CardsThatCannotBeConvertedAreSkippedWithOneLinePerRead) {
    m_game.card(200, "o1", "", 3, "Fine", "Creature", "");
    // Code 6 is one above the highest known rarity, and this is the first of three rows that each
    // break a different rule.
    m_game.card(201, "o1", "", 6, "Odd Rarity", "Creature", "");
    m_game.card(202, "o1", "", 3, "<none>", "Creature", "");
    m_game.card(203, "oQ", "", 3, "Odd Mana", "Creature", "");

    ::testing::internal::CaptureStderr();
    auto cards = CardDb::read_arena_cards(m_game_path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(cards.has_value()) << cards.error();
    EXPECT_EQ(ids_of(*cards), std::vector<std::uint32_t>{200});
    // rfind with position 0 tests for a prefix: the count covers all three bad rows, but the
    // reason is that of card 201 alone.
    EXPECT_EQ(err.rfind("[arena-db] skipped 3 cards: unsupported Arena rarity 6\n", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    // Of these two ids only 202 fails, so the second read reports its own count and reason, with
    // nothing carried over from the first.
    const std::vector<std::uint32_t> ids = {202, 200};
    ::testing::internal::CaptureStderr();
    auto written = m_db.import_arena_cards(m_game_path, ids);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[arena-db] skipped 1 cards: Arena card is missing title localization\n");
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, 1u);
}

TEST(ArenaRarity, CodesMapToTheStoredWords) {
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "common"}, {2, "common"}, {3, "uncommon"}, {4, "rare"}, {5, "mythic"}};
    for (const auto& [code, word] : cases) {
        auto rarity = arena_rarity(code);
        ASSERT_TRUE(rarity.has_value()) << code;
        EXPECT_EQ(*rarity, word);
    }
    // 0 and 6 lie just outside the accepted range of 1 to 5.
    TAVO_EXPECT_ERROR_TEXT(arena_rarity(0), "unsupported Arena rarity 0");
    TAVO_EXPECT_ERROR_TEXT(arena_rarity(6), "unsupported Arena rarity 6");
}

TEST_F(ArenaDbTest, TheGameDatabaseIsOpenedReadOnlyAndNeverCreated) {
    TAVO_ASSERT_OK_AND_ASSIGN(const sqlite::SqliteDb db, open_arena_db(m_game_path));
    // Both a row insert and a schema change must be refused on the read-only connection.
    EXPECT_FALSE(sqlite::exec(db.get(), "INSERT INTO Localizations_enUS VALUES (1,0,'x')"));
    EXPECT_FALSE(sqlite::exec(db.get(), "CREATE TABLE extra (x)"));

    const auto missing = m_dir / "missing.mtga";
    EXPECT_FALSE(CardDb::read_arena_cards(missing).has_value());
    // The list needs an id, because an empty one would return 0 before the missing file is opened.
    const std::vector<std::uint32_t> ids = {1};
    EXPECT_FALSE(m_db.import_arena_cards(missing, ids).has_value());
    // Checked after both calls, since either could have created the file if opened with the create
    // flag.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ArenaDbTest, EmptyIdListImportsNothingWithoutOpeningTheDatabase) {
    // The path names no file, so success shows that the import returned before opening it.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t written,
                              m_db.import_arena_cards(m_dir / "no-such-file.mtga", {}));
    EXPECT_EQ(written, 0u);
}

TEST_F(ArenaDbTest, ImportWritesFoundCardsAndKeepsImagesOfExistingRows) {
    m_game.card(3, "o3", "3", 3, "Three", "Sorcery", "");
    // A non-primary token: the full read would leave it out, but asking for its id imports it. X
    // adds nothing to the value, so "oXoR" counts as 1.
    m_game.card(7, "oXoR", "4", 5, "Seven", "Creature", "Goblin", 0, 1);
    // A separate connection to the store's file puts in an older card 7 with image data before the
    // import runs.
    testing::RawDb store(m_path);
    store.exec(
        "INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code,image,"
        "image_faces,image_faces_checked) VALUES (7,'Old','{9}',9,'W','Old type','rare','OLD',"
        "'https://cards.scryfall.io/7.jpg','[\"https://cards.scryfall.io/7b.jpg\"]',1)");

    // Covers unsorted ids, a repeated 7 and an id without a row; two cards remain to be written.
    const std::vector<std::uint32_t> ids = {7, 3, 7, 999};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t written,
                              m_db.import_arena_cards(m_game_path, ids));
    EXPECT_EQ(written, 2u);
    // Card 3 is new and shows the table's defaults in the image columns. Card 7 has its eight game
    // columns replaced, while its image, faces and checked flag stay.
    EXPECT_EQ(
        store.dump("SELECT arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code,image,"
                   "art_crop,image_faces,image_faces_checked FROM cards ORDER BY arena_id"),
        "3|Three|{3}|3.0|B|Sorcery|uncommon|SET|NULL|NULL|[]|0\n"
        "7|Seven|{X}{R}|1.0|R|Creature \u2014 Goblin|mythic|SET|"
        "https://cards.scryfall.io/7.jpg|NULL|[\"https://cards.scryfall.io/7b.jpg\"]|1\n");
}

TEST_F(ArenaDbTest, ARowBreakingAColumnTypeIsSkippedNotFatal) {
    m_game.card(5, "o1", "", 3, "Five", "Creature", "");
    // The mana text is NULL, which fails when convert_row reads the column, not when the statement
    // steps.
    m_game.raw().exec("INSERT INTO Cards VALUES (6,NULL,'',3,'SET',61,62,63,1,0)");
    // Title and type are supplied so that the NULL is the row's only fault; text 63 can stay
    // absent because a subtype is optional.
    m_game.loc(61, 0, "Six");
    m_game.loc(62, 0, "Creature");
    ::testing::internal::CaptureStderr();
    auto cards = CardDb::read_arena_cards(m_game_path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(cards.has_value()) << cards.error();
    EXPECT_EQ(ids_of(*cards), std::vector<std::uint32_t>{5});
    // Only the start of the line is compared, leaving the wording of the column error free to
    // change.
    EXPECT_NE(err.find("[arena-db] skipped 1 cards: "), std::string::npos) << err;
}

TEST_F(ArenaDbTest, MissingTablesAreAnError) {
    const auto other = m_dir / "other.mtga";
    // A valid database without the card tables: opening it works, and preparing the SELECT is what
    // fails.
    testing::RawDb(other).exec("CREATE TABLE Unrelated (x)");
    EXPECT_FALSE(CardDb::read_arena_cards(other).has_value());
    const std::vector<std::uint32_t> ids = {1};
    EXPECT_FALSE(m_db.import_arena_cards(other, ids).has_value());
    // The import fails while reading the game database, before its write transaction begins, so
    // the store stays empty.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::int64_t count, m_db.count());
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace tavo_cards
