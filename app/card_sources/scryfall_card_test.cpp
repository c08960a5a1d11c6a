/*
 * Tests the card readers through the two public parse functions, first with short inline texts and
 * then with a stored answer from the test data. Between them they fix which keys may be absent or
 * null, what makes a text unreadable, and the exact wording of two errors.
 */
#include "app/card_sources/scryfall_card.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

// The text starts and ends with a space, which must be accepted. The null "colors" sits in a face,
// where that key is not listed, so it is ignored; in the card itself it would be an error.
TEST(ScryfallCard, ListedKeysAreReadAndOthersIgnored) {
    TAVO_ASSERT_OK_AND_ASSIGN(
        const ScryfallCard card,
        parse_scryfall_card(R"( {"name":"A // B","cmc":3,"colors":["U","W"],"set":"abc",
            "extra":{"nested":[null,1]},"image_uris":null,"prices":null,
            "card_faces":[{"mana_cost":"{1}{U}","name":"A","colors":null},
                          {"image_uris":{"normal":"n"}}]} )"));
    EXPECT_EQ(card.name, "A // B");
    EXPECT_EQ(card.cmc, 3.0f);
    EXPECT_EQ(card.colors, (std::vector<std::string>{"U", "W"}));
    EXPECT_EQ(card.layout, "");
    EXPECT_EQ(card.mana_cost, "");
    EXPECT_FALSE(card.image_uris.has_value());
    ASSERT_EQ(card.card_faces.size(), 2u);
    EXPECT_EQ(card.card_faces[0].mana_cost, "{1}{U}");
    EXPECT_FALSE(card.card_faces[0].image_uris.has_value());
    EXPECT_EQ(card.card_faces[1].image_uris->at("normal"), "n");

    // A whole number and a fraction both read into the float. 3.5 has an exact binary form, so
    // comparing with equality is sound.
    TAVO_ASSERT_OK_AND_ASSIGN(const ScryfallCard fractional,
                              parse_scryfall_card(R"({"name":"A","cmc":3.5})"));
    EXPECT_EQ(fractional.cmc, 3.5f);
}

// Each text breaks one rule, among them a repeated key, an array in place of the object, and text
// left over after the closing brace.
TEST(ScryfallCard, AWrongTypeOrMissingNameMakesTheAnswerUnreadable) {
    const char* const unreadable[] = {
        R"({"cmc":1})",
        R"({"name":null})",
        R"({"name":"A","cmc":"3"})",
        R"({"name":"A","colors":null})",
        R"({"name":"A","set":7})",
        R"({"name":"A","image_uris":{"normal":1}})",
        R"({"name":"A","card_faces":[{"mana_cost":null}]})",
        R"({"name":"A","name":"B"})",
        R"(["A"])",
        R"({"name":"A"} x)",
    };
    for (const char* text : unreadable) {
        EXPECT_FALSE(parse_scryfall_card(text).has_value()) << text;
    }
    TAVO_EXPECT_ERROR_TEXT(parse_scryfall_card(R"({"cmc":1})"),
                           "missing field `name` at line 1 column 9");
    TAVO_EXPECT_ERROR_TEXT(
        parse_scryfall_card("[]"),
        "invalid type: sequence, expected struct ScryfallCard at line 1 column 2");
}

TEST(ScryfallCollection, OneUnreadableCardSpoilsTheWholeAnswer) {
    // Without a "data" key the answer is still readable and simply holds no cards.
    TAVO_ASSERT_OK_AND_ASSIGN(const ScryfallCollectionResponse empty,
                              parse_scryfall_collection(R"({"object":"list"})"));
    EXPECT_TRUE(empty.data.empty());
    EXPECT_FALSE(
        parse_scryfall_collection(R"({"data":[{"name":"A"},{"name":"B","cmc":"1"}]})").has_value());
    EXPECT_FALSE(parse_scryfall_collection("").has_value());
}

TEST(ScryfallCollection, ReadsARealAnswer) {
    TAVO_ASSERT_OK_AND_ASSIGN(const ScryfallCollectionResponse answer,
                              parse_scryfall_collection(tavo_base::testing::read_source_file(
                                  "testdata/cards/scryfall_collection_lci.json")));
    // Stops the test here on a wrong size, since the lines below index up to element 3.
    ASSERT_EQ(answer.data.size(), 4u);
    const ScryfallCard& transform = answer.data[1];
    EXPECT_EQ(transform.name, "Aclazotz, Deepest Betrayal // Temple of the Dead");
    EXPECT_EQ(transform.layout, "transform");
    // This card has no cost, colors or images of its own; they must be looked for in its faces.
    EXPECT_EQ(transform.mana_cost, "");
    EXPECT_TRUE(transform.colors.empty());
    EXPECT_FALSE(transform.image_uris.has_value());
    ASSERT_EQ(transform.card_faces.size(), 2u);
    EXPECT_EQ(transform.card_faces[0].mana_cost, "{3}{B}{B}");
    EXPECT_TRUE(transform.card_faces[1].image_uris->contains("normal"));
    EXPECT_EQ(answer.data[3].mana_cost, "{1}{W} // {G}");
    EXPECT_EQ(answer.data[2].type_line, "Land \u2014 Cave");
}

}  // namespace
}  // namespace tavo_overlay_lib
