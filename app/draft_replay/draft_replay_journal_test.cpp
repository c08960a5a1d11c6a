#include "app/draft_replay/draft_replay_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

namespace fs = std::filesystem;
using tavo_base::testing::TempDir;

std::string read_text(const fs::path& path) {
    return *tavo_base::read_file(path, std::size_t{1} << 30);
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

DraftRecord record_with_id(std::string id) {
    DraftRecord record;
    record.id = std::move(id);
    record.event_name = "QuickDraft_LCI_20240101";
    return record;
}

std::string file_with_ids(const std::vector<std::string>& ids) {
    std::vector<DraftRecord> drafts;
    for (const std::string& id : ids) drafts.push_back(record_with_id(id));
    return *write_store_file(drafts, std::nullopt);
}

// Adds one record through the copy-on-write change.
tavo_base::Result<bool> add_record(DraftReplayJournal& journal, std::string id) {
    return journal.commit_change([&](DraftReplayJournal& copy) -> tavo_base::Result<bool> {
        copy.drafts().push_back(record_with_id(id));
        return true;
    });
}

TEST(DraftReplayJournal, NoFileStartsEmptyAndFirstSaveCreatesIt) {
    TempDir dir;
    const fs::path path = dir.path() / "AppData" / "Roaming" / "Tavo" / "draft-history.json";
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
    EXPECT_TRUE(journal.drafts().empty());
    EXPECT_EQ(journal.fallback_counter(), 1u);
    EXPECT_FALSE(journal.known_file_bytes());
    TAVO_ASSERT_OK(add_record(journal, "a"));
    const std::string written = read_text(path);
    EXPECT_EQ(journal.known_file_bytes(), written);
    EXPECT_FALSE(written.ends_with("\n"));
    // Saving again without an outside change passes the check.
    TAVO_ASSERT_OK(add_record(journal, "b"));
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
    write_text(path, R"({"version":1,"drafts":[{"id":1}]})");
    TAVO_EXPECT_ERROR_TEXT(
        DraftReplayJournal::create(path),
        "draft store load failed: corrupt JSON: invalid type: integer `1`, expected a string at "
        "line 1 column 30");
    fs::remove(path);
    fs::create_directory(path);  // metadata but no readable bytes
    const auto unreadable = DraftReplayJournal::create(path);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("draft store load failed: read ")) << unreadable.error();
}

TEST(DraftReplayJournal, FallbackCounterAndRecomputeAtLoad) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    struct Case {
        std::vector<std::string> ids;
        std::uint64_t counter;
    };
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

TEST(DraftReplayJournal, SaveRefusesOutsideChanges) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal journal, DraftReplayJournal::create(path));
    TAVO_ASSERT_OK(add_record(journal, "a"));

    // One byte edited outside: refused, file and journal unchanged.
    std::string edited = read_text(path);
    edited.back() = ' ';
    write_text(path, edited);
    TAVO_EXPECT_ERROR_TEXT(
        add_record(journal, "b"),
        "draft store save failed: existing store changed or is newer; refusing overwrite");
    EXPECT_EQ(read_text(path), edited);
    EXPECT_EQ(journal.drafts().size(), 1u);

    // Deleted outside: the read's error.
    fs::remove(path);
    const auto gone = add_record(journal, "b");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "draft store save failed: open " + path.string() +
                                ": No such file or directory");
    EXPECT_FALSE(fs::exists(path));

    // A file that appeared after a load that found none.
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal fresh, DraftReplayJournal::create(path));
    write_text(path, "{}");
    TAVO_EXPECT_ERROR_TEXT(add_record(fresh, "c"),
                           "draft store save failed: store appeared after load; refusing overwrite");
    EXPECT_EQ(read_text(path), "{}");
    EXPECT_TRUE(fresh.drafts().empty());
}

TEST(DraftReplayJournal, CorruptFileIsMovedAsideNewerFileNeverTouched) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    write_text(path, "{\"version\":1,");
    JournalLoad corrupt = DraftReplayJournal::load(path);
    ASSERT_TRUE(corrupt.error);
    EXPECT_TRUE(corrupt.error->starts_with("draft store load failed: corrupt JSON: EOF while parsing"))
        << *corrupt.error;
    EXPECT_TRUE(corrupt.journal.drafts().empty());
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

    // A corrupt file replaced by another before the first save is not moved: refused.
    write_text(path, "[");
    JournalLoad replaced = DraftReplayJournal::load(path);
    write_text(path, "[[");
    TAVO_EXPECT_ERROR_TEXT(
        add_record(replaced.journal, "a"),
        "draft store save failed: existing store changed or is newer; refusing overwrite");
    EXPECT_EQ(read_text(path), "[[");

    const std::string newer = R"({"version":2,"drafts":[]})";
    write_text(path, newer);
    JournalLoad later = DraftReplayJournal::load(path);
    EXPECT_EQ(later.error, "draft store load failed: unsupported newer version 2");
    TAVO_EXPECT_ERROR_TEXT(add_record(later.journal, "a"),
                           "draft store save failed: store appeared after load; refusing overwrite");
    EXPECT_EQ(read_text(path), newer);
    EXPECT_TRUE(later.journal.drafts().empty());
}

TEST(DraftReplayJournal, KilledSaveLeavesOldOrNewFile) {
    TempDir dir;
    const fs::path path = dir.path() / "draft-history.json";
    // Two journals of a few megabytes each, saved in turn by a child that is killed mid-way.
    std::vector<DraftRecord> small;
    std::vector<DraftRecord> large;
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
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << WEXITSTATUS(status);
    const std::string left = read_text(path);
    EXPECT_TRUE(left == small_text || left == large_text) << left.size();
    EXPECT_TRUE(DraftReplayJournal::create(path));
}

TEST(DraftReplayJournal, RecordLookups) {
    DraftReplayJournal journal = DraftReplayJournal::empty("unused/draft-history.json");
    journal.drafts().push_back(record_with_id("real"));
    journal.drafts().push_back(record_with_id("fallback-2"));
    journal.drafts().push_back(record_with_id("real"));
    EXPECT_EQ(journal.find_record(std::string("real"), ""), 0u);
    EXPECT_EQ(journal.find_record(std::string("none"), ""), std::nullopt);
    // Without a draft id only the active in-progress anonymous record of the same event.
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), std::nullopt);
    journal.set_active_record_id("fallback-2");
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), 1u);
    EXPECT_EQ(journal.find_record(std::nullopt, "Other"), std::nullopt);
    journal.drafts()[1].status = DraftStatus::Interrupted;
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), std::nullopt);
    journal.set_active_record_id("real");
    EXPECT_EQ(journal.find_record(std::nullopt, "QuickDraft_LCI_20240101"), std::nullopt);

    EXPECT_EQ(*journal.target_record_index(std::nullopt, "x"), 0u);  // the active record
    journal.set_active_record_id(std::nullopt);
    TAVO_EXPECT_ERROR_TEXT(journal.target_record_index(std::nullopt, "QuickDraft_LCI_20240101"),
                           "draft operation has ambiguous session identity");
    EXPECT_EQ(*journal.target_record_index(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(*journal.target_record_index(std::nullopt, "Other"), std::nullopt);
    EXPECT_EQ(*journal.target_record_index(std::string("fallback-2"), "x"), 1u);

    const auto rows = journal.list();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].id, "fallback-2");
    EXPECT_EQ(rows[1].status, DraftStatus::Interrupted);
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay
