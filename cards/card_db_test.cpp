/*
 * Exercises the store's look-ups on a real SQLite file in a temporary folder. The store under test
 * holds one connection, while `RawDb` opens others on the same path to plant rows, change them or
 * dump the table. To the store, a planted row is therefore a commit of another connection, and the
 * tests rely on it being noticed without reopening. Expected values are checked both through
 * `CardDb` and through raw dumps, where a row is one line with its columns parted by a bar. The
 * last test uses three connections and a thread to show a write waiting for a lock.
 */
#include "cards/card_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/testing.hpp"
#include "cards/card_testing.hpp"

namespace tavo_cards {
namespace {

using testing::RawDb;

// The table without `art_crop` and `image_faces_checked`, the two columns that opening must add.
// They are appended after `image_faces`, which is why a new file lists its columns in that same
// order.
constexpr const char* k_ten_columns = R"(CREATE TABLE cards (
    arena_id INTEGER PRIMARY KEY, name TEXT NOT NULL, mana_cost TEXT, cmc REAL, colors TEXT,
    type_line TEXT, rarity TEXT, set_code TEXT, image TEXT,
    image_faces TEXT NOT NULL DEFAULT '[]'))";

class CardDbTest : public ::testing::Test {
  protected:
    // Must stay declared before `m_path`, whose initialiser reads it; members are initialised in
    // declaration order.
    tavo_base::testing::TempDir m_dir;
    std::filesystem::path m_path = m_dir / "cards.sqlite";

    CardDb open_store() { return testing::open_card_db(m_path); }
    // Inserts a full row; `values` is the SQL text of columns 2 to 12 after arena_id.
    void insert(std::uint32_t id, const std::string& values) {
        // The `RawDb` is a temporary, so its connection lasts only for this statement and cannot
        // hold a lock into the look-up that follows. `values` is pasted in as SQL, so the caller
        // does the quoting and can pass NULL, a blob or text of the wrong kind.
        RawDb(m_path).exec(
            "INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,"
            "rarity,set_code,image,art_crop,image_faces,image_faces_checked) "
            "VALUES (" +
            std::to_string(id) + "," + values + ")");
    }
    // The name is quoted here but `cost_sql` is not, so a caller can tell the empty text `''` from
    // NULL. A name containing a single quote would end the SQL string early.
    void insert_named(std::uint32_t id, const std::string& name, const std::string& cost_sql) {
        insert(id, "'" + name + "'," + cost_sql +
                       ",2,'WUG','Creature','common','abc',NULL,NULL,'[]',0");
    }
};

TEST_F(CardDbTest, new_file_has_all_columns_in_order_and_no_rows) {
    CardDb db = open_store();
    TAVO_ASSERT_OK_AND_ASSIGN(const std::int64_t rows, db.count());
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(RawDb(m_path).dump("SELECT name FROM pragma_table_info('cards') ORDER BY cid"),
              "arena_id\nname\nmana_cost\ncmc\ncolors\ntype_line\nrarity\nset_code\nimage\n"
              "image_faces\nart_crop\nimage_faces_checked\n");
}

// The first store lives in its own block, so it is closed before the row is planted. Comparing the
// schema text before and after the second open shows that opening a complete table alters nothing.
TEST_F(CardDbTest, reopening_keeps_rows_and_schema) {
    { CardDb db = open_store(); }
    insert_named(1, "A", "'{W}'");
    const std::string schema = RawDb(m_path).dump("SELECT sql FROM sqlite_master");
    CardDb db = open_store();
    EXPECT_EQ(RawDb(m_path).dump("SELECT sql FROM sqlite_master"), schema);
    EXPECT_EQ(*db.count(), 1);
}

TEST_F(CardDbTest, older_table_gains_missing_columns_with_defaults) {
    RawDb(m_path).exec(k_ten_columns);
    // Leaves out `image_faces`, so the row takes that column's default `[]`, while the two columns
    // added on opening give it NULL and 0.
    RawDb(m_path).exec(
        "INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,"
        "set_code,image) VALUES (5,'Old','{1}',1,'','Artifact','rare','xyz',NULL)");
    CardDb db = open_store();
    EXPECT_EQ(RawDb(m_path).dump("SELECT art_crop, image_faces_checked, image_faces FROM cards"),
              "NULL|0|[]\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto card, db.get(5));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, "Old");
    EXPECT_EQ(card->art_crop, std::nullopt);
    // The catalog's updates by name find their rows through the index an older file gains.
    EXPECT_EQ(RawDb(m_path).dump("SELECT name FROM sqlite_master WHERE type = 'index'"),
              "cards_name\n");
}

TEST_F(CardDbTest, open_refuses_bad_paths_and_foreign_files) {
    // The explicit length 3 keeps the zero byte inside the path; built from the literal alone, the
    // string would end after "a".
    EXPECT_FALSE(CardDb::open(std::string("a\0b", 3)));
    EXPECT_FALSE(CardDb::open(m_dir / "no-such-folder" / "cards.sqlite"));
    // 4096 bytes of "x" lack the header SQLite expects at the start of a database, so the failure
    // comes from the content and not from a missing or short file.
    testing::write_file(m_path, std::string(4096, 'x'));
    const auto foreign = CardDb::open(m_path);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "file is not a database");
}

TEST_F(CardDbTest, get_reads_a_full_row) {
    CardDb db = open_store();
    insert(7,
           "'Fire // Ice','{1}{R}',2.5,'WUG','Instant','uncommon','dgm','https://x/i',"
           "'https://x/a','[\"f1\",\"f2\"]',1");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto card, db.get(7));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->arena_id, 7u);
    EXPECT_EQ(card->name, "Fire // Ice");
    EXPECT_EQ(card->mana_cost, "{1}{R}");
    EXPECT_EQ(card->cmc, 2.5f);
    // The stored text `WUG` is split into one entry per letter, in stored order.
    EXPECT_EQ(card->colors, (std::vector<std::string>{"W", "U", "G"}));
    EXPECT_EQ(card->type_line, "Instant");
    EXPECT_EQ(card->rarity, "uncommon");
    EXPECT_EQ(card->set_code, "dgm");
    EXPECT_EQ(card->image, "https://x/i");
    EXPECT_EQ(card->art_crop, "https://x/a");
    EXPECT_EQ(card->image_faces, (std::vector<std::string>{"f1", "f2"}));
    // An id without a row is a successful result holding no card; only a failed read is an error.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto missing, db.get(8));
    EXPECT_FALSE(missing);
}

TEST_F(CardDbTest, get_gives_no_faces_for_unusable_face_text) {
    CardDb db = open_store();
    // In turn: no JSON at all, an object instead of an array, an array with a non-string element,
    // a valid array with text after it, and the empty text. Each one costs the card its faces but
    // leaves the rest of the row readable.
    const char* faces[] = {"'not json'", "'{}'", "'[1]'", "'[\"a\"] x'", "''"};
    std::uint32_t id = 1;
    for (const char* text : faces) {
        insert(id, std::string("'N','',0,'','','','',NULL,NULL,") + text + ",0");
        TAVO_ASSERT_OK_AND_ASSIGN(const auto card, db.get(id));
        ASSERT_TRUE(card) << text;
        EXPECT_TRUE(card->image_faces.empty()) << text;
        EXPECT_TRUE(card->colors.empty());
        ++id;
    }
}

// The table has to exist before the store is opened: opening keeps a table that is already there,
// so its nullable `image_faces` survives. A table created by the store would be expected to refuse
// the NULL.
TEST_F(CardDbTest, get_gives_no_faces_for_null_face_text) {
    // A table from a foreign schema whose image_faces column allows NULL.
    RawDb(m_path).exec(R"(CREATE TABLE cards (arena_id INTEGER PRIMARY KEY, name TEXT NOT NULL,
        mana_cost TEXT, cmc REAL, colors TEXT, type_line TEXT, rarity TEXT, set_code TEXT,
        image TEXT, image_faces TEXT, art_crop TEXT, image_faces_checked INTEGER))");
    CardDb db = open_store();
    insert(1, "'N','',0,'','','','',NULL,NULL,NULL,0");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto card, db.get(1));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->image_faces.empty());
}

TEST_F(CardDbTest, get_fails_on_values_of_the_wrong_kind) {
    CardDb db = open_store();
    RawDb raw(m_path);
    raw.exec("PRAGMA ignore_check_constraints = 1");
    // The index in each message counts from zero with `arena_id` as 0, so `mana_cost` is 2 and
    // `image` is 8. Text `x` stays text in the REAL column because SQLite converts only text that
    // looks like a number, and blobs are not converted either.
    const std::pair<std::string, std::string> cases[] = {
        {"'N',NULL,0,'','','','',NULL,NULL,'[]',0",
         "invalid column type Null at index: 2, name: mana_cost"},
        {"'N','',NULL,'','','','',NULL,NULL,'[]',0",
         "invalid column type Null at index: 3, name: cmc"},
        {"'N','','x','','','','',NULL,NULL,'[]',0",
         "invalid column type Text at index: 3, name: cmc"},
        {"'N','',0,NULL,'','','',NULL,NULL,'[]',0",
         "invalid column type Null at index: 4, name: colors"},
        {"'N','',0,'','','','',x'05',NULL,'[]',0",
         "invalid column type Blob at index: 8, name: image"},
        {"'N','',0,'','','',x'00',NULL,NULL,'[]',0",
         "invalid column type Blob at index: 7, name: set_code"},
    };
    std::uint32_t id = 1;
    for (const auto& [values, message] : cases) {
        insert(id, values);
        TAVO_EXPECT_ERROR_TEXT(db.get(id), message);
        ++id;
    }
}

// Ids 1 and 2 share a name and give one entry. The NULL cost of id 3 does not count as missing,
// since only the empty text does.
TEST_F(CardDbTest, names_missing_metadata_lists_empty_costs_once) {
    CardDb db = open_store();
    insert_named(1, "Twice", "''");
    insert_named(2, "Twice", "''");
    insert_named(3, "NullCost", "NULL");
    insert_named(4, "Filled", "'{G}'");
    insert_named(5, "Once", "''");
    TAVO_ASSERT_OK_AND_ASSIGN(auto names, db.names_missing_metadata());
    // Sorted here so that the test does not depend on the order in which the names are returned.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Once", "Twice"}));
}

TEST_F(CardDbTest, contains_and_image_faces_checked) {
    CardDb db = open_store();
    RawDb(m_path).exec("INSERT INTO cards (arena_id,name,image_faces_checked) VALUES (1,'A',0)");
    insert(2, "'B',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'[]',1");
    // A mark other than 0 and 1 still reads as checked, as 7 does here, whereas the text in row 4
    // makes the look-up fail instead of being read as true or false.
    insert(3, "'C',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'[]',7");
    insert(4, "'D',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'[]','yes'");
    EXPECT_TRUE(*db.contains(1));
    EXPECT_TRUE(*db.contains(2));
    // For an id without a row both yes-or-no look-ups answer false, not an error.
    EXPECT_FALSE(*db.contains(9));
    EXPECT_FALSE(*db.image_faces_checked(1));
    EXPECT_TRUE(*db.image_faces_checked(2));
    EXPECT_TRUE(*db.image_faces_checked(3));
    EXPECT_FALSE(*db.image_faces_checked(9));
    EXPECT_FALSE(db.image_faces_checked(4));
}

TEST_F(CardDbTest, get_many_reads_each_distinct_id_once_as_get_does) {
    CardDb db = open_store();
    insert_named(3, "Three", "'{2}{R}'");
    insert(5, "'Five','{U}',1,'U','Instant','rare','abc','https://x/5',NULL,'[\"f\"]',0");
    RawDb raw(m_path);
    raw.exec("PRAGMA ignore_check_constraints = 1");
    insert(6, "'Bad',NULL,0,'','','','',NULL,NULL,'[]',0");
    struct Case {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> found;
        std::vector<std::uint32_t> unreadable;
    };
    // The cases run in order on one store, and the later ones depend on what the earlier ones
    // read. Ids 0 and UINT32_MAX are the ends of the id range and are ordinary ids without a row.
    // The last case asks for 9, already found to have no row, together with 3, which has one.
    const Case cases[] = {
        {{}, {}, {}},
        {{9, 10}, {}, {}},
        {{5, 3, 5, 9, 3, 5}, {3, 5}, {}},
        {{6, 3, 6, 0, UINT32_MAX}, {3}, {6}},
        // Asked again: answered from the rows read above, the same, the unreadable row too.
        {{5, 3, 5, 9, 3, 5}, {3, 5}, {}},
        {{6, 3, 6, 0, UINT32_MAX}, {3}, {6}},
        {{9, 3}, {3}, {}},
    };
    for (const Case& c : cases) {
        TAVO_ASSERT_OK_AND_ASSIGN(const CardBatch batch, db.get_many(c.ids));
        std::vector<std::uint32_t> found;
        for (const auto& [id, card] : batch.cards) found.push_back(id);
        // The batch is an unordered map, so its ids come out in no fixed order and are sorted
        // before comparing. The unreadable ids need no sorting, as no case expects more than one.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
        std::vector<std::uint32_t> unreadable;
        for (const auto& [id, error] : batch.errors) unreadable.push_back(id);
        EXPECT_EQ(unreadable, c.unreadable);
        for (const std::uint32_t id : c.ids) {
            // `get` serves as the reference for each id: its error must appear word for word in
            // `errors` with no card beside it, its empty result must match a null `find`, and its
            // card must agree field by field.
            const auto single = db.get(id);
            if (!single) {
                EXPECT_EQ(batch.errors.at(id), single.error());
                EXPECT_EQ(batch.find(id), nullptr);
                continue;
            }
            const Card* card = batch.find(id);
            ASSERT_EQ(card != nullptr, single->has_value()) << id;
            if (!card) continue;
            EXPECT_EQ(card->name, (*single)->name);
            EXPECT_EQ(card->mana_cost, (*single)->mana_cost);
            EXPECT_EQ(card->cmc, (*single)->cmc);
            EXPECT_EQ(card->colors, (*single)->colors);
            EXPECT_EQ(card->image, (*single)->image);
            EXPECT_EQ(card->image_faces, (*single)->image_faces);
        }
    }
}

TEST_F(CardDbTest, lookups_see_changes_made_by_another_connection_and_hold_no_lock) {
    CardDb kept = open_store();
    insert_named(1, "First", "'{W}'");
    // Id 2 has no row yet, so the first batch also covers an absent id. The second batch must find
    // the row added since and not repeat the earlier absence.
    const std::uint32_t ids[] = {1, 2};
    TAVO_ASSERT_OK_AND_ASSIGN(const auto before, kept.get_many(ids));
    EXPECT_EQ(before.cards.size(), 1u);
    // These calls make the store prepare its kept statements before the other connection changes
    // rows and schema, so the later look-ups run on statements that are already in use.
    ASSERT_TRUE(*kept.get(1));
    EXPECT_TRUE(*kept.contains(1));
    EXPECT_FALSE(*kept.image_faces_checked(1));

    // Between calls no lookup holds the file: a writer that will not wait gets its lock at once.
    RawDb writer(m_path);
    // With a timeout of 0 SQLite reports a busy file at once instead of retrying, so a read lock
    // left over from a look-up would make the exclusive transaction fail.
    sqlite3_busy_timeout(writer.get(), 0);
    writer.exec("BEGIN EXCLUSIVE");
    writer.exec("UPDATE cards SET name = 'Renamed', image_faces_checked = 1 WHERE arena_id = 1");
    writer.exec("INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code) "
                "VALUES (2,'Second','',0,'','','','')");
    writer.exec("COMMIT");
    // A column added elsewhere changes the schema under the kept statements.
    writer.exec("ALTER TABLE cards ADD COLUMN extra TEXT");

    // The kept statements and remembered rows move along with the connection, and the look-ups
    // below must work through the new owner. `kept` is not used after this.
    CardDb db = std::move(kept);
    TAVO_ASSERT_OK_AND_ASSIGN(const auto after, db.get_many(ids));
    ASSERT_NE(after.find(1), nullptr);
    EXPECT_EQ(after.find(1)->name, "Renamed");
    ASSERT_NE(after.find(2), nullptr);
    EXPECT_EQ(after.find(2)->name, "Second");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto single, db.get(1));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->name, "Renamed");
    EXPECT_TRUE(*db.contains(2));
    EXPECT_TRUE(*db.image_faces_checked(1));
    // Repeats the lock check after the look-ups made through the moved store.
    writer.exec("BEGIN EXCLUSIVE");
    writer.exec("COMMIT");
}

// Within a burst the store's version is read once and no lock is held: another connection
// commits freely, and its rows show from the first look-up after the last burst closes. Writes
// through the store itself show at once, inside a burst too.
TEST_F(CardDbTest, a_read_burst_sees_other_commits_once_it_closes_and_its_own_at_once) {
    CardDb db = open_store();
    insert_named(1, "First", "'{W}'");
    const std::uint32_t one[] = {1};
    const std::uint32_t both[] = {1, 2};
    // An error comes back as text, so a failed look-up shows its reason in the comparison instead
    // of ending the test.
    const auto name_of = [&db](std::span<const std::uint32_t> ids, std::uint32_t id) {
        const auto batch = db.get_many(ids);
        if (!batch) return "error: " + batch.error();
        const tavo_cards::Card* card = batch->find(id);
        return card ? card->name : std::string("none");
    };
    RawDb writer(m_path);
    sqlite3_busy_timeout(writer.get(), 0);
    {
        const CardDb::ReadBurst outer(db);
        // The first look-up of the burst: it reads the data version that the later ones take as
        // current, and remembers id 2 as absent.
        EXPECT_EQ(name_of(both, 1), "First");
        EXPECT_EQ(name_of(both, 2), "none");
        writer.exec("BEGIN EXCLUSIVE");
        writer.exec("UPDATE cards SET name = 'Renamed' WHERE arena_id = 1");
        writer.exec("COMMIT");
        {
            const CardDb::ReadBurst inner(db);
            TAVO_ASSERT_OK(
                db.upsert_min(std::vector{MinCard{2, "Second", "G", "Creature", "common", {}}}));
            // The insert moves the store's own half of the change mark, so the remembered rows no
            // longer count and id 2 is read from the file. That same read may pick up the other
            // connection's rename of id 1, so only id 2 is checked inside the burst.
            EXPECT_EQ(name_of(both, 2), "Second");
        }
        // The inner burst closed, the outer one is still open.
        EXPECT_EQ(name_of(both, 2), "Second");
    }
    // The count is now 0 and the remembered version gone, so this look-up reads the version afresh
    // and sees the commit made while the outer burst was open.
    EXPECT_EQ(name_of(one, 1), "Renamed");
    EXPECT_EQ(name_of(both, 2), "Second");

    // Once every burst is closed, each look-up reads the version again.
    writer.exec("UPDATE cards SET name = 'Again' WHERE arena_id = 1");
    EXPECT_EQ(name_of(one, 1), "Again");
    {
        // A second burst after the first has closed must begin with its own read of the version
        // and leave nothing behind, or the `Last` update below would go unseen.
        const CardDb::ReadBurst burst(db);
        EXPECT_EQ(name_of(one, 1), "Again");
    }
    writer.exec("UPDATE cards SET name = 'Last' WHERE arena_id = 1");
    EXPECT_EQ(name_of(one, 1), "Last");
}

// Rows read once are kept only while nothing is written: a write through the store itself shows
// at once, a changed row and a row for an id that had none alike.
TEST_F(CardDbTest, get_many_sees_the_stores_own_writes) {
    CardDb db = open_store();
    insert_named(1, "First", "''");
    // Covers both kinds of remembered answer: id 1 has a row that will change, and id 2 has none
    // until `upsert_min` adds it.
    const std::uint32_t ids[] = {1, 2};
    TAVO_ASSERT_OK_AND_ASSIGN(const auto before, db.get_many(ids));
    ASSERT_NE(before.find(1), nullptr);
    EXPECT_EQ(before.find(1)->mana_cost, "");
    EXPECT_EQ(before.find(2), nullptr);

    TAVO_ASSERT_OK(db.upsert_min(std::vector{MinCard{2, "Second", "G", "Creature", "common", {}}}));
    // This update is matched by name and applies only because the row of `First` was planted with
    // an empty cost.
    CardUpdate cost;
    cost.name = "First";
    cost.mana_cost = "{W}";
    TAVO_ASSERT_OK(db.apply_card_updates(std::vector{cost}));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto after, db.get_many(ids));
    ASSERT_NE(after.find(1), nullptr);
    EXPECT_EQ(after.find(1)->mana_cost, "{W}");
    ASSERT_NE(after.find(2), nullptr);
    EXPECT_EQ(after.find(2)->name, "Second");
}

TEST_F(CardDbTest, get_many_fails_whole_when_the_table_is_gone) {
    CardDb db = open_store();
    insert_named(1, "A", "'{W}'");
    ASSERT_TRUE(*db.get(1));
    // The table vanishes through another connection after the store has read from it, so the batch
    // must fail as a whole and not report id 1 as absent or as a bad row.
    RawDb(m_path).exec("DROP TABLE cards");
    const std::uint32_t ids[] = {1};
    const auto batch = db.get_many(ids);
    ASSERT_FALSE(batch);
    EXPECT_NE(batch.error().find("no such table: cards"), std::string::npos) << batch.error();
}

}  // namespace
}  // namespace tavo_cards

namespace tavo_cards {
namespace {

TEST(CardDbBusy, second_connection_waits_for_a_held_write_lock) {
    tavo_base::testing::TempDir dir;
    const std::filesystem::path path = dir / "cards.sqlite";
    CardDb first = testing::open_card_db(path);
    CardDb second = testing::open_card_db(path);
    testing::RawDb holder(path);
    // Takes the write lock straight away rather than at the first write, so the lock is already
    // held when the thread starts.
    holder.exec("BEGIN IMMEDIATE");
    holder.exec("INSERT INTO cards (arena_id, name) VALUES (1, 'Held')");
    // The thread uses `holder` by reference; this thread leaves that connection alone until the
    // join. The commit after 300 ms frees the lock while `upsert_min` is still waiting.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec("COMMIT");
    });
    const MinCard card{.arena_id = 2, .name = "Waited", .colors = "", .type_line = "", .rarity = "", .image = {}};
    const auto written = second.upsert_min(std::span<const MinCard>(&card, 1));
    // Joined before the assertion because a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    release.join();
    ASSERT_TRUE(written) << written.error();
    // Two rows: `Held` from the lock holder and `Waited` from the store that had to wait, both
    // seen through a third connection.
    EXPECT_EQ(first.count().value_or(0), 2);
}

}  // namespace
}  // namespace tavo_cards
