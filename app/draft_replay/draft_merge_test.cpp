/*
 * Checks how imported drafts are merged into a journal and what reaches its file. Helpers build
 * records with predictable card ids, merge_records takes them in batches, and the tests compare
 * the receipt, the drafts in memory and the saved bytes. Most checks depend on a journal filled by
 * an earlier merge, so the order of calls within a test matters. They cover repeated imports,
 * filled gaps, conflicts, the choice between two builds, and failures that must leave both memory
 * and file as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/draft_replay/recompute.hpp"
#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_replay::draft_merge_tests {
namespace {

namespace fs = std::filesystem;
using tavo_base::testing::TempDir;

// Without a name the card stays the placeholder for its id, as a log import yields it; a name
// makes it a card with data to merge.
ReplayCard card(std::uint32_t id, std::string name = "") {
    ReplayCard out = ReplayCard::unknown(id);
    if (!name.empty()) out.name = std::move(name);
    return out;
}

DraftDecision pick(std::uint32_t pack, std::uint32_t pick_number, std::vector<ReplayCard> offered,
                   std::vector<ReplayCard> chosen) {
    DraftDecision decision;
    decision.pack_number = pack;
    decision.pick_number = pick_number;
    decision.pack = std::move(offered);
    decision.chosen = std::move(chosen);
    return decision;
}

// A record of `picks` decisions in pack 1 onward (15 picks a pack), each choosing its own card.
DraftRecord drafted(std::string id, std::uint32_t picks, DraftSource source = DraftSource::Imported) {
    DraftRecord record;
    record.id = std::move(id);
    record.event_name = "PremierDraft_DSK_20240924";
    record.set = "DSK";
    record.format = "PremierDraft";
    record.source = source;
    // Numbers count from 1: i = 14 is pack 1 pick 15, i = 15 is pack 2 pick 1, and i = 44 is pack
    // 3 pick 15. The chosen cards start at 1000 and the others offered at 1500, so they do not
    // overlap in the sizes used here.
    for (std::uint32_t i = 0; i < picks; ++i) {
        const std::uint32_t arena_id = 1000 + i;
        record.decisions.push_back(pick(i / 15 + 1, i % 15 + 1, {card(arena_id), card(arena_id + 500)},
                                        {card(arena_id)}));
    }
    // merge_records recomputes the records it stores as well. Doing it here gives the test data
    // the same derived values.
    recompute_record(record);
    return record;
}

DraftBuild reanalysis(std::uint64_t pool_size, std::string marker) {
    // The marker plays no part in the merge; it only shows which of two builds was kept.
    return DraftBuild{"reanalysis", nlohmann::json{{"pool_size", pool_size}, {"marker", marker}}};
}

// Only for a file that exists, as the result is dereferenced without a check.
std::string read_text(const fs::path& path) { return *tavo_base::read_file(path, 1 << 26); }

class DraftMerge : public ::testing::Test {
protected:
    // The order of these three members matters: path is built from dir, and journal from path.
    TempDir dir;
    fs::path path = dir.path() / "draft-history.json";
    DraftReplayJournal journal = DraftReplayJournal::empty(path);
};

TEST_F(DraftMerge, EmptyImportAndRepeatedBatchSaveNothing) {
    // An empty batch returns a receipt of zeros and does not even create the file.
    TAVO_ASSERT_OK_AND_ASSIGN(const ImportReceipt nothing, journal.merge_records({}));
    EXPECT_EQ(nothing, ImportReceipt{});
    EXPECT_FALSE(fs::exists(path));

    DraftRecord noted = drafted("import-a-1", 3);
    noted.notes.push_back("ambiguous anonymous identity; stable file fingerprint and session ordinal used");
    noted.decisions[1].warnings = {"pack observed after choice; historical order was late"};
    // Set so that the check below can show that the merge clears it.
    noted.linked_run_id = "run-from-file";
    // Const and passed by value, so the second merge gets the same input, run link included,
    // whatever the first did to its own copy.
    const std::vector<DraftRecord> batch{noted, drafted("draft-2", 2)};
    TAVO_ASSERT_OK_AND_ASSIGN(const ImportReceipt first, journal.merge_records(batch));
    EXPECT_EQ(first.drafts_imported, 2u);
    EXPECT_EQ(first.drafts_updated, 0u);
    EXPECT_EQ(first.warnings,
              (std::vector<std::string>{
                  "ambiguous anonymous identity; stable file fingerprint and session ordinal used",
                  "pack observed after choice; historical order was late"}));
    ASSERT_EQ(journal.drafts().size(), 2u);
    EXPECT_FALSE(journal.drafts()[0].linked_run_id);  // a run link is never imported
    // The journal had no active draft, so the first record of the batch became it and the second
    // did not replace it.
    EXPECT_EQ(journal.active_record_id(), "import-a-1");
    const std::string saved = read_text(path);

    // Both ids are now found and nothing new is added, so neither count rises and the file keeps
    // its bytes. The warnings are reported again because they come from the imported records, not
    // from changes.
    TAVO_ASSERT_OK_AND_ASSIGN(const ImportReceipt second, journal.merge_records(batch));
    EXPECT_EQ(second.drafts_imported, 0u);
    EXPECT_EQ(second.drafts_updated, 0u);
    EXPECT_EQ(second.warnings, first.warnings);
    EXPECT_EQ(read_text(path), saved);
}

TEST_F(DraftMerge, ExistingLiveRecordOnlyGainsWhatItLacks) {
    DraftRecord live = drafted("draft-1", 2, DraftSource::Live);
    // The imported record has no advice for this pick, and this one has to survive the merge.
    live.decisions[0].advice = DraftAdvice{"captured", std::nullopt, nlohmann::json{{"pack_number", 1}}};
    TAVO_ASSERT_OK(journal.merge_records({live}));
    // A new record is stored as imported whatever its source was, so the live source has to be set
    // by hand after the merge.
    journal.drafts()[0].source = DraftSource::Live;

    DraftRecord imported = drafted("draft-1", 3);
    imported.status = DraftStatus::Completed;
    imported.decisions[0].advice.reset();
    // Pick (1, 2) saw other cards in the file; pick (1, 3) was missed live.
    imported.decisions[1].pack = {card(7), card(8)};
    recompute_record(imported);
    // The first copy completes the draft, adds a pick and notes the conflict. The second finds all
    // of that in place, so one update is counted, not two.
    TAVO_ASSERT_OK_AND_ASSIGN(const ImportReceipt receipt, journal.merge_records({imported, imported}));
    EXPECT_EQ(receipt.drafts_imported, 0u);
    EXPECT_EQ(receipt.drafts_updated, 1u);  // the second copy changes nothing more

    const DraftRecord& merged = journal.drafts()[0];
    EXPECT_EQ(merged.source, DraftSource::Live);
    EXPECT_EQ(merged.status, DraftStatus::Completed);
    ASSERT_EQ(merged.decisions.size(), 3u);
    ASSERT_TRUE(merged.decisions[0].advice);
    // Pick (1, 2) is the helper's i = 1, which offers 1001 and 1501. These stay, and the cards 7
    // and 8 from the import leave only a warning.
    EXPECT_EQ(merged.decisions[1].pack, (std::vector<ReplayCard>{card(1001), card(1501)}));
    EXPECT_EQ(merged.decisions[1].warnings,
              (std::vector<std::string>{"conflicting duplicate pack payload; kept existing payload"}));
    // Two live picks and the one added from the import; the pool and the count were recomputed
    // after the merge.
    EXPECT_EQ(merged.final_pool.size(), 3u);
    EXPECT_EQ(merged.pick_count, 3u);
}

TEST_F(DraftMerge, CardDataFillsPlaceholdersOfTheSameCards) {
    TAVO_ASSERT_OK(journal.merge_records({drafted("draft-1", 1)}));
    DraftRecord imported = drafted("draft-1", 1);
    // The same id 1000, now with a name. It counts as the same card, so the name fills the
    // placeholder and no conflict is noted.
    imported.decisions[0].chosen = {card(1000, "Overlord of the Mistmoors")};
    TAVO_ASSERT_OK_AND_ASSIGN(const ImportReceipt receipt, journal.merge_records({imported}));
    EXPECT_EQ(receipt.drafts_updated, 1u);
    EXPECT_EQ(journal.drafts()[0].decisions[0].chosen[0].name, "Overlord of the Mistmoors");

    // Another id for the same pick is a conflict: the recorded choice keeps its card and name, and
    // a warning is added.
    imported.decisions[0].chosen = {card(1234)};
    TAVO_ASSERT_OK(journal.merge_records({imported}));
    EXPECT_EQ(journal.drafts()[0].decisions[0].chosen[0].name, "Overlord of the Mistmoors");
    EXPECT_EQ(journal.drafts()[0].decisions[0].warnings,
              (std::vector<std::string>{"conflicting duplicate choice payload; kept existing choice"}));
}

TEST_F(DraftMerge, ImportedBuildNeedsTheMergedPoolSize) {
    DraftRecord existing = drafted("draft-1", 45);
    existing.build = reanalysis(45, "old");
    DraftRecord other = drafted("draft-2", 44);
    other.build = DraftBuild{"captured", nlohmann::json{{"pool_size", 44}}};
    // Three starting points: a reanalysis for 45 cards, a captured build for 44, and a draft with
    // no build.
    TAVO_ASSERT_OK(journal.merge_records({existing, other, drafted("draft-3", 44)}));

    struct Case {
        const char* id;
        std::uint32_t picks;
        DraftBuild build;
        std::string expected_marker;  // empty: the existing build stays as it was
    };
    // The rows run in order on one journal. The first replaces the old build, as both are
    // reanalyses and 45 matches. The second is made for 44 cards against a pool of 45 and is
    // dropped. The third has the right size but meets a captured build. The fourth fills an empty
    // place.
    const Case cases[] = {
        {"draft-1", 45, reanalysis(45, "new"), "new"},
        {"draft-1", 45, reanalysis(44, "short"), ""},
        {"draft-2", 44, reanalysis(44, "other kind"), ""},
        {"draft-3", 44, reanalysis(44, "fresh"), "fresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build.view.dump());
        // A copy and not a reference, because a merge that saves replaces the journal's whole
        // content.
        const auto before = *std::find_if(journal.drafts().begin(), journal.drafts().end(),
                                          [&](const DraftRecord& r) { return r.id == c.id; });
        DraftRecord imported = drafted(c.id, c.picks);
        imported.build = c.build;
        TAVO_ASSERT_OK_AND_ASSIGN(const ImportReceipt receipt, journal.merge_records({imported}));
        const auto after = *std::find_if(journal.drafts().begin(), journal.drafts().end(),
                                         [&](const DraftRecord& r) { return r.id == c.id; });
        if (c.expected_marker.empty()) {
            EXPECT_EQ(after.build, before.build);
            // The picks are the same as those stored, so a refused build leaves no change to
            // count.
            EXPECT_EQ(receipt.drafts_updated, 0u);
        } else {
            ASSERT_TRUE(after.build);
            EXPECT_EQ(after.build->view.at("marker"), c.expected_marker);
            EXPECT_EQ(receipt.drafts_updated, 1u);
        }
    }
}

TEST_F(DraftMerge, FailedMergeLeavesJournalAndFile) {
    TAVO_ASSERT_OK(journal.merge_records({drafted("draft-1", 1)}));
    const std::string saved = read_text(path);
    // Spaces and a tab only; the id is trimmed before the test for emptiness.
    DraftRecord blank = drafted(" \t ", 1);
    // The blank record comes last, after two good ones have been merged into the working copy.
    // Neither may show up in the journal or the file.
    TAVO_EXPECT_ERROR_TEXT(journal.merge_records({drafted("draft-2", 1), drafted("draft-3", 1), blank}),
                           "draft import rejected: record has empty identity");
    EXPECT_EQ(journal.drafts().size(), 1u);
    EXPECT_EQ(read_text(path), saved);

    // A file the journal could not read is never overwritten by a merge.
    const fs::path unreadable = dir.path() / "newer" / "draft-history.json";
    fs::create_directories(unreadable.parent_path());
    const std::string newer = R"({"version": 2, "drafts": []})";
    std::ofstream(unreadable) << newer;
    // Loading gives an error and a usable journal object at once; the object must remember that
    // its file may not be overwritten.
    JournalLoad load = DraftReplayJournal::load(unreadable);
    ASSERT_TRUE(load.error);
    TAVO_EXPECT_ERROR_TEXT(load.journal.merge_records({drafted("draft-1", 1)}),
                           "draft store save failed: existing store is an unsupported newer version 2; "
                           "refusing overwrite");
    // The save is refused before the working copy takes over, so the draft is missing in memory
    // too.
    EXPECT_TRUE(load.journal.drafts().empty());
    EXPECT_EQ(read_text(unreadable), newer);
}

TEST(DraftJournalInMemory, NeverSaves) {
    TempDir dir;
    // The path is only a name here: the directory must still be empty at the end.
    DraftReplayJournal scratch = DraftReplayJournal::in_memory(dir.path() / "x.anonymous-import");
    EXPECT_FALSE(scratch.persist());
    // A merge that adds a draft has to save before it takes effect. Saving always fails here, so
    // the merge fails too and the journal stays empty.
    EXPECT_FALSE(scratch.merge_records({drafted("draft-1", 1)}));
    EXPECT_TRUE(scratch.drafts().empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay::draft_merge_tests
