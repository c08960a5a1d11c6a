/*
 * Tests the readers and the validator by taking one good record and spoiling it. valid_card builds
 * a fresh JSON object for each call, a test edits its own copy, and read_value dumps it to text so
 * that the parser takes part as well. Reader errors are matched by a fragment, validation errors
 * by the whole message. The table in the last test demands that its records read well first, which
 * proves that those rules sit in validate and not in the reader.
 */
#include "draft/ranking/facts.hpp"

#include <gtest/gtest.h>

namespace tavo_draft::facts {
namespace {

// Has the form of a lowercase SHA-256 digest but is not computed from the record, which is enough
// because validate checks form alone.
const std::string k_hash(64, 'a');

nlohmann::json valid_card() {
    // nlohmann turns a brace list into an object when its elements are all pairs led by a string,
    // and otherwise into an array. So {87237} is an array of one, and faces needs its extra braces
    // to become an array holding one object.
    return {{"card_key", "2b4c7f8e-0000-4000-8000-000000000001"},
            {"arena_ids", {87237}},
            {"name", "Card"},
            {"set", "LCI"},
            {"layout", "normal"},
            {"colors", {"W"}},
            {"rarity", "common"},
            {"mana_value", 2.0},
            {"faces", {{{"name", "Card"}, {"type_line", "Creature — Bat"}}}},
            {"source_snapshot_id", "snap-1"},
            {"facts_hash", k_hash}};
}

Result<CardFacts> read_value(const nlohmann::json& value) {
    return read_card_facts(value.dump());
}

TEST(CardFacts, ReadsAndValidates) {
    const auto card = read_value(valid_card());
    ASSERT_TRUE(card.has_value()) << card.error();
    EXPECT_EQ(card->arena_ids, std::vector<std::uint32_t>{87237});
    EXPECT_EQ(card->faces.at(0).type_line, "Creature — Bat");
    // The face in valid_card has no keywords field, so this covers the empty default.
    EXPECT_TRUE(card->faces.at(0).keywords.empty());
    EXPECT_TRUE(CardFacts::validate(*card).has_value());

    // The three fields erased here are the ones a card record may leave out; the other eight are
    // required.
    nlohmann::json bare = valid_card();
    bare.erase("arena_ids");
    bare.erase("colors");
    bare.erase("mana_value");
    const auto minimal = read_value(bare);
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    EXPECT_TRUE(minimal->arena_ids.empty() && minimal->colors.empty() && !minimal->mana_value);
    EXPECT_TRUE(CardFacts::validate(*minimal).has_value());
}

TEST(CardFacts, ReaderRefusals) {
    nlohmann::json extra = valid_card();
    extra["notes"] = "x";
    const auto unknown = read_value(extra);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(
        unknown.error().find("unknown field `notes`, expected one of `card_key`, `arena_ids`, "
                             "`name`, `set`, `layout`, `colors`, `rarity`, `mana_value`, "
                             "`faces`, `source_snapshot_id`, `facts_hash`"),
        std::string::npos)
        << unknown.error();
    // A missing faces field is a reader error, whereas an empty faces array reads well and is left
    // to validate.
    nlohmann::json no_faces = valid_card();
    no_faces.erase("faces");
    EXPECT_NE(read_value(no_faces).error().find("missing field `faces`"), std::string::npos);
    nlohmann::json numeric_power = valid_card();
    // Power is text in the record, so a JSON number must be refused and not converted.
    numeric_power["faces"][0]["power"] = 3;
    EXPECT_FALSE(read_value(numeric_power).has_value());
    EXPECT_NE(read_card_facts("[]").error().find("expected struct CardFacts"), std::string::npos);
    const auto face = read_card_face_facts(R"({"name":"F"})");
    ASSERT_TRUE(face.has_value()) << face.error();
    EXPECT_FALSE(face->mana_cost || face->type_line || face->oracle_text || face->power ||
                 face->toughness || face->loyalty);
    // The first element is good and the second has the unknown field, which shows that one bad
    // element sinks the list.
    const auto list = read_card_facts_list("[" + valid_card().dump() + "," + extra.dump() + "]");
    EXPECT_FALSE(list.has_value());
}

TEST(CardFacts, ValidateReportsTheFirstFailedRule) {
    struct Case {
        // A plain function pointer suffices because the lambdas in the table capture nothing.
        void (*mutate)(nlohmann::json&);
        const char* message;  // empty: passes
    };
    // The hash rows surround the right length with 63 and 65 characters, and the uppercase row
    // keeps 64 so that the case alone is wrong. U+3000 is the ideographic space, so the blank test
    // has to reach beyond ASCII whitespace.
    const Case cases[] = {
        {[](nlohmann::json& j) { j["rarity"] = "  "; }, "layout and rarity must not be empty"},
        {[](nlohmann::json& j) {
             // Two faults at once: the expected message names card_key because validate looks at
             // it before the hash.
             j["card_key"] = "";
             j["facts_hash"] = "x";
         },
         "card_key must not be empty"},
        {[](nlohmann::json& j) { j["set"] = "\u3000"; }, "name and set must not be empty"},
        {[](nlohmann::json& j) { j["source_snapshot_id"] = " "; },
         "source_snapshot_id must not be empty"},
        {[](nlohmann::json& j) { j["facts_hash"] = std::string(63, 'a') + "A"; },
         "facts_hash must be lowercase SHA-256 hex"},
        {[](nlohmann::json& j) { j["facts_hash"] = std::string(63, 'a'); },
         "facts_hash must be lowercase SHA-256 hex"},
        {[](nlohmann::json& j) { j["facts_hash"] = std::string(65, 'a'); },
         "facts_hash must be lowercase SHA-256 hex"},
        {[](nlohmann::json& j) { j["facts_hash"] = std::string(64, 'a') + " "; },
         "facts_hash must be lowercase SHA-256 hex"},
        {[](nlohmann::json& j) { j["mana_value"] = -0.5; },
         "mana_value must be finite and non-negative"},
        {[](nlohmann::json& j) { j["mana_value"] = -0.0; }, ""},
        {[](nlohmann::json& j) { j["mana_value"] = 0; }, ""},
        {[](nlohmann::json& j) { j["mana_value"] = nullptr; }, ""},
        {[](nlohmann::json& j) {
             j["arena_ids"] = {87237, 87237};
         },
         "arena_ids must contain unique non-zero verified IDs"},
        {[](nlohmann::json& j) { j["arena_ids"] = {0}; },
         "arena_ids must contain unique non-zero verified IDs"},
        {[](nlohmann::json& j) { j["arena_ids"] = nlohmann::json::array(); }, ""},
        {[](nlohmann::json& j) { j["faces"] = nlohmann::json::array(); },
         "faces must contain at least one explicit face"},
        {[](nlohmann::json& j) { j["faces"][0]["name"] = " "; }, "face name must not be empty"},
    };
    for (const auto& c : cases) {
        nlohmann::json j = valid_card();
        c.mutate(j);
        const auto card = read_value(j);
        // A row that the reader refuses stops the test here, so a new row must be well typed and
        // break, at most, a content rule.
        ASSERT_TRUE(card.has_value()) << card.error();
        const auto checked = CardFacts::validate(*card);
        if (*c.message == '\0') {
            EXPECT_TRUE(checked.has_value()) << j.dump();
        } else {
            ASSERT_FALSE(checked.has_value()) << j.dump();
            // The comparison covers the full text, so rewording a message in validate means
            // changing its row here too.
            EXPECT_EQ(checked.error(), c.message);
        }
    }
}

}  // namespace
}  // namespace tavo_draft::facts
