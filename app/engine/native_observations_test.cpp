/*
 * Checks the note parsing, the rate bounds and the rewriting of the observation map. Two small
 * builders make rating rows and evidence records, which the tests feed through
 * `remember_native_observations` and compare with the resulting map. The later tests aim at what
 * carries over between cards: the label reused from one card to the next, and the entries that
 * must survive or vanish when a batch is rewritten.
 */
#include "app/engine/native_observations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace tavo_overlay_lib::native_observations_tests {
namespace {

using tavo_draft::EvidenceMap;
using tavo_draft::Rating;
using tavo_draft::RatingEvidence;
using tavo_draft::RatingsMap;

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// The fixed values come back in the expectations: 140 games, 3.5 average seen and 0.02 drawn
// improvement. Only the id and the rate vary, so a test changes the other fields by hand when it
// needs bad ones.
Rating rated(std::uint32_t id, std::optional<double> gih) {
    Rating rating;
    rating.mtga_id = id;
    rating.name = "Card " + std::to_string(id);
    rating.ever_drawn_win_rate = gih;
    rating.ever_drawn_game_count = 140;
    rating.avg_seen = 3.5;
    rating.drawn_improvement_win_rate = 0.02;
    return rating;
}

RatingEvidence noted(std::string note, bool proxy = false) {
    RatingEvidence evidence;
    evidence.source = std::move(note);
    evidence.proxy = proxy;
    return evidence;
}

// The rows cover a note with a marker, one without, two markers in one note, a format word spoiled
// by a comma, a blank format and an empty label. A format argument that is used comes back with
// its spaces, as in "  PremierDraft ".
TEST(NativeObservations, SourceLabelAndFormat) {
    // note, format argument, expected label, expected format
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"17Lands PremierDraft (GIH); sparse raw observation: 17Lands QuickDraft (140 games; "
         "insufficient sample)",
         "PremierDraft", "17Lands QuickDraft (140 games", "QuickDraft"},
        {"  17Lands LCI TradDraft  ", "Sealed", "17Lands LCI TradDraft", "TradDraft"},
        {"a; sparse raw observation: x; sparse raw observation: Sealed PremierDraft (9 games)",
         "", "Sealed PremierDraft (9 games)", "PremierDraft"},
        {"17Lands QuickDraft, (GIH)", "  PremierDraft ", "17Lands QuickDraft, (GIH)",
         "  PremierDraft "},
        {"17Lands archive", "   ", "17Lands archive", "unknown"},
        {"", "", "", "unknown"},
        {"sparse raw observation:", "QuickDraft", "", "QuickDraft"},
    };
    for (const auto& [note, format, label, label_format] : cases) {
        EXPECT_EQ(observation_source_label(note), label) << note;
        // The format is read from the extracted label, not from the whole note. In the first row
        // this makes it QuickDraft, although PremierDraft stands earlier in the note.
        EXPECT_EQ(observation_format(observation_source_label(note), format), label_format) << note;
    }
}

TEST(NativeObservations, UsableRate) {
    EXPECT_EQ(usable_gih_rate(1.0), 1.0);
    EXPECT_EQ(usable_gih_rate(0.0001), 0.0001);
    // The bounds are tested from both sides: 0.0 is out while 0.0001 is in, and 1.0 is in while
    // 1.0000001 is out. An absent rate prints as -1 when the check fails.
    for (const std::optional<double> bad :
         {std::optional<double>(), std::optional(0.0), std::optional(-0.1), std::optional(k_nan),
          std::optional(1.0000001), std::optional(std::numeric_limits<double>::infinity())}) {
        EXPECT_FALSE(usable_gih_rate(bad)) << bad.value_or(-1);
    }
}

TEST(NativeObservations, RemembersUsableRowsWithEvidence) {
    NativeObservations observations;
    RatingsMap ratings{{1, rated(1, 1.0)}, {2, rated(2, 0.55)}};
    // Card 2 keeps a usable rate but gets unusable side values, which must drop out one by one
    // without costing the card its observation.
    ratings[2].avg_seen = k_nan;
    ratings[2].drawn_improvement_win_rate = std::numeric_limits<double>::infinity();
    ratings[2].ever_drawn_game_count.reset();
    const EvidenceMap evidence{
        {1, noted("x; sparse raw observation: 17Lands QuickDraft (140 games; insufficient)")},
        {2, noted("17Lands LCI", true)}};
    const std::vector<std::uint32_t> ids{1, 2};
    remember_native_observations(observations, "Sealed", ids, ratings, evidence);

    // Stops the test here on a wrong size, before the `at` calls below could throw for a missing
    // card.
    ASSERT_EQ(observations.size(), 2u);
    NativeGihObservation first;
    first.iwd = 0.02;
    first.alsa = 3.5;
    first.gih_source = "17Lands QuickDraft (140 games";
    first.gih_format = "QuickDraft";
    first.gih_sample_size = 140;
    first.gih_wr = 1.0;
    // Compares all fields at once, including `gih_proxy`, which stays false by default in `first`.
    EXPECT_EQ(observations.at(1), first);
    const NativeGihObservation& second = observations.at(2);
    EXPECT_FALSE(second.alsa);
    EXPECT_FALSE(second.iwd);
    EXPECT_FALSE(second.gih_sample_size);
    // The note "17Lands LCI" names no known format, so the argument "Sealed" is used.
    EXPECT_EQ(second.gih_format, "Sealed");
    EXPECT_TRUE(second.gih_proxy);
    // Exact equality holds because the rate is stored unchanged, with no arithmetic on it.
    EXPECT_EQ(second.gih_wr, 0.55);
}

// Cards of one source share its note; each card still takes the label and format of its own
// note, whatever note the card before it had (runs of a note, a note coming back, a row
// without evidence between two).
TEST(NativeObservations, EachCardTakesTheLabelOfItsOwnNote) {
    const std::string quick = "x; sparse raw observation: 17Lands FRA QuickDraft (80 games)";
    const std::string premier = "17Lands FRA PremierDraft snapshot";
    const std::string plain = "17Lands FRA snapshot";
    // Card 5 is left out on purpose. The order gives a run (1 and 2), a return to an earlier note
    // (4 after 3, and 8 after 7) and a run right after the skipped card (6 and 7).
    const std::vector<std::pair<std::uint32_t, std::string>> notes = {
        {1, quick}, {2, quick}, {3, premier}, {4, quick}, {6, plain}, {7, plain}, {8, premier}};
    RatingsMap ratings;
    EvidenceMap evidence;
    for (const auto& [id, note] : notes) {
        // The rates run from 0.51 to 0.58, so all are usable and each card has its own. Even ids
        // are proxies, which shows that the flag follows the card and not the shared note.
        ratings.emplace(id, rated(id, 0.5 + 0.01 * id));
        evidence.emplace(id, noted(note, id % 2 == 0));
    }
    ratings.emplace(5, rated(5, 0.6));  // no evidence: not remembered
    const std::vector<std::uint32_t> ids{1, 2, 3, 4, 5, 6, 7, 8};
    // The second round has no format to fall back on, so the plain note must give "unknown" there.
    for (const std::string_view format : {"TradDraft", ""}) {
        NativeObservations observations;
        remember_native_observations(observations, format, ids, ratings, evidence);
        ASSERT_EQ(observations.size(), notes.size()) << format;
        for (const auto& [id, note] : notes) {
            const NativeGihObservation& got = observations.at(id);
            const std::string label = observation_source_label(note);
            EXPECT_EQ(got.gih_source, label) << id;
            EXPECT_EQ(got.gih_format, observation_format(label, format)) << id;
            EXPECT_EQ(got.gih_wr, 0.5 + 0.01 * id) << id;
            EXPECT_EQ(got.gih_proxy, id % 2 == 0) << id;
        }
        // Spelled out as literals because the loop above computes its expected values with the
        // same helpers as the tested code. Card 4 must go back to QuickDraft after the
        // PremierDraft note of card 3.
        EXPECT_EQ(observations.at(4).gih_format, "QuickDraft");
        EXPECT_EQ(observations.at(8).gih_format, "PremierDraft");
        EXPECT_EQ(observations.at(7).gih_format, format.empty() ? "unknown" : format);
    }
}

// Each part starts from a fresh map of six cards, so a removal in one part cannot hide a failure
// in the next.
TEST(NativeObservations, UnusableRowsRemoveOnlyTheirCards) {
    NativeGihObservation kept;
    kept.gih_source = "old";
    kept.gih_wr = 0.5;
    const auto seeded = [&] {
        NativeObservations observations;
        for (std::uint32_t id = 1; id <= 6; ++id) observations[id] = kept;
        return observations;
    };

    // Empty ratings: exactly the ids asked about lose their observation.
    NativeObservations observations = seeded();
    const std::vector<std::uint32_t> first_two{1, 2};
    remember_native_observations(observations, "PremierDraft", first_two, {}, {});
    EXPECT_EQ(observations.size(), 4u);
    EXPECT_FALSE(observations.contains(1) || observations.contains(2));

    // No ids: nothing changes, even with empty ratings.
    observations = seeded();
    remember_native_observations(observations, "PremierDraft", {}, {}, {});
    EXPECT_EQ(observations.size(), 6u);

    // Bad rates, a missing row and missing evidence each remove their card.
    observations = seeded();
    // Cards 1 to 4 have evidence but no usable rate: zero, above 1, not a number and absent. Card
    // 5 has a good rate without evidence, and card 6 has evidence without a row.
    const RatingsMap ratings{{1, rated(1, 0.0)}, {2, rated(2, 1.5)}, {3, rated(3, k_nan)},
                             {4, rated(4, std::nullopt)}, {5, rated(5, 0.6)}};
    const EvidenceMap evidence{{1, noted("a")}, {2, noted("a")}, {3, noted("a")}, {4, noted("a")},
                               {6, noted("a")}};
    const std::vector<std::uint32_t> ids{1, 2, 3, 4, 5, 6};
    remember_native_observations(observations, "PremierDraft", ids, ratings, evidence);
    // An empty map proves all six causes at once, since a single surviving card would fail the
    // check.
    EXPECT_TRUE(observations.empty());
}

}  // namespace
}  // namespace tavo_overlay_lib::native_observations_tests
