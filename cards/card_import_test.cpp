/*
 * Runs the list import on small compressed files and compares the resulting table through a
 * separate connection. The cases cover what is skipped line by line, what fails the build as a
 * whole, how images are filtered, and what is left behind after a failure. A last test imports a
 * sample of real card objects and reads it back through the store.
 */
#include <gtest/gtest.h>

#include "base/testing.hpp"
#include "cards/card_db.hpp"
#include "cards/card_testing.hpp"

namespace tavo_cards {
namespace {

using testing::gzip;
using testing::RawDb;
using testing::write_file;

class CardImportTest : public testing::CardStoreTest {
  protected:
    std::filesystem::path m_list = m_dir / "scryfall_arena.jsonl.gz";

    // Overwrites the same list file on each call. Tests that need damaged or uncompressed bytes
    // write the file themselves and call the import directly.
    tavo_base::Result<std::uint64_t> build(const std::string& lines) {
        write_file(m_list, gzip(lines));
        return m_db.build_from_jsonl_gz(m_list);
    }
    std::string rows() { return RawDb(m_path).dump(); }
};

// The third line lacks its closing brace and is dropped, so id 2 comes from the complete line
// after it. Unknown fields such as `legalities` are ignored, a carriage return before the newline
// does no harm, and the last line counts without a newline. An `art_crop` on another host is
// stored as NULL while its card is kept.
TEST_F(CardImportTest, writes_valid_lines_and_skips_blank_and_broken_ones) {
    TAVO_ASSERT_OK_AND_ASSIGN(
        const std::uint64_t written,
        build("{\"arena_id\":1,\"name\":\"One\"}\n"
              "   \t\r\n"
              "{\"arena_id\":2,\"name\":\"Two\"\n"
              "{\"arena_id\":2,\"name\":\"Two\",\"mana_cost\":\"{1}{U}\",\"cmc\":2,"
              "\"colors\":[\"U\",\"W\"],\"type_line\":\"Creature\",\"rarity\":\"rare\",\"set\":"
              "\"lci\","
              "\"image\":\"" +
              k_host + "n/2.jpg\",\"art_crop\":\"" + k_host +
              "a/2.jpg\","
              "\"legalities\":{\"standard\":\"legal\"},\"games\":[1,null]}\r\n"
              "{\"arena_id\":3,\"name\":\"Three\",\"cmc\":1.5,\"colors\":[\"W\",\"U\"],"
              "\"image\":null,\"art_crop\":\"https://evil.example/a.jpg\"}"));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(rows(),
              "1|One||0.0|||||NULL|[]|NULL|0\n"
              "2|Two|{1}{U}|2.0|UW|Creature|rare|lci|" +
                  k_host + "n/2.jpg|[]|" + k_host +
                  "a/2.jpg|0\n"
                  "3|Three||1.5|WU||||NULL|[]|NULL|0\n");
}

TEST_F(CardImportTest, skips_lines_with_invalid_fields) {
    // Each line breaks one rule. 4294967296 is one more than a 32-bit id can hold, a repeated key
    // is refused, and so is text after the object. Null is refused for `mana_cost`, `colors` and
    // `layout`, although the test above shows it accepted for `image`.
    const char* lines[] = {
        R"({"name":"No id"})",
        R"({"arena_id":-1,"name":"Negative"})",
        R"({"arena_id":1.5,"name":"Fraction"})",
        R"({"arena_id":4294967296,"name":"Too big"})",
        R"({"arena_id":"5","name":"String id"})",
        R"({"arena_id":5})",
        R"({"arena_id":5,"name":null})",
        R"({"arena_id":5,"name":"N","mana_cost":null})",
        R"({"arena_id":5,"name":"N","colors":null})",
        R"({"arena_id":5,"name":"N","colors":["W",1]})",
        R"({"arena_id":5,"name":"N","cmc":"2"})",
        R"({"arena_id":5,"name":"N","image":5})",
        R"({"arena_id":5,"name":"N","layout":null})",
        R"({"arena_id":5,"name":"N","card_faces":[{"image_uris":{"normal":1}}]})",
        R"({"arena_id":5,"name":"N","card_faces":["face"]})",
        R"({"arena_id":5,"name":"N","name":"M"})",
        R"({"arena_id":5,"name":"N"} x)",
        R"([5,"N"])",
    };
    // The valid line shows that the 18 bad ones neither stop the build nor enter the count.
    std::string text = "{\"arena_id\":9,\"name\":\"Kept\"}\n";
    for (const char* line : lines) text += std::string(line) + "\n";
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t written, build(text));
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(RawDb(m_path).dump("SELECT arena_id FROM cards"), "9\n");
}

TEST_F(CardImportTest, stores_approved_face_images_of_face_layouts_only) {
    const std::string front = k_host + "front.jpg";
    const std::string back = k_host + "back.jpg";
    // Builds a card with four faces, of which only the first two have an image; the null and the
    // missing `image_uris` must add nothing to the stored list.
    const auto line = [&](int id, const std::string& layout, const std::string& image) {
        return "{\"arena_id\":" + std::to_string(id) + ",\"name\":\"N\",\"layout\":\"" + layout +
               "\",\"image\":\"" + image +
               "\",\"card_faces\":[{\"name\":\"a\",\"image_uris\":"
               "{\"normal\":\"" +
               front + "\",\"small\":\"s\"}},{\"image_uris\":{\"normal\":\"" + back +
               "\"}},{\"image_uris\":null},{}]}\n";
    };
    // Card 1 loses its foreign primary image, so both faces are listed. Card 2 has a layout
    // without face images. Card 3 shows the front as its primary image, so only the back remains.
    // In card 4 the trailing space gets the primary image refused, which gives the same result as
    // card 1.
    TAVO_ASSERT_OK(build(line(1, "transform", "https://evil.example/x") + line(2, "normal", front) +
                         line(3, "modal_dfc", front) + line(4, "transform", front + " ")));
    EXPECT_EQ(RawDb(m_path).dump("SELECT arena_id, image, image_faces FROM cards"),
              "1|NULL|[\"" + front + "\",\"" + back +
                  "\"]\n"
                  "2|" +
                  front +
                  "|[]\n"
                  "3|" +
                  front + "|[\"" + back +
                  "\"]\n"
                  "4|NULL|[\"" +
                  front + "\",\"" + back + "\"]\n");
}

TEST_F(CardImportTest, later_duplicate_replaces_row_and_resets_checked_mark) {
    RawDb(m_path).exec("INSERT INTO cards (arena_id,name,image_faces_checked) VALUES (7,'Old',1)");
    TAVO_ASSERT_OK_AND_ASSIGN(
        const std::uint64_t written,
        build("{\"arena_id\":7,\"name\":\"First\"}\n{\"arena_id\":7,\"name\":\"Second\"}\n"));
    // Both lines count as written although one row remains, and the mark that was 1 before the
    // import is back to 0.
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(RawDb(m_path).dump("SELECT name, image_faces_checked FROM cards"), "Second|0\n");
}

TEST_F(CardImportTest, damaged_input_leaves_the_table_exactly_as_before) {
    TAVO_ASSERT_OK(build("{\"arena_id\":1,\"name\":\"Before\"}\n"));
    const std::string before = rows();

    std::string many;
    // 2900 cards with type lines of varying length make a list large enough for rows to be written
    // before the damage at its end is reached.
    for (int i = 100; i < 3000; ++i) {
        many += "{\"arena_id\":" + std::to_string(i) + ",\"name\":\"Card " + std::to_string(i) +
                "\",\"type_line\":\"" + std::string(static_cast<std::size_t>(i % 50), 'x') +
                "\"}\n";
    }
    const std::string packed = gzip(many);
    // A gzip trailer is 8 bytes, so cutting 20 also removes the last 12 bytes of compressed data.
    write_file(m_list, packed.substr(0, packed.size() - 20));
    const auto truncated = m_db.build_from_jsonl_gz(m_list);
    ASSERT_FALSE(truncated);
    EXPECT_NE(truncated.error().find("truncated"), std::string::npos) << truncated.error();
    EXPECT_EQ(rows(), before);

    const auto bad_utf8 =
        build("{\"arena_id\":2,\"name\":\"Good\"}\n{\"arena_id\":3,\"name\":\"Bad \xff\"}\n");
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(bad_utf8.error(), "line 2 of " + m_list.string() + " is not valid UTF-8");
    EXPECT_EQ(rows(), before);

    write_file(m_list, "{\"arena_id\":2,\"name\":\"Plain text\"}\n");
    EXPECT_FALSE(m_db.build_from_jsonl_gz(m_list));
    EXPECT_FALSE(m_db.build_from_jsonl_gz(m_dir / "missing.gz"));
    EXPECT_EQ(rows(), before);
    EXPECT_NE(sqlite3_get_autocommit(RawDb(m_path).get()), 0);
}

TEST_F(CardImportTest, overlong_line_is_skipped_like_a_broken_one) {
    // The name alone fills the 8 MiB limit, so the JSON around it pushes the line over.
    const std::string big =
        "{\"arena_id\":5,\"name\":\"" + std::string(8 * 1024 * 1024, 'n') + "\"}";
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t written,
                              build("{\"arena_id\":1,\"name\":\"A\"}\n" + big + "\n"));
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(RawDb(m_path).dump("SELECT arena_id FROM cards"), "1\n");
}

TEST_F(CardImportTest, fails_with_database_locked_while_another_connection_holds_it) {
    TAVO_ASSERT_OK(build("{\"arena_id\":1,\"name\":\"Before\"}\n"));
    const std::string before = rows();
    {
        RawDb other(m_path);
        other.exec("BEGIN EXCLUSIVE");
        write_file(m_list, gzip("{\"arena_id\":2,\"name\":\"New\"}\n"));
        // The other connection keeps its lock until after this call, so the import cannot get
        // through by waiting and reports SQLite's own message.
        TAVO_EXPECT_ERROR_TEXT(m_db.build_from_jsonl_gz(m_list), "database is locked");
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(rows(), before);
    // The same store and the same list file succeed once the lock is gone, so the failed attempt
    // left no transaction open on the connection.
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t written, m_db.build_from_jsonl_gz(m_list));
    EXPECT_EQ(written, 1u);
}

}  // namespace
}  // namespace tavo_cards

namespace tavo_cards {
namespace {

TEST_F(CardImportTest, reads_real_card_api_objects) {
    const std::filesystem::path sample =
        std::filesystem::path(TAVO_SOURCE_DIR) / "testdata/cards/scryfall_arena_sample.jsonl.gz";
    TAVO_ASSERT_OK_AND_ASSIGN(const std::uint64_t written, m_db.build_from_jsonl_gz(sample));
    EXPECT_EQ(written, 3u);

    TAVO_ASSERT_OK_AND_ASSIGN(const auto normal, m_db.get(87379));
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->name, "Abuelo, Ancestral Echo");
    EXPECT_EQ(normal->mana_cost, "{1}{W}{U}");
    EXPECT_EQ(normal->cmc, 3.0f);
    // Colours keep the order of the list, here U before W.
    EXPECT_EQ(normal->colors, (std::vector<std::string>{"U", "W"}));
    EXPECT_EQ(normal->rarity, "rare");
    EXPECT_EQ(normal->set_code, "lci");
    EXPECT_EQ(normal->image,
              k_host + "normal/front/4/0/40eee689-2514-421a-8056-eb7668be66ff.jpg?1699044511");
    EXPECT_TRUE(normal->image_faces.empty());

    // A transform card: its front image is the primary image, so only the back face is listed.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto transform, m_db.get(87231));
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->mana_cost, "");
    EXPECT_EQ(transform->cmc, 5.0f);
    EXPECT_EQ(transform->image_faces,
              (std::vector<std::string>{
                  k_host + "normal/back/6/2/627c392c-4d18-4eb2-a4e8-c668f61f5487.jpg?1699044055"}));

    TAVO_ASSERT_OK_AND_ASSIGN(const auto adventure, m_db.get(87391));
    ASSERT_TRUE(adventure);
    EXPECT_EQ(adventure->mana_cost, "{1}{W} // {G}");
    EXPECT_TRUE(adventure->image_faces.empty());

    // Of the three sample cards only 87231 has an empty cost, so its name is the single entry.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto missing, m_db.names_missing_metadata());
    EXPECT_EQ(missing,
              (std::vector<std::string>{"Aclazotz, Deepest Betrayal // Temple of the Dead"}));
}

}  // namespace
}  // namespace tavo_cards
