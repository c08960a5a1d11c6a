/*
 * Runs the card store's bulk writes against a real SQLite file and checks which rows they change,
 * skip or leave alone. A test seeds rows through a raw connection, calls `m_db`, then compares the
 * returned row count and a text dump of the table. Seeding and dumping use connections other than
 * the store's, so a dump shows only what the store has committed. The later tests make a lock, a
 * refused commit or a trigger stop a write, and check that nothing of the batch remains.
 */
#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "cards/card_db.hpp"
#include "cards/card_testing.hpp"

namespace tavo_cards {
namespace {

using testing::RawDb;

// The helpers open a temporary `RawDb` that closes at the end of its statement, so it holds no
// lock when `m_db` writes next.
class CardUpdatesTest : public testing::CardStoreTest {
  protected:
    // A row with the given name, cost and set; the other columns empty.
    void row(std::uint32_t id, const std::string& name, const std::string& cost_sql,
             const std::string& set_sql = "''", const std::string& images_sql = "NULL,NULL,'[]'") {
        // Only the name is quoted here. The cost, set and image arguments are pasted in as SQL
        // expressions, so callers can pass `'{R}'` with its quotes or a bare NULL. A single quote
        // inside the name would end the SQL string early.
        RawDb(m_path).exec(
            "INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,"
            "rarity,set_code,image,art_crop,image_faces) VALUES (" +
            std::to_string(id) + ",'" + name + "'," + cost_sql + ",0,'','',''," + set_sql + "," +
            images_sql + ")");
    }
    // Rows come in `arena_id` order, so expected texts list them by id, not by order of insertion.
    std::string dump(const std::string& columns) {
        return RawDb(m_path).dump("SELECT " + columns + " FROM cards ORDER BY arena_id");
    }
};

// The cost is never empty, so a row written with it no longer meets the `mana_cost = ''` condition
// of the update by name. The tests that repeat an update rely on this.
CardUpdate metadata(const std::string& name, const std::string& set = "abc") {
    return CardUpdate{name, "{1}{R}", 2.0f, "R", "Instant", "common", set};
}

TEST_F(CardUpdatesTest, upsert_min_inserts_only_new_ids) {
    row(1, "Existing", "'{G}'");
    const std::vector<MinCard> cards = {
        {1, "Changed", "W", "Creature", "rare", k_host + "x.jpg"},
        {2, "New", "UB", "Creature Elf", "mythic", k_host + "bad image.jpg"},
        {3, "Pictured", "", "Land", "common", k_host + "p.jpg"},
    };
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t inserted, m_db.upsert_min(cards));
    // Id 1 exists, so the insert ignores it and it counts as no change, which leaves two of three.
    EXPECT_EQ(inserted, 2u);
    // Row 1 keeps all its old values. Row 2 is still inserted although its image address, which
    // holds a space, is refused: only the image becomes NULL.
    EXPECT_EQ(dump("*"),
              "1|Existing|{G}|0.0|||||NULL|[]|NULL|0\n"
              "2|New||0.0|UB|Creature Elf|mythic||NULL|[]|NULL|0\n"
              "3|Pictured||0.0||Land|common||" +
                  k_host + "p.jpg|[]|NULL|0\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t again, m_db.upsert_min(cards));
    EXPECT_EQ(again, 0u);
}

TEST_F(CardUpdatesTest, card_updates_fill_empty_costs_matched_by_name_or_front_face) {
    row(1, "Fire", "''");
    row(2, "Fire", "''", "'old'");  // a second printing
    row(3, "Fire", "'{R}'");        // already filled
    row(4, "Fire // Ice", "''");
    row(5, "fire", "''");  // LIKE compares ASCII letters without case
    row(6, "Ice", "''");
    row(7, "Fire", "NULL");
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t changed,
                              m_db.apply_card_updates(std::vector{metadata("Fire // Ice")}));
    // Rows 1, 2 and 5 match through their own pattern `Fire // %`, and row 4 through plain
    // equality. Row 6 would need a name starting with `Ice // `, and row 7 fails because NULL = ''
    // is not true in SQL. Row 2 also has its set replaced.
    EXPECT_EQ(changed, 4u);
    EXPECT_EQ(dump("mana_cost, cmc, colors, type_line, rarity, set_code"),
              "{1}{R}|2.0|R|Instant|common|abc\n"
              "{1}{R}|2.0|R|Instant|common|abc\n"
              "{R}|0.0||||\n"
              "{1}{R}|2.0|R|Instant|common|abc\n"
              "{1}{R}|2.0|R|Instant|common|abc\n"
              "|0.0||||\n"
              "NULL|0.0||||\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t again,
                              m_db.apply_card_updates(std::vector{metadata("Fire // Ice")}));
    EXPECT_EQ(again, 0u);
}

TEST_F(CardUpdatesTest, card_updates_treat_wildcards_in_stored_names_literally) {
    // Unescaped, `F_re // %` would match "Fire // Ice", and `% // %` would match all four updates.
    // The rows holding "50% Off" and a backslash show the other side: escaped names must still
    // match themselves.
    row(1, "F_re", "''");
    row(2, "%", "''");
    row(3, "50% Off", "''");
    row(4, "Back\\slash", "''");
    const std::vector<CardUpdate> updates = {metadata("Fire // Ice"), metadata("Anything // X"),
                                             metadata("50% Off // Y"),
                                             metadata("Back\\slash // Z")};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t changed, m_db.apply_card_updates(updates));
    EXPECT_EQ(changed, 2u);
    EXPECT_EQ(dump("name, mana_cost"), "F_re|\n%|\n50% Off|{1}{R}\nBack\\slash|{1}{R}\n");
}

TEST_F(CardUpdatesTest, a_stored_name_beyond_the_like_pattern_limit_is_compared_exactly) {
    // The default limit of a LIKE pattern is 50,000 bytes.
    const std::string long_name(60000, 'x');
    // With the five bytes of ` // %` added, the pattern has 60,005 bytes. SQLite would raise an
    // error for it, and this one row would then make the update meant for row 2 fail.
    row(1, long_name, "''");
    row(2, "Fire", "''");
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t changed,
                              m_db.apply_card_updates(std::vector{metadata("Fire // Ice")}));
    EXPECT_EQ(changed, 1u);
    // The long name is still found by equality, which does not depend on the pattern limit.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t exact,
                              m_db.apply_card_updates(std::vector{metadata(long_name)}));
    EXPECT_EQ(exact, 1u);
    EXPECT_EQ(dump("arena_id, mana_cost"), "1|{1}{R}\n2|{1}{R}\n");
}

TEST_F(CardUpdatesTest, catalog_updates_write_the_row_of_their_id_when_name_and_set_agree) {
    // The cost is already filled here because the update by id, unlike the one by name, has no
    // condition on an empty cost.
    row(1, "Fire", "'{9}'");               // front face, empty set: overwritten
    row(2, "Fire", "''", "'xyz'");         // another set
    row(3, "Fire // Ice", "''", "'abc'");  // full name, same set
    row(4, "Fire", "''");                  // right name, but no pair for this id
    row(5, "fire", "''");                  // case matters
    row(6, "Fire", "''", "NULL");          // NULL set matches neither
    const std::vector<std::pair<std::uint32_t, CardUpdate>> updates = {
        {1, metadata("Fire // Ice")}, {2, metadata("Fire // Ice")}, {3, metadata("Fire // Ice")},
        {5, metadata("Fire // Ice")}, {6, metadata("Fire")},        {9, metadata("Fire")}};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t changed,
                              m_db.apply_catalog_card_updates(updates));
    // Row 1 matches by the front face and row 3 by the full name. Id 9 has no row, which counts as
    // zero changes and is no error.
    EXPECT_EQ(changed, 2u);
    EXPECT_EQ(dump("arena_id, mana_cost, set_code"),
              "1|{1}{R}|abc\n2||xyz\n3|{1}{R}|abc\n4||\n5||\n6||NULL\n");
}

TEST_F(CardUpdatesTest, image_updates_fill_missing_images_of_rows_in_the_set) {
    const std::string old_image = k_host + "old.jpg";
    row(1, "Fire", "''", "'abc'");
    row(2, "Fire", "''", "'abc'", "'" + old_image + "','','[]'");
    row(3, "Fire", "''", "'xyz'");
    row(4, "Other", "''", "'abc'");
    // The set is given in upper case while the rows hold "abc", so both sides must be lowered to
    // match. Of the three faces only f2.jpg is stored: new.jpg repeats the main image, and the
    // last address is not approved.
    CardImageUpdate update{"Fire // Ice",
                           "ABC",
                           k_host + "new.jpg",
                           k_host + "art.jpg",
                           {k_host + "new.jpg", k_host + "f2.jpg", "https://evil.example/f.jpg"}};
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t changed,
                              m_db.apply_image_updates(std::vector{update}));
    EXPECT_EQ(changed, 2u);
    // Row 2 keeps its old image but gets the art crop, because an empty string counts as missing
    // just like NULL. Rows 3 and 4 differ in set or name and stay unmarked.
    EXPECT_EQ(dump("image, art_crop, image_faces, image_faces_checked"),
              k_host + "new.jpg|" + k_host + "art.jpg|[\"" + k_host + "f2.jpg\"]|1\n" + old_image +
                  "|" + k_host + "art.jpg|[\"" + k_host + "f2.jpg\"]|1\n" +
                  "NULL|NULL|[]|0\nNULL|NULL|[]|0\n");
    // Nothing is lacking any more: no row changes, but the mark is set again.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t again,
                              m_db.apply_image_updates(std::vector{update}));
    EXPECT_EQ(again, 0u);
}

TEST_F(CardUpdatesTest, image_updates_without_set_or_approved_images_change_nothing) {
    // This row's empty set equals the empty set of the first update, so it would receive the image
    // if blank sets were not turned away before any statement runs.
    row(1, "Fire", "''", "''");
    row(2, "Fire", "''", "'abc'");
    const std::vector<CardImageUpdate> updates = {
        {"Fire", "", k_host + "a.jpg", std::nullopt, {}},
        {"Fire", " \t\xc2\xa0", k_host + "a.jpg", std::nullopt, {}},
        {"Fire", "abc", "https://evil.example/a.jpg", k_host + "bad art.jpg", {"ftp://x/f.jpg"}},
    };
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t changed, m_db.apply_image_updates(updates));
    EXPECT_EQ(changed, 0u);
    // The third update names row 2 correctly but offers no approved address, so even the checked
    // mark stays 0.
    EXPECT_EQ(dump("image, art_crop, image_faces, image_faces_checked"),
              "NULL|NULL|[]|0\nNULL|NULL|[]|0\n");
}

TEST_F(CardUpdatesTest, every_bulk_write_fails_whole_while_the_file_is_locked) {
    row(1, "Fire", "''", "'abc'");
    // Taken before the lock, since a dump opens a connection of its own that the lock could turn
    // away. The second dump waits for the ROLLBACK for the same reason.
    const std::string before = dump("*");
    // Each of the four inputs would change the table if the file were free, so an unchanged dump
    // shows that the writes really failed.
    const std::vector<MinCard> min = {{2, "New", "", "", "", std::nullopt}};
    const std::vector<CardUpdate> by_name = {metadata("Fire")};
    const std::vector<std::pair<std::uint32_t, CardUpdate>> by_id = {{1, metadata("Fire")}};
    const std::vector<CardImageUpdate> images = {
        {"Fire", "abc", k_host + "a.jpg", std::nullopt, {}}};
    RawDb other(m_path);
    other.exec("BEGIN EXCLUSIVE");
    TAVO_EXPECT_ERROR_TEXT(m_db.upsert_min(min), "database is locked");
    TAVO_EXPECT_ERROR_TEXT(m_db.apply_card_updates(by_name), "database is locked");
    TAVO_EXPECT_ERROR_TEXT(m_db.apply_catalog_card_updates(by_id), "database is locked");
    TAVO_EXPECT_ERROR_TEXT(m_db.apply_image_updates(images), "database is locked");
    other.exec("ROLLBACK");
    EXPECT_EQ(dump("*"), before);
    // The store's own connection is left outside any transaction.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t inserted, m_db.upsert_min(min));
    EXPECT_EQ(inserted, 1u);
}

TEST_F(CardUpdatesTest, a_failed_commit_is_rolled_back_and_reported) {
    row(1, "Fire", "''", "'abc'");
    const std::string before = dump("*");
    // A reader in the middle of a transaction lets the writes through but not the commit.
    RawDb reader(m_path);
    reader.exec("BEGIN");
    // BEGIN alone takes no lock in SQLite; the first read does, and the open transaction then
    // keeps it. Without this query the commit would go through.
    reader.dump("SELECT COUNT(*) FROM cards");
    const std::vector<MinCard> min = {{2, "New", "", "", "", std::nullopt}};
    TAVO_EXPECT_ERROR_TEXT(m_db.upsert_min(min), "database is locked");
    // Ends the read lock, so that the retry below can commit.
    reader.exec("COMMIT");
    EXPECT_EQ(dump("*"), before);
    // The store's connection left the failed transaction: the next write opens its own.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t inserted, m_db.upsert_min(min));
    EXPECT_EQ(inserted, 1u);
}

TEST_F(CardUpdatesTest, a_failing_record_rolls_back_the_whole_batch) {
    // A trigger refuses the second insert, after the first one has been written.
    RawDb(m_path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON cards WHEN NEW.name = 'Bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The order matters: "Good" has to be written before "Bad" fails, or there would be nothing to
    // roll back.
    const std::vector<MinCard> cards = {{1, "Good", "", "", "", std::nullopt},
                                        {2, "Bad", "", "", "", std::nullopt}};
    TAVO_EXPECT_ERROR_TEXT(m_db.upsert_min(cards), "refused");
    // An empty table dumps as an empty text, so the first insert is gone too.
    EXPECT_EQ(dump("*"), "");
}

}  // namespace
}  // namespace tavo_cards
