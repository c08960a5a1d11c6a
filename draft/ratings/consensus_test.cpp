/*
 * These tests pin down how source opinions are made comparable and merged. The first three cover
 * the text helpers: card names become matching keys, letter grades become numbers, and a score is
 * read after a label in free text. The rest build small row lists with the row helper and check
 * which sources survive, in what order, and with which notes.
 */
#include "draft/ratings/consensus.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavo_draft {
namespace {

// The key ends at the first "//", so "A//B//C" gives "a". The two UTF-8 bytes of "é" are dropped,
// not folded to "e", and a name of punctuation alone gives an empty key.
TEST(NormalizeCardName, KeepsFrontFaceLettersAndDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"Fire // Ice", "fire"}, {"Jace, the Mind-Sculptor", "jacethemindsculptor"},
        {"?!, -- ...", ""},      {"Séance 2", "sance2"},
        {"A//B//C", "a"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(normalize_card_name(name), key) << name;
}

TEST(GradeScore, ReadsTheLadderOnly) {
    // Only exact rungs of the ladder count: "F" has no plus or minus form, and there is no "E".
    const std::pair<const char*, std::optional<double>> cases[] = {
        {" b+ ", 4.1},        {"b", 3.8},           {"A+", 5.0},           {"d-", 1.8},
        {"F", 1.0},           {"c", 3.0},           {"E", std::nullopt},   {"", std::nullopt},
        {"F+", std::nullopt}, {"F-", std::nullopt}, {"A++", std::nullopt}, {"good", std::nullopt},
    };
    for (const auto& [grade, score] : cases) EXPECT_EQ(grade_score(grade), score) << grade;
}

TEST(RatingAfterLabel, ReadsAScoreFromZeroToFive) {
    // The number must stand alone after the label: "4.5 / 5" reads as 4.5, but "1-2" is refused
    // whole and not cut down to 1.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"AI Rating: 4.5 / 5", 4.5},      {"AI Rating:\t 0", 0.0},
        {"x AI Rating: 5.0", 5.0},        {"AI Rating: 7", std::nullopt},
        {"Rating 3", std::nullopt},       {"AI Rating: -", std::nullopt},
        {"AI Rating: 1-2", std::nullopt}, {"AI Rating: ..", std::nullopt},
        {"AI Rating: -1", std::nullopt},  {"AI Rating: ", std::nullopt},
    };
    for (const auto& [text, score] : cases) {
        EXPECT_EQ(rating_after_label(text, "AI Rating:"), score) << text;
    }
    // A number too small for a double is zero, not unreadable.
    EXPECT_EQ(rating_after_label("AI Rating: 0." + std::string(400, '0') + "1", "AI Rating:"), 0.0);
}

SupplementalRating row(std::optional<double> score, std::optional<std::string> grade = {},
                       std::optional<std::string> note = {}, std::string name = "Card") {
    return SupplementalRating{std::move(name), score, std::move(grade), std::move(note)};
}

TEST(Consensus, GroupsSourcesByNormalizedLabel) {
    // Labels differing only in case and spacing are one source, shown as "Site A".
    const auto [scores, notes] =
        consensus_for_card({{"site   a", row(3.5)}, {"Site A", row(3.5, {}, "solid")}});
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0], (SourceScore{"Site A", 3.5}));
    EXPECT_EQ(notes, std::vector<std::string>{"Site A: solid"});
}

// Beta says both 3.0 and 4.0, so neither score nor note survives.
TEST(Consensus, DropsSelfContradictingSourcesWithTheirNotes) {
    const auto [scores, notes] = consensus_for_card(
        {{"Beta", row(3.0, {}, "first")}, {"Beta", row(4.0, {}, "second")}, {"Alpha", row(2.0)}});
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].source, "Alpha");
    EXPECT_TRUE(notes.empty());
}

TEST(Consensus, EffectiveScoresAndNotes) {
    const double nan = std::nan("");
    const auto [scores, notes] = consensus_for_card({
        {"Gamma", row(7.0, "B")},       // out of range: the grade counts
        {"Delta", row(7.0)},            // ignored
        {"Eps", row(nan)},              // ignored
        {"Zeta", row(-0.0, {}, "  ")},  // -0 counts as 0; a blank note is dropped
        {"Beta", row(2.5, {}, "b note")},
        {"Beta", row(2.5, {}, "b note")},  // exact repeat: no disagreement, one line
        {"Beta", row(2.5, {}, "a note", "Other printing")},
    });
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(scores[0], (SourceScore{"Beta", 2.5}));
    EXPECT_EQ(scores[1], (SourceScore{"Gamma", 3.8}));
    EXPECT_EQ(scores[2].source, "Zeta");
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(scores[2].score));
    EXPECT_EQ(notes, (std::vector<std::string>{"Beta: a note", "Beta: b note"}));
}

}  // namespace
}  // namespace tavo_draft
