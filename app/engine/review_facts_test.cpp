/*
 * Checks how card names become keys, how the facts file is read and rejected, and how a snapshot's
 * metadata fills the gaps the file leaves. Small builders make a snapshot from rated rows and
 * metadata entries, so each test spells out only what it varies. The merge keeps the last
 * snapshot's facts for the whole process, so tests here share that state, and one test drives it
 * through a chain of changes. The last test runs a merge while a child process exits.
 */
#include "app/engine/review_facts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/testing.hpp"
#include "draft/service/service_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;

TEST(ReviewFactKey, KeepsLettersAndNumbersOfAnyScriptLowerCased) {
    // "// Back" has nothing before the separator, so its key is empty just like that of an empty
    // name. The invalid byte in the last case is dropped while the letters around it stay.
    const std::pair<const char*, const char*> cases[] = {
        {"Fire // Ice", "fire"},
        {"\u00C6ther Vial", "\u00e6thervial"},
        {"Lightning Bolt", "lightningbolt"},
        {"// Back", ""},
        {"", ""},
        {"Borrowing 100,000 Arrows", "borrowing100000arrows"},
        {"Little Girl \u00BD", "littlegirl\u00BD"},         // a vulgar fraction is a number (No)
        {"Ach! Hans, Run!", "achhansrun"},
        {"\u0130stanbul", "i\u0307stanbul"},                  // full mapping: two characters
        {"\u65E5\u672C\u8A9E", "\u65E5\u672C\u8A9E"},         // letters without case stay
        {"\u2167 Legion", "\u2177legion"},                    // a letter number lower-cases
        {"Jace, the Mind\u2019s Sculptor", "jacethemindssculptor"},
        {"Bad \xff byte", "badbyte"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(review_fact_key(name), key) << name;
}

TEST(ReviewFacts, ReadsObjectAndArrayFormsWithDefaults) {
    // "x" is an unknown key and is ignored. "shock" stops after four values, so its text and
    // keywords take their defaults, and the repeated "later" also shows that an array may replace
    // an object.
    auto facts = read_review_facts(R"({
        "lightningbolt": {"name": "Lightning Bolt", "schema_version": 2, "mana_cost": "{R}",
                          "mana_value": 1, "oracle_text": "Deal 3.", "keywords": [], "x": [1]},
        "shock": ["Shock", 1, "{R}", 1.5],
        "bare": {"name": "Bare"},
        "later": {"name": "First"},
        "later": ["Second"]
    })");
    ASSERT_TRUE(facts.has_value()) << facts.error();
    // The extra parentheses keep the commas of the braced value from splitting the macro's
    // arguments.
    EXPECT_EQ(facts->at("lightningbolt"),
              (CardReviewFact{"Lightning Bolt", 2, "{R}", 1.0f, "Deal 3.", {}}));
    EXPECT_EQ(facts->at("shock"), (CardReviewFact{"Shock", 1, "{R}", 1.5f, "", {}}));
    EXPECT_EQ(facts->at("bare"), (CardReviewFact{"Bare", 0, "", 0.0f, "", {}}));
    EXPECT_EQ(facts->at("later").name, "Second");
}

TEST(ReviewFacts, OneBrokenFactVoidsTheFile) {
    // Each text breaks one rule: 256 and -1 fall outside an 8-bit unsigned value, an explicit null
    // does not count as a missing key, the seven-value array is one too long, and the empty array
    // lacks the required name.
    const char* broken[] = {
        R"({"a": {"schema_version": 1}})",
        R"({"a": {"name": "A", "schema_version": 256}})",
        R"({"a": {"name": "A", "schema_version": -1}})",
        R"({"a": {"name": "A", "schema_version": 1.5}})",
        R"({"a": {"name": "A", "mana_value": "2"}})",
        R"({"a": {"name": "A", "keywords": ["x", 1]}})",
        R"({"a": {"name": "A", "oracle_text": null}})",
        R"({"a": {"name": "A", "name": "B"}})",
        R"({"a": ["A", 0, "", 0, "", [], 7]})",
        R"({"a": []})",
        R"({"a": "A"})",
        R"(["A"])",
        R"({"a": {"name": "A"}} x)",
    };
    for (const char* text : broken) EXPECT_FALSE(read_review_facts(text).has_value()) << text;
    // A repeat inside a fact matters only for a key the fact uses: "other" twice is accepted,
    // while "name" twice is refused above.
    EXPECT_TRUE(read_review_facts(R"({"a": {"name": "A", "other": 1, "other": 2}})").has_value());
}

// The loader keeps its last result until the file's stamp changes, so each step here creates or
// rewrites the file before loading again. The first call also shows that the empty result of a
// missing file does not outlive the file's arrival.
TEST(ReviewFacts, TheFileIsReadAnewOnEveryCall) {
    tavo_base::testing::TempDir dir;
    EXPECT_TRUE(load_card_review_facts(dir.path()).empty());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next load.
    std::ofstream(dir / "card-review-facts.json") << R"({"a": {"name": "A"}})";
    EXPECT_EQ(load_card_review_facts(dir.path()).size(), 1u);
    std::ofstream(dir / "card-review-facts.json") << R"({"a": {"name": "A"}, "b": ["B"]})";
    EXPECT_EQ(load_card_review_facts(dir.path()).size(), 2u);
    // An ordinary literal is needed because a raw one would not turn the escape into an invalid
    // UTF-8 byte. The outcome must be empty, not the two facts read before.
    std::ofstream(dir / "card-review-facts.json") << "{\"a\": [\"\xff\"]}";
    EXPECT_TRUE(load_card_review_facts(dir.path()).empty());
}

// A snapshot whose rated cards are `rows` (id, name) and whose metadata entries are `cards`.
tavo_draft::catalog::Snapshot snapshot(const std::vector<std::pair<std::uint32_t, std::string>>& rows,
                                       const json& cards) {
    tavo_draft::catalog::Snapshot out;
    for (const auto& [id, name] : rows) {
        tavo_draft::Rating rating;
        rating.mtga_id = id;
        rating.name = name;
        out.ratings[id] = rating;
    }
    // The reader looks for entries under "cards" by decimal card id, so the keys of `cards` must
    // be the ids in `rows` written as text.
    out.metadata_text = json{{"cards", cards}}.dump();
    return out;
}

// The defaults form a valid entry. The parameters are JSON values, not C++ numbers or strings, so
// a test can put the wrong type in one member and leave the rest valid.
json entry(json mana_value = 1, json oracle = "Deal 3.", json keywords = json::array()) {
    return {{"oracle_text", oracle}, {"mana_value", mana_value}, {"mana_cost", "{R}"},
            {"keywords", keywords}};
}

TEST(SnapshotReviewFacts, AddsFactsForRatedCardsTheFileLacks) {
    ReviewFacts file;
    // Deliberately not a normalised key: the merge compares keys, so this fact does not block the
    // snapshot's own under "lightningbolt".
    file["Lightning Bolt"] = CardReviewFact{"Lightning Bolt", 0, "", 0, "file text", {}};
    file["shock"] = CardReviewFact{"Shock", 0, "", 0, "file shock", {}};
    const auto merged = with_snapshot_review_facts(
        snapshot({{1, "Lightning Bolt"}, {2, "Shock"}, {3, "Opt"}, {4, "Unlisted"}},
                 {{"1", entry(1, "Deal 3.", {"Instant"})},
                  {"2", entry()},
                  {"3", entry(-0.0, "Scry 1.")}}),
        file);
    // Two facts from the file plus "lightningbolt" and "opt". Card 4 is rated but has no metadata
    // entry, so it adds none.
    EXPECT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged.at("Lightning Bolt").oracle_text, "file text");  // never found by lookups
    EXPECT_EQ(merged.at("lightningbolt"),
              (CardReviewFact{"Lightning Bolt", 1, "{R}", 1.0f, "Deal 3.", {"Instant"}}));
    EXPECT_EQ(merged.at("shock").oracle_text, "file shock");  // file facts win
    EXPECT_EQ(merged.at("opt").mana_value, 0.0f);
    // -0.0 equals 0.0, so the comparison above cannot tell whether the sign was dropped.
    EXPECT_FALSE(std::signbit(merged.at("opt").mana_value));
    EXPECT_FALSE(merged.contains("unlisted"));
}

TEST(SnapshotReviewFacts, AnEntryMissingOrBreakingAMemberGivesNoFact) {
    // 1e39 is a finite double but exceeds the largest float, about 3.4e38. The two lambdas remove
    // or null a member, and the last case is not an object at all.
    const json bad[] = {
        entry(1, "   "),
        entry(-1),
        entry("1"),
        entry(1e39),
        entry(1, 5),
        entry(1, "Text", {"x", 2}),
        entry(1, "Text", "keyword"),
        [] {
            json e = entry();
            e.erase("keywords");
            return e;
        }(),
        [] {
            json e = entry();
            e["mana_cost"] = nullptr;
            return e;
        }(),
        json::array(),
    };
    for (const json& e : bad) {
        EXPECT_TRUE(with_snapshot_review_facts(snapshot({{1, "Card"}}, {{"1", e}}), {}).empty())
            << e.dump();
    }
    // The largest float itself is accepted, so the upper bound is inclusive.
    EXPECT_EQ(with_snapshot_review_facts(snapshot({{1, "Card"}}, {{"1", entry(3.4028234663852886e38)}}),
                                         {})
                  .size(),
              1u);
}

TEST(SnapshotReviewFacts, UnusableMetadataOrNoSnapshotLeavesTheFacts) {
    ReviewFacts file;
    file["a"] = CardReviewFact{"A", 0, "", 0, "", {}};
    EXPECT_EQ(with_snapshot_review_facts(std::nullopt, file), file);
    auto broken = snapshot({{1, "Card"}}, {{"1", entry()}});
    // Only the text changes while the ratings stay the same, so comparing the metadata text is
    // what makes the kept facts be read again.
    broken.metadata_text = "{";
    EXPECT_EQ(with_snapshot_review_facts(broken, file), file);
    broken.metadata_text = R"({"cards": []})";
    EXPECT_EQ(with_snapshot_review_facts(broken, file), file);
    // Two rows of the same key: one fact, the lower card id's.
    const auto merged = with_snapshot_review_facts(
        snapshot({{9, "Twin"}, {2, "twin"}}, {{"9", entry(9)}, {"2", entry(2)}}), {});
    ASSERT_EQ(merged.size(), 1u);
    // The mana value equals the card id, so 2 shows which entry won even though the rows were
    // given with 9 first.
    EXPECT_EQ(merged.at("twin").mana_value, 2.0f);
}

// The facts of the last snapshot are kept between calls; each change of what they are read from
// (the metadata text, a card's name, a card added, gone or renamed into another's name) gives
// what reading that snapshot afresh gives.
TEST(SnapshotReviewFacts, KeptFactsFollowEveryChangeOfTheSnapshot) {
    // Each entry's mana value equals its id, which shows later which entry a fact came from.
    const json cards = {{"1", entry(1, "Deal 3.")}, {"2", entry(2, "Deal 2.")},
                        {"3", entry(3, "Scry 1.")}};
    const auto base = snapshot({{1, "Lightning Bolt"}, {2, "Shock"}}, cards);
    auto other_text = base;
    other_text.metadata_text = json{{"cards", {{"1", entry(5, "Deal 5.")}}}}.dump();
    auto renamed = base;
    // The text and the number of rows stay the same, so only comparing names row by row can notice
    // this change.
    renamed.ratings[2].name = "Shocker";
    auto added = base;
    added.ratings[3] = renamed.ratings[2];
    added.ratings[3].mtga_id = 3;
    added.ratings[3].name = "Opt";
    auto gone = base;
    gone.ratings.erase(2);
    auto swapped = base;  // the same names, each under the other's id
    swapped.ratings[1].name = "Shock";
    swapped.ratings[2].name = "Lightning Bolt";
    auto moved = base;  // as many cards, one under another id
    moved.ratings.erase(2);
    moved.ratings[3] = base.ratings.at(2);
    moved.ratings[3].mtga_id = 3;
    const auto unrelated = snapshot({{7, "Unrelated"}}, {{"7", entry(7, "Other.")}});

    const std::vector<const tavo_draft::catalog::Snapshot*> order = {
        &base, &other_text, &base, &renamed, &base, &added, &gone, &base, &swapped, &moved, &base};
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Loading an unrelated snapshot first forces the next call to read afresh. The previous
        // snapshot is then loaded so that the final call meets its kept facts; a change that went
        // unnoticed would return those instead of `fresh`.
        static_cast<void>(with_snapshot_review_facts(unrelated, {}));
        const ReviewFacts fresh = with_snapshot_review_facts(*order[i], {});
        static_cast<void>(with_snapshot_review_facts(*order[i - 1], {}));
        EXPECT_EQ(with_snapshot_review_facts(*order[i], {}), fresh) << i;
    }
    // Fixed values back up the loop, which only shows that two results agree: "shock" takes its
    // fact from entry 1, 2 or 3 according to the id it is rated under.
    EXPECT_EQ(with_snapshot_review_facts(swapped, {}).at("shock").mana_value, 1.0f);
    EXPECT_EQ(with_snapshot_review_facts(base, {}).at("shock").mana_value, 2.0f);
    EXPECT_EQ(with_snapshot_review_facts(moved, {}).at("shock").mana_value, 3.0f);
    EXPECT_EQ(with_snapshot_review_facts(other_text, {}).size(), 1u);
}

// The watcher and network threads are detached: one may still merge review facts while the process
// runs its exit handlers, and must not find the facts' cache destroyed under it.
TEST(SnapshotReviewFacts, AThreadStillMergingThemAsTheProcessExitsFindsThemWhole) {
    // This style runs the child by starting the test program again instead of only forking, which
    // suits a test that involves threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {
                // Both snapshots live on the thread's own stack, so the exit handlers do not
                // destroy them. Alternating between them makes each call replace the kept facts,
                // which keeps the cache in use during exit.
                const auto first = snapshot({{1, "Lightning Bolt"}}, {{"1", entry(1, "Deal 3.")}});
                const auto second = snapshot({{2, "Shock"}}, {{"2", entry(1, "Deal 2.")}});
                for (bool flip = false;; flip = !flip) {
                    // An abort ends the child by a signal, which does not match the expected exit
                    // code 0.
                    if (with_snapshot_review_facts(flip ? first : second, {}).size() != 1) std::abort();
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavo_overlay_lib
