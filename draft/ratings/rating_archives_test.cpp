/*
 * Exercises the built-in archives and the cached-download reader. The archive tests use the real
 * shipped table for its content and small hand-made tables for the failure paths, where
 * check_archives must refuse what build_bundled tolerates. The cache tests write files into a
 * temporary folder and look at which names and contents survive. One further test reads a real
 * service answer and is skipped where the shared data folder is absent.
 */
#include "draft/ratings/rating_archives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/testing.hpp"

namespace tavo_draft::sources {
namespace {
namespace fs = std::filesystem;

TEST(BundledArchives, EveryArchiveParsesWithDistinctIdsAndNames) {
    ASSERT_FALSE(archive_texts().empty());
    TAVO_ASSERT_OK(check_archives(archive_texts()));
    // build_bundled drops unparsable archives without a word, so equal sizes prove that none was
    // lost.
    EXPECT_EQ(bundled().size(), archive_texts().size());
    EXPECT_EQ(&bundled(), &bundled());  // built once
    // Each text breaks one rule of check_archives: distinct ids, distinct names, win rates as
    // fractions (55.1 is a percentage) and at least one rating.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {R"([{"mtga_id":1,"name":"a"},{"mtga_id":1,"name":"b"}])",
         "XXX archive: card id 1 repeats"},
        {R"([{"mtga_id":1,"name":"a"},{"mtga_id":2,"name":"a"}])",
         "XXX archive: card name a repeats"},
        {R"([{"mtga_id":1,"name":"a","ever_drawn_win_rate":55.1}])",
         "XXX archive: a has a win rate outside (0, 1]"},
        {"[]", "XXX archive: no ratings"},
    };
    for (const auto& c : bad) {
        // A valid row comes first, so the expected "XXX" shows that checking goes on past a good
        // archive and names the row that failed.
        const ArchiveText table[] = {{"LCI", *archive_text("LCI")}, {"XXX", c.text}};
        TAVO_EXPECT_ERROR_TEXT(check_archives(table), c.error);
    }
}

TEST(BundledArchives, TableOrderAndFormat) {
    std::vector<std::string> sets;
    for (const BundledSource& b : bundled()) {
        sets.push_back(b.set);
        EXPECT_EQ(b.format, "PremierDraft");
    }
    // Adding a set to the table out of alphabetical order fails here.
    EXPECT_TRUE(std::is_sorted(sets.begin(), sets.end()));  // the fixed table is alphabetical
    EXPECT_NE(std::find(sets.begin(), sets.end(), "LCI"), sets.end());
}

TEST(BundledArchives, LciHoldsTheWholeSetWithCorruptStatisticsLeftOut) {
    TAVO_ASSERT_OK_AND_ASSIGN(auto list, read_rating_list(*archive_text("LCI")));
    // The two counts differ by the three cards named below: 286 rows less 3 without a win rate
    // leaves 283.
    EXPECT_EQ(list.size(), 286u);
    const auto rated = std::count_if(list.begin(), list.end(),
                                     [](const Rating& r) { return r.ever_drawn_win_rate; });
    EXPECT_EQ(rated, 283);
    // Every game of these counted as drawn in the source data: the card stays, its numbers go.
    for (const char* name :
         {"Bonehoard Dracosaur", "Huatli, Poet of Unity", "Ojer Axonil, Deepest Might"}) {
        const auto card =
            std::find_if(list.begin(), list.end(), [&](const Rating& r) { return r.name == name; });
        ASSERT_NE(card, list.end()) << name;
        EXPECT_EQ(card->rarity, "mythic") << name;
        EXPECT_FALSE(card->game_count || card->ever_drawn_game_count || card->ever_drawn_win_rate ||
                     card->drawn_improvement_win_rate || card->avg_pick)
            << name;
    }
}

// Shows where the lenient build departs from check_archives: the repeated id in AAA is merged and
// the empty list of CCC is kept, both of which the check would refuse. Only BBB, whose JSON is cut
// off, disappears, so two of three rows remain.
TEST(BundledArchives, UnparsableArchiveIsLeftOutAndLaterRowReplacesEarlier) {
    const ArchiveText table[] = {
        {"AAA", R"([{"mtga_id":5,"name":"first"},{"mtga_id":5,"name":"second"}])"},
        {"BBB", "[{"},
        {"CCC", "[]"},
    };
    const auto built = build_bundled(table);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].set, "AAA");
    EXPECT_EQ(built[0].ratings.at(5).name, "second");
    EXPECT_EQ(built[1].set, "CCC");
}

TEST(BundledArchives, Labels) {
    BundledSource archive{"LCI", "PremierDraft", {}};
    archive.ratings[1].mtga_id = 1;
    archive.ratings[1].name = "x";
    const SourceData lci = bundled_to_source(archive, true);
    EXPECT_EQ(lci.label, "17Lands LCI PremierDraft archive (Nov\u2013Dec 2023)");
    // The size is in bytes: the label has 47 characters, and its en dash takes three bytes in
    // UTF-8, giving 49.
    EXPECT_EQ(lci.label.size(), 49u);
    EXPECT_TRUE(lci.proxy);
    EXPECT_EQ(lci.ratings.size(), 1u);
    // A set other than LCI takes the generic wording; the label is built from the set and format
    // alone, so no such archive has to exist.
    archive.set = "HOB";
    EXPECT_EQ(bundled_to_source(archive, false).label, "17Lands HOB PremierDraft snapshot");
}

TEST(CachedSources, NamesOrderAndSkippedFiles) {
    tavo_base::testing::TempDir dir;
    // The repeated id lets the last check see that cached files also go through ratings_map, where
    // the later record wins.
    const std::string one = R"([{"mtga_id":3,"name":"a"},{"mtga_id":3,"name":"b"}])";
    // Only the first two names are accepted. The others fail on the case of the prefix or suffix,
    // an empty set or format, a hyphen, a second underscore inside the stem, or no underscore
    // between set and format.
    for (const char* name :
         {"ratings_woe_PremierDraft.json", "ratings_LCI_QuickDraft.json",
          "Ratings_LCI_PremierDraft.json", "ratings_LCI_PremierDraft.JSON",
          "ratings__PremierDraft.json", "ratings_LCI_.json", "ratings_L-CI_PremierDraft.json",
          "ratings_LCI_Premier_Draft.json", "ratings_LCI.json"}) {
        TAVO_ASSERT_OK(tavo_base::write_atomic(dir / name, one));
    }
    // From here on the names are valid and the content is at fault: an object instead of a list, a
    // truncated list, and a directory bearing a file's name.
    TAVO_ASSERT_OK(tavo_base::write_atomic(dir / "ratings_MKM_PremierDraft.json", "{}"));
    TAVO_ASSERT_OK(
        tavo_base::write_atomic(dir / "ratings_OTJ_PremierDraft.json", "[{\"mtga_id\":1"));
    fs::create_directories(dir / "ratings_FDN_Sub.json");
    const auto listed = cached_sources_at(dir.path());
    ASSERT_EQ(listed.size(), 2u);
    // The woe file was written first but sorts second, and its set comes back in upper case.
    EXPECT_EQ(std::pair(listed[0].set, listed[0].format),
              std::pair(std::string("LCI"), std::string("QuickDraft")));
    EXPECT_EQ(std::pair(listed[1].set, listed[1].format),
              std::pair(std::string("WOE"), std::string("PremierDraft")));
    EXPECT_EQ(listed[1].ratings->at(3).name, "b");
    EXPECT_TRUE(cached_sources_at(dir / "missing").empty());
}

// The real 17Lands answer of the shared data folder, when present, reads in the list form.
TEST(CachedSources, RealListFormResponseParses) {
    const fs::path fixture = fs::path(TAVO_SOURCE_DIR) / ".." / "shared" / "data" / "ratings" /
                             "list-form" / "card_ratings_WOE_PremierDraft.json";
    if (!fs::exists(fixture)) GTEST_SKIP() << "no shared data folder";
    TAVO_ASSERT_OK_AND_ASSIGN(auto text, tavo_base::read_file(fixture, 1 << 20));
    TAVO_ASSERT_OK_AND_ASSIGN(auto doc, tavo_base::json::parse(text));
    // The fixture keeps its list under "card_ratings", and read_rating_list takes only a top-level
    // array, so that member is turned back into text first.
    TAVO_ASSERT_OK_AND_ASSIGN(auto list, read_rating_list(doc.at("card_ratings").dump()));
    EXPECT_EQ(list.size(), 324u);
    EXPECT_EQ(list[0].types, std::vector<std::string>{"Creature - Archon"});
}

}  // namespace
}  // namespace tavo_draft::sources
