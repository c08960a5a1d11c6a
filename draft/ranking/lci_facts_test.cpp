/*
 * Checks the built-in facts document, the functions over it and the rules of its reader. The first
 * test pins exact counts and a few ids, so a changed document means counting again. The last test
 * goes round the Fact reader: it parses the same document directly, splits the joined faces and
 * rebuilds the entries as card facts records, which then pass through the strict reader and
 * validator of the facts namespace.
 */
#include "draft/ranking/lci_facts.hpp"

#include <gtest/gtest.h>

#include "draft/ranking/facts.hpp"
#include "draft/ranking/lci_facts_data.hpp"

namespace tavo_draft::lci {
namespace {

TEST(LciFacts, TableMatchesTheSet) {
    const FactMap& facts = FACTS();
    EXPECT_EQ(facts.size(), 286u);
    // The same address twice shows that the second call returns the existing table and does not
    // parse again.
    EXPECT_EQ(&facts, &FACTS());
    std::size_t artifact_sources = 0;
    std::size_t caves = 0;
    for (const auto& [id, fact] : facts) {
        // The bounds span 365 ids for 286 records, so gaps in the numbering are expected.
        EXPECT_GE(id, 87131u);
        EXPECT_LE(id, 87495u);
        // The bool adds 0 or 1.
        artifact_sources += fact.artifact_source();
        const std::string type = front_text(fact.type_line);
        // Both words must be on the front type line, the same test as the Cave count in the
        // mechanics scoring.
        caves += type.find("land") != std::string::npos && type.find("cave") != std::string::npos;
    }
    EXPECT_EQ(artifact_sources, 90u);
    EXPECT_EQ(caves, 13u);

    const auto attrs = card_attrs();
    EXPECT_EQ(attrs.size(), 286u);
    EXPECT_EQ(
        std::count_if(attrs.begin(), attrs.end(), [](const auto& e) { return e.second.creature; }),
        150);
    // Two separate builds must agree; equality of unordered maps does not depend on iteration
    // order.
    EXPECT_EQ(attrs, card_attrs());
    EXPECT_EQ(attrs.at(87434), (strategy::CardAttr{0.0, false}));  // a Cave land
    EXPECT_FALSE(attrs.at(87161).creature);                        // artifact front, creature back
    EXPECT_TRUE(facts.at(87161).artifact_source());
    EXPECT_TRUE(attrs.at(87133).creature);  // "Artifact Creature"
    EXPECT_TRUE(facts.at(87133).artifact_source());
    // This id lies just below the lowest one allowed above, so a lookup has to find nothing in
    // either map.
    EXPECT_FALSE(facts.contains(87130));
    EXPECT_FALSE(attrs.contains(87130));
}

TEST(LciFacts, FrontTextIsTheLowerCasedFirstFace) {
    EXPECT_EQ(front_text("Artifact // Artifact"), "artifact");
    EXPECT_EQ(front_text("Legendary Creature — God"), "legendary creature — god");
    // Lowering ASCII letters alone would leave É and Æ as they are, so this row needs the Unicode
    // mapping.
    EXPECT_EQ(front_text("ÉCLAIR ÆON // X"), "éclair æon");
    EXPECT_EQ(front_text("A//B"), "a//b");
}

TEST(LciFacts, DocumentReaderRules) {
    // The extra set and image fields must be ignored, and the missing mana_value must become 0.
    const auto ok = read_facts_document(
        R"({"set":"LCI","cards":{"5":{"type_line":"Land","oracle_text":"","image":"x"}}})");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->at(5).mana_value, 0.0);
    // One fault per row: no oracle_text, an id that is not a number, a mana value given as text,
    // no cards, and text after the end of the document.
    for (const char* bad :
         {R"({"cards":{"5":{"type_line":"Land"}}})",
          R"({"cards":{"x":{"type_line":"Land","oracle_text":""}}})",
          R"({"cards":{"5":{"type_line":"Land","oracle_text":"","mana_value":"2"}}})",
          R"({"set":"LCI"})", R"({"cards":{}} x)"}) {
        EXPECT_FALSE(read_facts_document(bad).has_value()) << bad;
    }
}

// Every built-in record, taken as the card facts record it describes, passes validation.
TEST(LciFacts, EveryBuiltInRecordPassesCardFactsValidation) {
    const auto document = nlohmann::json::parse(facts_document());
    std::size_t checked = 0;
    for (const auto& [key, card] : document["cards"].items()) {
        nlohmann::json faces = nlohmann::json::array();
        // Cuts at the four-character separator: "A // B" finds it at 1, takes "A", moves start to
        // 5 and leaves "B" for the final push. Text without a separator, even empty text, gives
        // one part.
        const auto split = [](const std::string& text) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (std::size_t at; (at = text.find(" // ", start)) != std::string::npos;
                 start = at + 4) {
                parts.push_back(text.substr(start, at - start));
            }
            parts.push_back(text.substr(start));
            return parts;
        };
        const auto types = split(card["type_line"]);
        const auto texts = split(card["oracle_text"]);
        const auto& names = card["face_names"];
        // face_names decides how many faces there are. A face with no matching type or text part
        // leaves that field out, which the strict reader permits.
        for (std::size_t i = 0; i < names.size(); ++i) {
            nlohmann::json face = {{"name", names[i]}};
            if (i < types.size()) face["type_line"] = types[i];
            if (i < texts.size()) face["oracle_text"] = texts[i];
            // The document holds one mana cost per card, and it goes to the first face.
            if (i == 0) face["mana_cost"] = card["mana_cost"];
            faces.push_back(face);
        }
        // The map key is the card id in text form, so it is converted and becomes the sole element
        // of arena_ids.
        nlohmann::json facts = {{"card_key", card["card_key"]},
                                {"arena_ids", {std::stoul(key)}},
                                {"name", card["name"]},
                                {"set", document["set"]},
                                {"layout", card["layout"]},
                                {"colors", card["colors"]},
                                {"rarity", card["rarity"]},
                                {"faces", faces},
                                {"source_snapshot_id", document["source_snapshot_id"]},
                                {"facts_hash", card["facts_hash"]}};
        // Copied only if present, so that a card without a mana value reaches the reader with the
        // field absent.
        if (card.contains("mana_value")) facts["mana_value"] = card["mana_value"];
        const auto read = facts::read_card_facts(facts.dump());
        // A reading failure ends the test, since there is no record to validate; a failed rule
        // below is logged and the loop goes on.
        ASSERT_TRUE(read.has_value()) << key << ": " << read.error();
        const auto valid = facts::CardFacts::validate(*read);
        EXPECT_TRUE(valid.has_value()) << key << ": " << valid.error();
        ++checked;
    }
    // Guards against a loop that passed because it had nothing to visit.
    EXPECT_EQ(checked, 286u);
}

}  // namespace
}  // namespace tavo_draft::lci
