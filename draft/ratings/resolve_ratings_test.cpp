/*
 * Runs the rating resolution end to end against the built-in archives and a temporary home folder,
 * and checks which source wins for a card, how it is labelled and graded, and when it counts as a
 * proxy. A test first makes its TempHome, then writes downloads or packs below home.support(), and
 * only then resolves, since the result depends on what lies there. Expected values are mostly
 * recomputed from the archive itself with the same statistics functions, so new archive numbers
 * don't break them. The last test takes no folder and checks the ordering of supplemental rows
 * alone.
 */
#include "draft/ratings/resolve_ratings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/testing.hpp"
#include "draft/ratings/rating_archives.hpp"
#include "draft/ratings/rating_grades.hpp"
#include "draft/test_home.hpp"

namespace tavo_draft::sources {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;

// Evidence is compared with this label byte for byte, including the en dash in the month range.
constexpr const char* k_lci_label = "17Lands LCI PremierDraft archive (Nov\u2013Dec 2023)";

// The set must be written exactly as the archive has it, because this lookup neither trims nor
// folds case, unlike the resolution under test. A missing archive throws, which fails the calling
// test at once.
const BundledSource& archive(std::string_view set) {
    for (const BundledSource& b : bundled()) {
        if (b.set == set) return b;
    }
    throw std::runtime_error("no archive " + std::string(set));
}

// A healthy card of the archive with at least `games` drawn games.
const Rating& well_played(std::string_view set, std::uint32_t games) {
    // Takes the first match in the table's own order, so which card comes back may change with the
    // archive. healthy(r) stands before the comparison so that the optional game count is read
    // just for rows it accepts.
    for (const auto& [id, r] : archive(set).ratings) {
        if (healthy(r) && *r.ever_drawn_game_count >= games) return r;
    }
    throw std::runtime_error("no well-played card");
}

// Fills just the four fields the tests rely on and leaves the others at their defaults, so such a
// row compares unequal to an archive row that carries more.
Rating rated(std::uint32_t id, std::string name, double rate, std::uint32_t games) {
    Rating r;
    r.mtga_id = id;
    r.name = std::move(name);
    r.ever_drawn_win_rate = rate;
    r.ever_drawn_game_count = games;
    return r;
}

TEST(ResolveRatings, RequestedSetArchiveFirstOtherFormatAsProxy) {
    TempHome home;
    const Rating& card = well_played("LCI", 1000);
    // The blanks around the set and the lower-case format are deliberate: the expected label is
    // the same as for the clean spelling.
    const auto lci = resolve_ratings(" lci ", "premierdraft", {card.mtga_id}, {});
    const RatingEvidence& evidence = lci.evidence.at(card.mtga_id);
    EXPECT_EQ(evidence.source, k_lci_label);
    EXPECT_FALSE(evidence.proxy);
    EXPECT_TRUE(evidence.observed);
    // Equal sizes also show that no second source added rows, since one archive answered for the
    // only card asked.
    EXPECT_EQ(lci.ratings.size(),
              archive("LCI").ratings.size());  // the whole table of the source used
    // The power is the win rate adjusted with the number of games and the mean of the archive; the
    // grade comes from the percentile of that adjusted value, not of the raw rate, within the same
    // statistics.
    const SourceStats stats = source_stats(archive("LCI").ratings);
    const double x =
        adjusted_win_rate(*card.ever_drawn_win_rate, *card.ever_drawn_game_count, stats.mean);
    EXPECT_DOUBLE_EQ(evidence.power, x);
    EXPECT_EQ(evidence.grade, percentile_grade(percentile(stats, x)));

    // Two things at once: a repeated id gives one evidence entry, and a format other than the
    // archive's still finds the archive but turns it into a proxy.
    const auto quick = resolve_ratings("LCI", "QuickDraft", {card.mtga_id, card.mtga_id}, {});
    EXPECT_EQ(quick.evidence.size(), 1u);
    EXPECT_EQ(quick.evidence.at(card.mtga_id).source, k_lci_label);
    EXPECT_TRUE(quick.evidence.at(card.mtga_id).proxy);

    // With no card to rate no source is used, so the table stays empty although an archive of the
    // set exists.
    const auto none = resolve_ratings("LCI", "", {}, {});
    EXPECT_TRUE(none.ratings.empty());
    EXPECT_TRUE(none.evidence.empty());
}

// Each built-in archive grades its cards against its own table, whichever set is asked.
TEST(ResolveRatings, EveryArchiveGradesAgainstItsOwnTable) {
    TempHome home;
    for (const BundledSource& source : bundled()) {
        const Rating* card = nullptr;
        for (const auto& [id, r] : source.ratings) {
            // The smallest healthy id is chosen so that the card doesn't depend on the iteration
            // order of the table.
            if (healthy(r) && (card == nullptr || r.mtga_id < card->mtga_id)) card = &r;
        }
        // An archive without a healthy row has no grade to compare, so it is passed over.
        if (card == nullptr) continue;
        const SourceStats stats = source_stats(source.ratings);
        const double x =
            adjusted_win_rate(*card->ever_drawn_win_rate, *card->ever_drawn_game_count, stats.mean);
        // Asked once as the archive's own set and once as a set that isn't its own; power and
        // grade must come out the same, because the statistics belong to the source and not to the
        // request.
        for (const std::string& asked : {source.set, std::string("ZZZ")}) {
            const auto out = resolve_rating_rows(asked, source.format, {card->mtga_id}, {});
            const RatingEvidence& evidence = out.evidence.at(card->mtga_id);
            if (evidence.source != bundled_label(source)) continue;  // an earlier archive has it
            EXPECT_DOUBLE_EQ(evidence.power, x) << source.set << " asked " << asked;
            EXPECT_EQ(evidence.grade, percentile_grade(percentile(stats, x)))
                << source.set << " asked " << asked;
        }
    }
}

TEST(ResolveRatings, HealthyArchiveBeatsSparseCurrent) {
    TempHome home;
    const Rating& card = well_played("LCI", 5000);
    // Chosen to lie outside the card ids of the archives; it fits an unsigned 32-bit id but would
    // overflow a signed one.
    const std::uint32_t unknown = 4'000'000'000u;
    // Both cards have the same 80 games at 0.70. One has an archive row to fall back on and the
    // other has none, so the two outcomes differ by that alone.
    RatingsMap current{{card.mtga_id, rated(card.mtga_id, card.name, 0.70, 80)},
                       {unknown, rated(unknown, "Nobody Rates This", 0.70, 80)}};
    const auto out = resolve_ratings("LCI", "PremierDraft", {card.mtga_id, unknown, 7}, current);
    // The whole row is the archive's, so the 0.70 of the current table is replaced and not
    // averaged in.
    EXPECT_EQ(out.ratings.at(card.mtga_id), card);
    EXPECT_EQ(out.evidence.at(card.mtga_id).source, k_lci_label);
    // The sparse row is still handed back as a raw observation, but its evidence says unrated and
    // its grade is a question mark.
    EXPECT_EQ(out.ratings.at(unknown).ever_drawn_game_count, 80u);
    EXPECT_EQ(
        out.evidence.at(unknown).source,
        "unrated: no verified external Power; sparse raw observation: 17Lands LCI PremierDraft "
        "snapshot (80 games; insufficient sample)");
    EXPECT_EQ(out.evidence.at(unknown).grade, "?");
    // Id 7 is in no table at all: it gets the provisional evidence and no row, so callers must not
    // expect a rating for each evidence entry.
    EXPECT_EQ(out.evidence.at(7), provisional_rating_evidence());
    EXPECT_FALSE(out.ratings.contains(7));
}

TEST(ResolveRatings, AlternatePrintingOfACachedDownload) {
    TempHome home;
    fs::create_directories(home.support());
    // The rows are listed 11, 13, 12 on purpose. Ids 12 and 13 tie at 900 games, and 12 wins
    // although it comes last and has the lower rate, so neither file order nor win rate can be
    // what decides.
    TAVO_ASSERT_OK(tavo_base::write_atomic(
        home.support() / "ratings_zzz_PremierDraft.json",
        R"([{"mtga_id":11,"name":"Alpha Beast","ever_drawn_win_rate":0.58,"ever_drawn_game_count":500},)"
        R"({"mtga_id":13,"name":"Alpha Beast","ever_drawn_win_rate":0.61,"ever_drawn_game_count":900},)"
        R"({"mtga_id":12,"name":"alpha-beast","ever_drawn_win_rate":0.52,"ever_drawn_game_count":900}])"));
    // The current table supplies the name of 999 with just 50 games. Its front face has to match
    // both "Alpha Beast" and "alpha-beast", so case, punctuation and the second face must not
    // count.
    RatingsMap current{{999, rated(999, "Alpha Beast // Omega", 0.5, 50)}};
    const auto out = resolve_ratings("ZZZ", "PremierDraft", {999, 998}, current);
    // The row is stored under the requested id but keeps its own mtga_id, so key and field differ
    // for an alternate printing.
    EXPECT_EQ(out.ratings.at(999).mtga_id, 12u);  // most drawn games, then the smaller id
    const RatingEvidence& evidence = out.evidence.at(999);
    EXPECT_EQ(evidence.source,
              "17Lands ZZZ PremierDraft snapshot (cached) (same card, alternate printing)");
    // Set and format are the ones asked for; the other printing alone makes this a proxy.
    EXPECT_TRUE(evidence.proxy);
    EXPECT_TRUE(out.ratings.contains(11));  // the whole table of the source used
    // 998 has no row anywhere and thus no name by which another printing could be found.
    EXPECT_FALSE(out.ratings.contains(998));
}

TEST(ResolveRatings, RowsOfTheAskedCardsAloneAreThoseOfTheWholeResolution) {
    TempHome home;
    fs::create_directories(home.support());
    TAVO_ASSERT_OK(tavo_base::write_atomic(
        home.support() / "ratings_zzz_PremierDraft.json",
        R"([{"mtga_id":11,"name":"Alpha Beast","ever_drawn_win_rate":0.58,"ever_drawn_game_count":500},)"
        R"({"mtga_id":12,"name":"alpha-beast","ever_drawn_win_rate":0.52,"ever_drawn_game_count":900}])"));
    const Rating& card = well_played("LCI", 5000);
    // This may be the same card as the one above, if the first card with 1000 games also has 5000;
    // the second case then merely asks for one id twice.
    const Rating& other = well_played("LCI", 1000);
    const std::uint32_t unknown = 4'000'000'000u;
    const RatingsMap current{{card.mtga_id, rated(card.mtga_id, card.name, 0.70, 80)},
                             {unknown, rated(unknown, "Nobody Rates This", 0.70, 80)},
                             {999, rated(999, "Alpha Beast // Omega", 0.5, 50)}};
    struct Case {
        std::string set;
        std::string format;
        std::vector<std::uint32_t> ids;
    };
    // In order: a sparse row, an unrated card, an unknown id and a repeat; another format; another
    // printing; an empty set; no cards at all.
    const Case cases[] = {
        {.set = "LCI", .format = "PremierDraft", .ids = {card.mtga_id, unknown, 7, card.mtga_id}},
        {.set = "LCI", .format = "QuickDraft", .ids = {other.mtga_id, card.mtga_id}},
        {.set = "ZZZ", .format = "PremierDraft", .ids = {999, 998, 11}},  // alternate printing
        {.set = "", .format = "PremierDraft", .ids = {card.mtga_id, 12}},
        {.set = "LCI", .format = "PremierDraft", .ids = {}},
    };
    for (const Case& c : cases) {
        const ResolvedRatings whole = resolve_ratings(c.set, c.format, c.ids, current);
        const ResolvedRatings rows = resolve_rating_rows(c.set, c.format, c.ids, current);
        RatingsMap asked;
        // Cuts the full table down to the asked ids. Ids without a row are left out, and a
        // repeated id just assigns the same row again.
        for (const std::uint32_t id : c.ids) {
            if (const auto found = whole.ratings.find(id); found != whole.ratings.end()) {
                asked.insert_or_assign(id, found->second);
            }
        }
        EXPECT_EQ(rows.ratings, asked) << c.set << " " << c.format;
        // Evidence needs no such cut, since the full resolution already keeps it for the requested
        // ids alone.
        EXPECT_EQ(rows.evidence, whole.evidence) << c.set << " " << c.format;
        EXPECT_TRUE(rows.supplemental.empty());
    }
    // The alternate printing's row is the one the player sees rated.
    EXPECT_EQ(resolve_rating_rows("ZZZ", "PremierDraft", {999}, current).ratings.at(999).mtga_id,
              12u);
}

// A verified community-sheet pack of one set; the default decision admits it without notes.
std::string sheet_pack(const std::string& set,
                       const std::vector<std::pair<std::string, std::string>>& rows) {
    // The digest below is taken over exactly this text, which is also stored as the payload, and
    // the rating rows repeat its content; a change to one has to reach all three. Names are
    // written without quoting, so they must not contain a comma.
    std::string sheet = "name,cs\n";
    nlohmann::ordered_json ratings = nlohmann::ordered_json::array();
    for (const auto& [name, grade] : rows) {
        sheet += name + "," + grade + "\n";
        ratings.push_back({{"name", name}, {"grade", grade}});
    }
    return nlohmann::ordered_json{{"source", "community-sheet"},
                                  {"set", set},
                                  {"ratings", ratings},
                                  {"snapshot", "s"},
                                  {"content_sha256", tavo_base::sha256_hex(sheet)},
                                  {"provider_payload", sheet}}
        .dump();
}

TEST(ResolveRatings, SupplementalOfEverySetUsedMergedWithoutRepeats) {
    TempHome home;
    const fs::path dir = home.support() / "draft-ratings";
    fs::create_directories(dir);
    TAVO_ASSERT_OK(tavo_base::write_atomic(
        dir / "lci.json", sheet_pack("LCI", {{"Shared Card", "B"}, {"Other Card", "C"}})));
    TAVO_ASSERT_OK(tavo_base::write_atomic(
        dir / "woe.json", sheet_pack("WOE", {{"Shared Card", "B"}, {"Other Card", "B"}})));
    TAVO_ASSERT_OK(
        tavo_base::write_atomic(dir / "fdn.json", sheet_pack("FDN", {{"Unused Set", "A"}})));
    // One card from each of two archives makes both sets count as used, which is what brings in
    // both packs.
    const std::uint32_t lci_card = well_played("LCI", 1000).mtga_id;
    const std::uint32_t woe_card = well_played("WOE", 1000).mtga_id;
    const auto out = resolve_ratings("LCI", "PremierDraft", {lci_card, woe_card}, {});
    EXPECT_TRUE(out.evidence.at(lci_card).proxy);  // two sets used
    // Both packs give this card a B, and the equal rows fold into one. The other card has a C in
    // one pack and a B in the other, so both rows stay.
    EXPECT_EQ(out.supplemental.at("sharedcard").size(), 1u);
    const SupplementalRows& other = out.supplemental.at("othercard");
    ASSERT_EQ(other.size(), 2u);
    // The C comes from the pack of the asked set and still stands second, so the order follows the
    // rows' content and not which set was asked for.
    EXPECT_EQ(other[0].second.grade, "B");
    EXPECT_EQ(other[1].second.grade, "C");
    EXPECT_FALSE(out.supplemental.contains("unusedset"));
    // The asked set's pack is read even when no card is requested.
    EXPECT_TRUE(resolve_ratings("LCI", "PremierDraft", {}, {}).supplemental.contains("othercard"));
    // A blank format means Premier Draft for the sources, but the packs are asked for it as given.
    const auto blank = resolve_ratings("LCI", "  ", {lci_card}, {});
    EXPECT_FALSE(blank.evidence.at(lci_card).proxy);
    EXPECT_TRUE(blank.supplemental.empty());
}

// A file is written anew with the same size and modification time, as a copy keeping its
// times would be: only its identity on disk has changed.
void rewrite_keeping_size_and_time(const fs::path& file, const std::string& text) {
    const fs::file_time_type written = fs::last_write_time(file) - std::chrono::hours(1);
    fs::last_write_time(file, written);
    const std::uintmax_t size = fs::file_size(file);
    TAVO_ASSERT_OK(tavo_base::write_atomic(file, text));
    // The size check guards the premise: a replacement of another length would be noticed by size
    // alone. The callers swap B for C and 0.58 for 0.51, and the digest inside the pack has a
    // fixed length.
    ASSERT_EQ(fs::file_size(file), size);
    fs::last_write_time(file, written);
}

TEST(ResolveRatings, ReplacedFilesAreReadAgain) {
    TempHome home;
    const fs::path packs = home.support() / "draft-ratings";
    fs::create_directories(packs);
    const fs::path sheet = packs / "lci.json";
    TAVO_ASSERT_OK(tavo_base::write_atomic(sheet, sheet_pack("LCI", {{"Other Card", "B"}})));
    const fs::path download = home.support() / "ratings_ZZZ_PremierDraft.json";
    // The rate is passed as text so that it lands in the file digit for digit and both versions
    // have the same length. The second card stays fixed, so a change in power stems from the first
    // card's rate.
    const auto table = [](const char* rate) {
        return std::string(R"([{"mtga_id":11,"name":"Alpha Beast","ever_drawn_win_rate":)") +
               rate +
               R"(,"ever_drawn_game_count":900},)"
               R"({"mtga_id":12,"name":"Beta Drake","ever_drawn_win_rate":0.55,)"
               R"("ever_drawn_game_count":900}])";
    };
    TAVO_ASSERT_OK(tavo_base::write_atomic(download, table("0.58")));
    // Written an hour ago: what was read from them may be kept.
    for (const fs::path& file : {sheet, download}) {
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    }
    const auto power = [](const ResolvedRatings& out) { return out.evidence.at(11).power; };
    const auto grade = [](const ResolvedRatings& out) {
        return out.supplemental.at("othercard").at(0).second.grade.value_or("");
    };

    const ResolvedRatings before = resolve_ratings("ZZZ", "PremierDraft", {11}, {});
    EXPECT_EQ(grade(resolve_ratings("LCI", "PremierDraft", {}, {})), "B");
    EXPECT_EQ(before.ratings.at(11).ever_drawn_win_rate, 0.58);
    // A repeated call on unchanged files must give the same power, whether it reads them again or
    // reuses what it has.
    EXPECT_EQ(power(resolve_ratings("ZZZ", "PremierDraft", {11}, {})), power(before));

    rewrite_keeping_size_and_time(sheet, sheet_pack("LCI", {{"Other Card", "C"}}));
    rewrite_keeping_size_and_time(download, table("0.51"));
    EXPECT_EQ(grade(resolve_ratings("LCI", "PremierDraft", {}, {})), "C");
    const ResolvedRatings after = resolve_ratings("ZZZ", "PremierDraft", {11}, {});
    EXPECT_EQ(after.ratings.at(11).ever_drawn_win_rate, 0.51);
    // The rate fell from 0.58 to 0.51, so the power has to be recomputed from the new table and
    // drop with it.
    EXPECT_LT(power(after), power(before));

    // Deleted files must vanish from the results too, and nothing read earlier may stand in for
    // them.
    fs::remove(sheet);
    fs::remove(download);
    EXPECT_FALSE(resolve_ratings("LCI", "PremierDraft", {}, {}).supplemental.contains("othercard"));
    EXPECT_FALSE(resolve_ratings("ZZZ", "PremierDraft", {11}, {}).ratings.contains(11));
}

TEST(ResolveRatings, EmptySetMakesEverySourceAProxy) {
    TempHome home;
    const Rating& card = well_played("LCI", 1000);
    // With no set named, no archive can be the requested one, yet the card is still found by its
    // id.
    const auto out = resolve_ratings("", "PremierDraft", {card.mtga_id}, {});
    EXPECT_EQ(out.evidence.at(card.mtga_id).source, k_lci_label);
    EXPECT_TRUE(out.evidence.at(card.mtga_id).proxy);
}

TEST(SupplementalOrder, ScoreGradeNote) {
    // All rows of this helper share one source label, as the function under test leaves the label
    // to its caller.
    const auto row = [](std::optional<double> score, std::optional<std::string> grade,
                        std::optional<std::string> note) {
        return SupplementalRating{"ignored", score, std::move(grade), std::move(note)};
    };
    // An absent score sorts before 0.0, and the grade isn't looked at once the scores differ.
    EXPECT_TRUE(supplemental_order(row(std::nullopt, "A", {}), row(0.0, {}, {})) < 0);
    // For positive doubles the bit patterns rise with the values, so 1.0 precedes 2.0 as usual.
    EXPECT_TRUE(supplemental_order(row(1.0, {}, {}), row(2.0, {}, {})) < 0);
    // The sign bit is the highest bit, so -1.0 (BFF0...) is larger than 5.0 (4014...) when read as
    // an unsigned integer.
    EXPECT_TRUE(supplemental_order(row(-1.0, {}, {}), row(5.0, {}, {})) > 0);  // by bit pattern
    // With equal scores the grade decides as plain text: "B" is a prefix of "B+" and comes first,
    // although it is the lower grade by meaning of the plus.
    EXPECT_TRUE(supplemental_order(row(1.0, "B", {}), row(1.0, "B+", {})) < 0);
    EXPECT_TRUE(supplemental_order(row(1.0, "B", {}), row(1.0, "B", "n")) < 0);
    // Different source labels still compare equal here.
    EXPECT_TRUE(
        supplemental_order(row(1.0, "B", "n"), SupplementalRating{"other", 1.0, "B", "n"}) == 0);
}

}  // namespace
}  // namespace tavo_draft::sources
