/*
 * Drives the draft journal through real files in temporary folders and checks both what it holds
 * in memory and what a second journal loads from the same path. In the first group a change is
 * committed on a copy and saved at once; outside edits, newer versions, corrupt bytes and a kill
 * in mid-save are put in the way. The second group turns on the journal's own writing thread,
 * feeds it pack and pick observations, and uses flush or polling of the file to learn when they
 * have been written. The last test looks up records in memory without saving.
 */
#include "app/draft_replay/draft_replay_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

namespace fs = std::filesystem;
using tavo_base::testing::TempDir;

// Dereferences the result without a check, so the file must exist and be a regular file within the
// limit of 1 GiB. Call it where a missing file would itself mean that the test has gone wrong.
std::string read_text(const fs::path& path) {
    return *tavo_base::read_file(path, std::size_t{1} << 30);
}

// Writes straight over the path, as a foreign program would, without telling any open journal.
// Binary mode keeps the bytes exact, which matters where they are later compared with
// known_file_bytes or read_text.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Records made here share one event name, and the tests tell them apart by id. RecordLookups
// relies on that shared event to make a lookup ambiguous, so giving them different events would
// change what it tests.
DraftRecord record_with_id(std::string id) {
    DraftRecord record;
    record.id = std::move(id);
    record.event_name = "QuickDraft_LCI_20240101";
    return record;
}

// Builds its text with the journal's own writer and no active record, so a file planted by a test
// is a valid store that differs only in the drafts it lists.
std::string file_with_ids(const std::vector<std::string>& ids) {
    std::vector<DraftRecord> drafts;
    for (const std::string& id : ids) drafts.push_back(record_with_id(id));
    return *write_store_file(drafts, std::nullopt);
}

// Adds one record through the copy-on-write change.
tavo_base::Result<bool> add_record(DraftReplayJournal& journal, std::string id) {
    // The callback edits a copy. When the save is refused, the caller's journal keeps its earlier
    // drafts, and later tests count on this by adding the same id again after an error.
    return journal.commit_change([&](DraftReplayJournal& copy) -> tavo_base::Result<bool> {
        copy.drafts().push_back(record_with_id(id));
        return true;
    });
}

TEST(DraftReplayJournal, NoFileStartsEmptyAndFirstSaveCreatesIt) {
    TempDir dir;
    // None of the folders below the temporary one exist yet, so the first save has to create the
    // parents as well as the file.
    const fs::path path = dir.path() / "AppData" / "Roaming" / "Tavo" / "draft-history.json";
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
    EXPECT_TRUE(journal.drafts().empty());
    EXPECT_EQ(journal.fallback_counter(), 1u);
    // No known bytes means that no file was seen at load, which differs from a file that was seen
    // and was empty. After a save the value must equal the written text exactly, because it is
    // what tells the journal's own write from an outside change.
    EXPECT_FALSE(journal.known_file_bytes());
    TAVO_ASSERT_OK(add_record(journal, "a"));
    const std::string written = read_text(path);
    EXPECT_EQ(journal.known_file_bytes(), written);
    EXPECT_FALSE(written.ends_with("\n"));
    // Saving again without an outside change passes the check.
    TAVO_ASSERT_OK(add_record(journal, "b"));
    // A fresh journal reads the file from scratch, so this checks what reached the disk and not
    // what the first journal still holds in memory.
    TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal again, DraftReplayJournal::create(path));
    ASSERT_EQ(again.drafts().size(), 2u);
    EXPECT_EQ(again.drafts()[1].id, "b");
    EXPECT_EQ(again.known_file_bytes(), read_text(path));
}

TEST(DraftReplayJournal, LoadFailures) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    write_text(path, R"({"version":2,"drafts":[]})");
    TAVO_EXPECT_ERROR_TEXT(DraftReplayJournal::create(path),
                           "draft store load failed: unsupported newer version 2");
    // The column in the expected message points at the number itself: the 29 characters up to and
    // including the colon after "id" come first, so the 1 stands at column 30. Changing this text
    // moves the column.
    write_text(path, R"({"version":1,"drafts":[{"id":1}]})");
    TAVO_EXPECT_ERROR_TEXT(
        DraftReplayJournal::create(path),
        "draft store load failed: corrupt JSON: invalid type: integer `1`, expected a string at "
        "line 1 column 30");
    fs::remove(path);
    fs::create_directory(path);  // metadata but no readable bytes
    TAVO_EXPECT_ERROR_TEXT(DraftReplayJournal::create(path),
                           "draft store load failed: " + path.string() + " is not a regular file");
}

TEST(DraftReplayJournal, FallbackCounterAndRecomputeAtLoad) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    // A list of ids planted in the file and the fallback counter expected once it is loaded.
    struct Case {
        std::vector<std::string> ids;
        std::uint64_t counter;
    };
    // The counter is one more than the largest number found after the prefix. In the first case a
    // single leading plus is accepted, so "fallback-+12" gives 13 and the other ids do not raise
    // it. The second is already the largest 64-bit value and stays there instead of wrapping to 0.
    // In the third, a number one too large, a minus sign, a double plus and a capital F are all
    // passed over, which leaves 1, the same as with no ids.
    const Case cases[] = {
        {{"fallback-7", "fallback-+12", "fallback-3x", "fallback-", "x"}, 13},
        {{"fallback-18446744073709551615"}, 18446744073709551615ull},
        {{"fallback-18446744073709551616", "fallback--1", "fallback-++2", "Fallback-9"}, 1},
        {{}, 1},
    };
    for (const Case& c : cases) {
        write_text(path, file_with_ids(c.ids));
        TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal journal, DraftReplayJournal::create(path));
        EXPECT_EQ(journal.fallback_counter(), c.counter) << c.ids.size();
    }

    // Loading recomputes: a stale count is rebuilt from the decisions; the note of a completion
    // with a partial capture stays, the capture being still partial.
    DraftRecord stale = record_with_id("s");
    // The record has no decisions, so the stored count of 9 must come back as 0, while the status,
    // the note and the active id survive the recomputation.
    stale.status = DraftStatus::Completed;
    stale.pick_count = 9;
    stale.notes = {"completion marker seen, but capture is partial"};
    write_text(path, *write_store_file({stale}, std::string("s")));
    TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal journal, DraftReplayJournal::create(path));
    EXPECT_EQ(journal.drafts()[0].pick_count, 0u);
    EXPECT_EQ(journal.drafts()[0].notes,
              std::vector<std::string>{"completion marker seen, but capture is partial"});
    EXPECT_EQ(journal.drafts()[0].status, DraftStatus::Completed);
    EXPECT_EQ(journal.active_record_id(), "s");
}

// The file changed from outside between two saves: what it holds then is read again and the
// journal's records are merged into it, so that neither side's drafts are lost.
TEST(DraftReplayJournal, OutsideChangesAreMergedIntoTheNextSave) {
    // The outside edit runs after "a" was saved and before "b" is. The ids are compared in order:
    // the journal's own drafts first, then those found in the file.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> outside;
        std::vector<std::string> ids_on_disk;  // after the journal saved "b"
    };
    // In the first case "a" is on both sides and must not come out twice. In the second the file
    // has lost "a", which is put back from memory. A deleted file is not taken as a wish to delete
    // the drafts. With only the times changed the content is the same, so the merge must add
    // nothing.
    const Case cases[] = {
        {"another copy added a draft",
         [](const fs::path& path) { write_text(path, file_with_ids({"a", "other"})); },
         {"a", "b", "other"}},
        {"an older copy wrote without our first draft",
         [](const fs::path& path) { write_text(path, file_with_ids({"other"})); },
         {"a", "b", "other"}},
        {"deleted", [](const fs::path& path) { fs::remove(path); }, {"a", "b"}},
        {"only its times changed",
         [](const fs::path& path) { fs::last_write_time(path, fs::file_time_type::clock::now()); },
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "draft-history.json";
        TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
        TAVO_ASSERT_OK(add_record(journal, "a"));
        c.outside(path);
        // This save meets the outside edit. It succeeds without any reload by the caller, so the
        // merge happens inside commit_change.
        TAVO_ASSERT_OK(add_record(journal, "b"));
        TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal reloaded, DraftReplayJournal::create(path));
        std::vector<std::string> ids;
        for (const DraftRecord& record : reloaded.drafts()) ids.push_back(record.id);
        EXPECT_EQ(ids, c.ids_on_disk) << c.name;
        // The journal took the outside records in: its next save keeps them too.
        TAVO_ASSERT_OK(add_record(journal, "c"));
        TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal last, DraftReplayJournal::create(path));
        // One more than before, for "c". A journal that had merged into the file but not into its
        // own memory would drop "other" here, since its next save writes what it holds.
        EXPECT_EQ(last.drafts().size(), c.ids_on_disk.size() + 1) << c.name;
        EXPECT_EQ(journal.known_file_bytes(), read_text(path)) << c.name;
    }
}

// Goes through three kinds of outside content with one journal, so each step starts from the state
// the one before left. A newer version and a folder make the save fail and leave the journal as it
// was; corrupt bytes are set aside and the save goes ahead.
TEST(DraftReplayJournal, AnOutsideFileThatCannotBeTakenInIsNeverOverwritten) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
    TAVO_ASSERT_OK(add_record(journal, "a"));

    // A newer version written by a later program: refused, untouched.
    const std::string newer = R"({"version":2,"drafts":[]})";
    write_text(path, newer);
    TAVO_EXPECT_ERROR_TEXT(add_record(journal, "b"),
                           "draft store save failed: existing store is an unsupported newer version 2; "
                           "refusing overwrite");
    EXPECT_EQ(read_text(path), newer);
    // Still just "a": the refused "b" stayed in the discarded copy, which is why it has to be
    // added again further down.
    EXPECT_EQ(journal.drafts().size(), 1u);

    // A folder in its place cannot be read: refused with the reason, and saved once it is gone.
    fs::remove(path);
    fs::create_directory(path);
    const auto folder = add_record(journal, "b");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "draft store save failed: the file changed from outside and cannot be read (" +
                                  path.string() + " is not a regular file); this run's drafts are kept in memory");
    fs::remove(path);
    TAVO_ASSERT_OK(add_record(journal, "b"));
    TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal reloaded, DraftReplayJournal::create(path));
    // Exactly "a" and one "b", although "b" was tried three times: the two refused attempts left
    // nothing behind to be written later.
    EXPECT_EQ(reloaded.drafts().size(), 2u);

    // Corrupt bytes written over it are kept aside, and the journal written.
    write_text(path, "{\"version\":1,");
    TAVO_ASSERT_OK(add_record(journal, "c"));
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("draft-history.json.unreadable-")) {
            aside.push_back(read_text(entry.path()));
        }
    }
    // The exact bytes must survive in a single file under the new name, so that a user can still
    // recover something from them.
    EXPECT_EQ(aside, std::vector<std::string>{"{\"version\":1,"});
    TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal after, DraftReplayJournal::create(path));
    EXPECT_EQ(after.drafts().size(), 3u);
}

// Uses load, which hands back a usable empty journal along with the error, where create gives only
// the error. The first save from that journal decides what becomes of the file: corrupt content is
// moved aside, a newer version blocks the save.
TEST(DraftReplayJournal, CorruptFileIsMovedAsideNewerFileNeverTouched) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    write_text(path, "{\"version\":1,");
    JournalLoad corrupt = DraftReplayJournal::load(path);
    ASSERT_TRUE(corrupt.error);
    EXPECT_TRUE(corrupt.error->starts_with("draft store load failed: corrupt JSON: EOF while parsing"))
        << *corrupt.error;
    EXPECT_TRUE(corrupt.journal.drafts().empty());
    // Loading alone has moved nothing; the rename is left to this first save.
    TAVO_ASSERT_OK(add_record(corrupt.journal, "a"));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("draft-history.json.unreadable-")) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), "{\"version\":1,");
    TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal reloaded, DraftReplayJournal::create(path));
    EXPECT_EQ(reloaded.drafts().size(), 1u);

    // A corrupt file replaced by another corrupt one before the first save: that one is moved.
    write_text(path, "[");
    JournalLoad replaced = DraftReplayJournal::load(path);
    // The bytes now differ from those that failed to load, so the save also meets an outside
    // change. It must still go through and not stop because the new content cannot be merged
    // either.
    write_text(path, "[[");
    TAVO_ASSERT_OK(add_record(replaced.journal, "a"));
    TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal after_replaced, DraftReplayJournal::create(path));
    EXPECT_EQ(after_replaced.drafts().size(), 1u);

    const std::string newer = R"({"version":2,"drafts":[]})";
    write_text(path, newer);
    JournalLoad later = DraftReplayJournal::load(path);
    EXPECT_EQ(later.error, "draft store load failed: unsupported newer version 2");
    TAVO_EXPECT_ERROR_TEXT(add_record(later.journal, "a"),
                           "draft store save failed: existing store is an unsupported newer version 2; "
                           "refusing overwrite");
    EXPECT_EQ(read_text(path), newer);
    // The refused save leaves no draft in memory, the same rule as for a journal that had loaded
    // properly.
    EXPECT_TRUE(later.journal.drafts().empty());
}

// What stands in the journal's place and cannot be read is moved aside by the first save; the
// reads never wait on it and stop at their limits, naming the file.
TEST(DraftReplayJournal, UnreadableOrOversizedJournalsAreRefusedThenMovedAside) {
    // One way to put something unusable at the path, and the load error it must give.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string load_error;  // after "draft store load failed: ", with {path} for the path
    };
    // Makes an array of a million zeros: 2 characters, then 999,999 times 2, then the closing
    // bracket, which is the 2,000,001 bytes named in the expected error. It is valid JSON, so it
    // is refused for its number of values and not for its syntax.
    std::string wide = "[0";
    for (int i = 0; i < 999'999; ++i) wide += ",0";
    wide += "]";
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends,
    // so the kind of file has to be checked before reading. The link shows that the check looks at
    // the target and not at the link.
    const Case cases[] = {
        {"a folder", [](const fs::path& path) { fs::create_directory(path); },
         "{path} is not a regular file"},
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "{path} is not a regular file"},
        {"a link to a device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "{path} is not a regular file"},
        {"a wide list of small numbers", [&](const fs::path& path) { write_text(path, wide); },
         "corrupt JSON: {path} holds more than 129096 JSON values for 2000001 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "draft-history.json";
        c.make(path);
        std::string expected = c.load_error;
        // The 6 is the length of "{path}". The temporary folder is new for each case, so its path
        // can be filled in only here. A new case must contain the placeholder, or replace throws
        // for a position out of range.
        expected.replace(expected.find("{path}"), 6, path.string());
        JournalLoad loaded = DraftReplayJournal::load(path);
        EXPECT_EQ(loaded.error, "draft store load failed: " + expected) << c.name;
        // The first save must clear the path whatever stands there: a folder, a FIFO, a link or a
        // plain file. The count below then expects exactly one entry that was moved.
        TAVO_ASSERT_OK(add_record(loaded.journal, "a"));
        TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal reloaded, DraftReplayJournal::create(path));
        EXPECT_EQ(reloaded.drafts().size(), 1u) << c.name;
        std::size_t aside = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            aside += entry.path().filename().string().starts_with("draft-history.json.unreadable-");
        }
        EXPECT_EQ(aside, 1u) << c.name;
    }
}

// An older file whose picks hold the whole ranked view loads with the part the review shows, and
// the next save writes only that part.
TEST(DraftReplayJournal, OlderFilesWithWholeViewsLoadCutAndSaveSmaller) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    // Fifteen cards with 500 characters of notes each make the view more than 7,500 bytes, nearly
    // all of it in cards the load should drop.
    nlohmann::json cards = nlohmann::json::array();
    for (int i = 0; i < 15; ++i) {
        cards.push_back({{"arena_id", 100 + i}, {"name", "Card " + std::to_string(i)}, {"power", 60 - i},
                         {"reasons", {"on colour", "curve"}}, {"notes", std::string(500, 'n')}});
    }
    DraftRecord older = record_with_id("old");
    DraftDecision pick;
    pick.pack_number = 1;
    pick.pick_number = 1;
    // Card 100 is the first in the list as well as the chosen one, so the cut view is expected to
    // hold cards[0] alone.
    pick.chosen = {ReplayCard::unknown(100)};
    pick.advice = DraftAdvice{"captured", 5, {{"pack_number", 1}, {"pick_number", 1}, {"cards", cards},
                                              {"pick_verdict", "Take it"}, {"pool_stats", {{"n", 1}}}}};
    older.decisions.push_back(pick);
    write_text(path, *write_store_file({older}, std::nullopt));
    // Taken now because the save below replaces the file.
    const std::size_t older_size = fs::file_size(path);

    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
    const DraftAdvice& advice = *journal.drafts()[0].decisions[0].advice;
    EXPECT_EQ(advice.captured_at_ms, 5u);
    // The card that stays keeps its own fields whole, reasons and notes included. The other
    // fourteen cards and pool_stats go, while the pack and pick numbers and the verdict remain.
    EXPECT_EQ(advice.view, (nlohmann::json{{"pack_number", 1}, {"pick_number", 1},
                                           {"cards", nlohmann::json::array({cards[0]})},
                                           {"pick_verdict", "Take it"}}));
    TAVO_ASSERT_OK(add_record(journal, "new"));
    EXPECT_LT(fs::file_size(path) * 4, older_size);
    TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal reloaded, DraftReplayJournal::create(path));
    // Equality shows that cutting is stable: a view that has been cut once loads again unchanged.
    EXPECT_EQ(reloaded.drafts(), journal.drafts());
}

// The file must be replaced in one step, so that a kill at any moment leaves one complete version.
// The comparison is byte for byte against the two texts the child can write, which would catch a
// torn file or a mix of both.
TEST(DraftReplayJournal, KilledSaveLeavesOldOrNewFile) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    // Two journals of a few megabytes each, saved in turn by a child that is killed mid-way.
    std::vector<DraftRecord> small;
    std::vector<DraftRecord> large;
    // An even record goes into both lists and an odd one twice into large, so small ends with
    // 1,500 records and large with 4,500. The different sizes make it plain from the failure
    // message which version was left.
    for (int i = 0; i < 3000; ++i) {
        DraftRecord record = record_with_id("r" + std::to_string(i));
        record.notes.assign(8, std::string(40, 'n'));
        (i % 2 == 0 ? small : large).push_back(record);
        large.push_back(record);
    }
    const std::string small_text = *write_store_file(small, std::nullopt);
    const std::string large_text = *write_store_file(large, std::nullopt);
    write_text(path, small_text);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child saves in a loop until it is killed. It leaves through _exit, so it runs none of
    // the parent's exit handlers and does not go on into the other tests. Code 1 means the journal
    // did not open, code 2 that a save failed.
    if (child == 0) {
        auto journal = DraftReplayJournal::create(path);
        for (int i = 0; journal; ++i) {
            const auto& next = i % 2 == 0 ? large : small;
            if (!journal->commit_change([&](DraftReplayJournal& copy) -> tavo_base::Result<bool> {
                    copy.drafts() = next;
                    return true;
                })) {
                ::_exit(2);
            }
        }
        ::_exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Guards the test itself: had the child ended early, the file would be intact merely because
    // no save was cut short.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << WEXITSTATUS(status);
    const std::string left = read_text(path);
    EXPECT_TRUE(left == small_text || left == large_text) << left.size();
    EXPECT_TRUE(DraftReplayJournal::create(path));
}

// Pack and pick are counted from 0 here. The fixed draft id puts every observation into the same
// record, which chosen_on_disk later looks for.
DraftObservation seen(DraftObservation::Kind kind, std::uint32_t pick, std::vector<std::uint32_t> ids) {
    return DraftObservation{.kind = kind, .pack_index = 0, .pick_index = pick,
                            .draft_id = std::string("draft-1"),
                            .event_name = "PremierDraft_LCI_20231212", .card_ids = std::move(ids),
                            .pick_report = false, .started_at_ms = std::nullopt};
}

// Pack and pick `pick` (counted from 0) of pack 1: fifteen cards less one per pick, the first taken.
void draft_pick(DraftReplayJournal& journal, std::uint32_t pick) {
    // For pick 0 the pack holds 1000 to 1014 and 1000 is taken; for pick 13 it holds 1013 and 1014
    // and 1013 is taken. The chosen card thus tells which pick it belongs to, and a lost or
    // swapped pick shows up in the list.
    std::vector<std::uint32_t> pack;
    for (std::uint32_t i = pick; i < 15; ++i) pack.push_back(1000 + i);
    const CardResolver resolve = [](std::uint32_t id) { return ReplayCard::unknown(id); };
    ASSERT_TRUE(journal.apply_with(seen(DraftObservation::Kind::Pack, pick, pack), true, std::nullopt, resolve));
    ASSERT_TRUE(journal.apply_with(seen(DraftObservation::Kind::Pick, pick, {1000 + pick}), true, std::nullopt,
                                   resolve));
}

// The picks of "draft-1" on disk, with the chosen card of each; -1 when the file does not load.
std::vector<std::uint32_t> chosen_on_disk(const fs::path& path) {
    auto journal = DraftReplayJournal::create(path);
    std::vector<std::uint32_t> chosen;
    if (!journal) return {0xFFFFFFFFu};
    for (const DraftRecord& record : journal->drafts()) {
        if (record.id != "draft-1") continue;
        for (const DraftDecision& decision : record.decisions) {
            chosen.push_back(decision.chosen.empty() ? 0 : decision.chosen[0].arena_id);
        }
    }
    return chosen;
}

// The list chosen_on_disk should return after that many calls of draft_pick from 0 on: for 3 it is
// 1000, 1001, 1002.
std::vector<std::uint32_t> first_chosen(std::uint32_t count) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < count; ++i) ids.push_back(1000 + i);
    return ids;
}

// A journal that writes on its own thread: the file is written without any further call, and a
// kill right after a pick leaves a file that loads with every pick written before it.
TEST(DraftReplayJournalInBackground, KillRightAfterAPickKeepsTheEarlierPicks) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    // The child sends one byte after each pick, so the parent knows how far it has come without
    // asking the journal anything.
    int signal_pipe[2];
    ASSERT_EQ(::pipe(signal_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(signal_pipe[0]);
        // Opened after the fork because a thread started in the parent would not exist in the
        // child.
        auto journal = DraftReplayJournal::create(path);
        if (!journal) ::_exit(2);
        journal->write_in_background();
        for (std::uint32_t pick = 0; pick < 14; ++pick) {
            draft_pick(*journal, pick);
            const char tick = static_cast<char>(pick);
            if (::write(signal_pipe[1], &tick, 1) != 1) ::_exit(3);
        }
        // Keeps the process and its writing thread alive without another journal call, so what
        // reaches the disk is the thread's own work.
        for (;;) ::pause();
    }
    ::close(signal_pipe[1]);
    char tick = 0;
    // The parent has closed its copy of the writing end. If the child dies, read returns 0 and the
    // assertion fails instead of waiting for good.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(::read(signal_pipe[0], &tick, 1), 1);
    // Twelve picks made and nothing asked the journal to write: its thread writes them.
    while (chosen_on_disk(path).size() < 12) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::read(signal_pipe[0], &tick, 1), 1);  // the thirteenth pick was just made
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(signal_pipe[0]);
    std::vector<std::uint32_t> chosen = chosen_on_disk(path);
    // The thirteenth pick and later ones may or may not have been written when the kill came, so
    // only the first twelve are compared.
    ASSERT_GE(chosen.size(), 12u);
    chosen.resize(12);
    EXPECT_EQ(chosen, first_chosen(12));
}

// Between two picks another program rewrites the file, or deletes it: every pick is on disk
// afterwards, with the other program's draft, and later saves keep that draft.
TEST(DraftReplayJournalInBackground, OutsideChangeBetweenPicksLosesNothing) {
    for (const bool deleted : {false, true}) {
        TempDir dir;
        const fs::path path = dir.path() / "draft-history.json";
        TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
        journal.write_in_background();
        draft_pick(journal, 0);
        draft_pick(journal, 1);
        // Waits for the thread, so the outside edit below falls between two finished writes and
        // not into the middle of one.
        EXPECT_EQ(journal.flush(), std::nullopt);
        if (deleted) {
            fs::remove(path);
        } else {
            write_text(path, file_with_ids({"other"}));
        }
        draft_pick(journal, 2);
        EXPECT_EQ(journal.flush(), std::nullopt);
        EXPECT_EQ(chosen_on_disk(path), first_chosen(3)) << deleted;
        draft_pick(journal, 3);
        EXPECT_EQ(journal.flush(), std::nullopt);
        EXPECT_EQ(chosen_on_disk(path), first_chosen(4)) << deleted;
        TAVO_ASSERT_OK_AND_ASSIGN(const DraftReplayJournal reloaded, DraftReplayJournal::create(path));
        // chosen_on_disk looks at "draft-1" alone, so the foreign draft is counted here: two
        // records when the file was rewritten, one when it was deleted.
        EXPECT_EQ(reloaded.drafts().size(), deleted ? 1u : 2u);
        EXPECT_EQ(journal.drafts().size(), deleted ? 1u : 2u);  // taken in by the journal too
    }
}

// A file that cannot be read keeps the picks in memory, with the reason; they are written as soon
// as a write succeeds, without another pick.
TEST(DraftReplayJournalInBackground, UnreadableFileKeepsPicksUntilAWriteSucceeds) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
    journal.write_in_background();
    draft_pick(journal, 0);
    EXPECT_EQ(journal.flush(), std::nullopt);
    fs::remove(path);
    fs::create_directory(path);
    draft_pick(journal, 1);
    // With the path blocked, flush has to come back with the reason rather than wait for a write
    // that cannot succeed.
    const std::optional<std::string> problem = journal.flush();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(path.string() + " is not a regular file"), std::string::npos) << *problem;
    EXPECT_EQ(journal.save_problem(), problem);
    fs::remove(path);
    while (chosen_on_disk(path) != first_chosen(2)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // No pick was added since the failure, so the thread tried again by itself. Flushing first
    // makes sure the outcome of that write is in before save_problem is read.
    EXPECT_EQ(journal.flush(), std::nullopt);
    EXPECT_EQ(journal.save_problem(), std::nullopt);
}

// While saves are held (a catch-up) nothing is written; the release writes once, everything.
TEST(DraftReplayJournalInBackground, HeldSavesWriteOnceAtTheRelease) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
    journal.write_in_background();
    journal.hold_saves(true);
    for (std::uint32_t pick = 0; pick < 5; ++pick) draft_pick(journal, pick);
    // Held picks are not a problem to report, and flush must return although they are still
    // unwritten.
    EXPECT_EQ(journal.flush(), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    journal.hold_saves(false);
    EXPECT_EQ(journal.flush(), std::nullopt);
    EXPECT_EQ(chosen_on_disk(path), first_chosen(5));
}

// Works in memory on a path that is not written. find_record is the strict search, while
// target_record_index falls back to the active record and reports an error when the event fits
// several. The steps build on each other through the active id and the status of the second
// record.
TEST(DraftReplayJournal, RecordLookups) {
    DraftReplayJournal journal = DraftReplayJournal::empty("unused/draft-history.json");
    journal.drafts().push_back(record_with_id("real"));
    journal.drafts().push_back(record_with_id("fallback-2"));
    journal.drafts().push_back(record_with_id("real"));
    // Two records carry this id, and the first one wins.
    EXPECT_EQ(journal.find_record(std::string("real"), ""), 0u);
    EXPECT_EQ(journal.find_record(std::string("none"), ""), std::nullopt);
    // Without a draft id only the active in-progress anonymous record of the same event.
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), std::nullopt);
    journal.set_active_record_id("fallback-2");
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), 1u);
    EXPECT_EQ(journal.find_record(std::nullopt, "Other"), std::nullopt);
    journal.drafts()[1].status = DraftStatus::Interrupted;
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), std::nullopt);
    // The active record now has the right event but a real id, so it is not taken for an
    // observation that names no draft.
    journal.set_active_record_id("real");
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), std::nullopt);

    // The event "x" fits no record, yet the active one is used: here the active id counts for more
    // than the event.
    EXPECT_EQ(*journal.target_record_index(std::nullopt, "x"), 0u);  // the active record
    journal.set_active_record_id(std::nullopt);
    // With nothing active, several records share the event and picking one would be a guess, so
    // this is an error. An empty or unknown event, by contrast, succeeds with no index.
    TAVO_EXPECT_ERROR_TEXT(journal.target_record_index(std::nullopt, "QuickDraft_LCI_20240101"),
                           "draft operation has ambiguous session identity");
    EXPECT_EQ(*journal.target_record_index(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(*journal.target_record_index(std::nullopt, "Other"), std::nullopt);
    EXPECT_EQ(*journal.target_record_index(std::string("fallback-2"), "x"), 1u);

    // The rows keep the order of the drafts, duplicates included, and carry the status as it was
    // changed above.
    const auto rows = journal.list();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].id, "fallback-2");
    EXPECT_EQ(rows[1].status, DraftStatus::Interrupted);
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay
