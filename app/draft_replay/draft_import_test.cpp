/*
 * Drives the import through the real command registry, a fake shell and a two-thread pool, and
 * calls prepare_draft_import directly where only the preparation matters. The fixture records
 * emitted events and counts the Engines built, so a test can tell how far an import got. Tests
 * that go through the command call start() first, script the dialog's answer, then block in
 * import() until the reply arrives. The live Engine and the import-only ones use the same support
 * directory, which lets tests compare the files left on disk.
 */
#include "app/draft_replay/draft_import.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "app/draft_replay/draft_commands.hpp"
#include "app/engine/engine_test_support.hpp"
#include "app/runtime/command_table.hpp"
#include "app/runtime/core_context_test_support.hpp"
#include "app/shell/fake_shell.hpp"
#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_import_tests {
namespace {

namespace fs = std::filesystem;
using draft_replay::DraftRecord;

const fs::path k_sample = fs::path(TAVO_SOURCE_DIR) / "testdata" / "sample-lci-draft.log";

// Reads at most 64 MiB (1 << 26 bytes). A file that cannot be read yields a marker text, so a
// comparison fails visibly.
std::string read_all(const fs::path& path) { return tavo_base::read_file(path, 1 << 26).value_or("<missing>"); }

// Creates parent directories as needed and writes in binary mode, so the bytes on disk equal the
// text given.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A completed draft whose picks take `copies` copies of card 1 each (one pick per line).
std::string bulk_draft(const std::vector<int>& copies) {
    // For copies {2, 1} the log holds pick 1 with GrpIds [1,1], pick 2 with [1], then the
    // completion line. The request is JSON inside a JSON string, hence the doubled escapes.
    std::string log;
    int pick = 1;
    for (const int count : copies) {
        std::string ids;
        for (int i = 0; i < count; ++i) ids += (i ? ",1" : "1");
        log += "[UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {\"id\":\"1\",\"request\":\"{\\\"DraftId\\\":\\\"BULK\\\",\\\"GrpIds\\\":[" +
               ids + "],\\\"Pack\\\":1,\\\"Pick\\\":" + std::to_string(pick++) + "}\"}\n";
    }
    return log + "[UnityCrossThreadLogger]{\"DraftStatus\":\"Completed\"}\n";
}

class DraftImportTest : public testing::EngineTest {
protected:
    void SetUp() override { serve_builtin_lci(); }

    ImportEngineFactory import_factory() {
        return [this]() -> tavo_base::Result<Engine> {
            // Counted before creation, so a failed attempt counts too.
            ++engines_built;
            EngineServices import = services();
            import.import_only = true;
            return Engine::create(std::move(import));
        };
    }
    void start() {
        // The run-link half of the context is left at its defaults, as these tests call only
        // import_draft_log.
        engine = std::make_shared<SharedEngine>(make_engine());
        register_draft_commands(
            shell.commands(),
            DraftCommandContext{.import = DraftImportContext{
                                    .engine = engine,
                                    .tasks = tasks.get(),
                                    .pick_file = [this](const tavo_shell::OpenFileDialog& dialog) {
                                        return shell.pick_file(dialog);
                                    },
                                    .make_engine = import_factory(),
                                    .emit = [this](std::string event, nlohmann::json payload) {
                                        // Emission happens on a pool thread while the test thread
                                        // may read the list. A null payload is stored as
                                        // "draft-history-update null".
                                        std::lock_guard lock(emitted_mutex);
                                        emitted.push_back(event + " " + payload.dump());
                                    },
                                }});
    }
    // Calls import_draft_log from the dashboard and waits for its answer.
    tavo_shell::Answer import() {
        std::promise<tavo_shell::Answer> answer;
        std::future<tavo_shell::Answer> done = answer.get_future();
        shell.commands().call(tavo_shell::Invocation("import_draft_log", nlohmann::json::object(), "dashboard"),
                              tavo_shell::Responder("import_draft_log",
                                                    [&answer](tavo_shell::Answer a) { answer.set_value(std::move(a)); }),
                              "import_draft_log");
        // Turns a command that never answers into a test failure instead of a hang.
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "import_draft_log did not answer";
            return tavo_base::fail("no answer");
        }
        return done.get();
    }
    void pick(const fs::path& path) { shell.script_file_pick(std::optional(tavo_shell::PickedFile{"file://" + path.string(), path})); }
    std::vector<std::string> events() {
        // Returns a copy made under the lock, so callers can inspect it freely.
        std::lock_guard lock(emitted_mutex);
        return emitted;
    }

    tavo_shell::FakeShell shell{testing::core_context()};
    std::shared_ptr<SharedEngine> engine;
    std::shared_ptr<TaskPool> tasks = std::make_shared<TaskPool>(2);
    std::mutex emitted_mutex;
    std::vector<std::string> emitted;
    // Atomic because the factory runs on a pool thread when the command is used.
    std::atomic<int> engines_built = 0;
};

TEST_F(DraftImportTest, CancelAndPickerFailuresChangeNothing) {
    start();
    // Nothing is scripted yet, and the fake dialog then behaves as cancelled: the answer is a null
    // success, not an error.
    const tavo_shell::Answer cancelled = import();
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
    const std::vector<tavo_shell::OpenFileDialog> dialogs = shell.file_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], draft_log_dialog());
    EXPECT_FALSE(dialogs[0].title || dialogs[0].folder);
    EXPECT_EQ(dialogs[0].filters, (std::vector<tavo_shell::FileFilter>{{"Arena log", {"log", "txt"}}}));

    shell.script_file_pick(tavo_base::fail("no display"));
    TAVO_EXPECT_ERROR_TEXT(import(), "draft log picker failed: no display");
    // The entry has a URI but no local path, so the pick itself succeeds and the conversion to a
    // path fails.
    shell.script_file_pick(std::optional(tavo_shell::PickedFile{"sftp://host/Player.log", std::nullopt}));
    TAVO_EXPECT_ERROR_TEXT(import(), "draft log picker returned invalid path: the chosen entry "
                                     "sftp://host/Player.log is not a local file");
    pick(m_dir / "missing.log");
    const tavo_shell::Answer missing = import();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("draft log import I/O failed: open ")) << missing.error();
    EXPECT_TRUE(events().empty());
    // The missing file stops the import at parsing, before the factory is called; the picker
    // failures ended even earlier.
    EXPECT_EQ(engines_built, 0);
    EXPECT_TRUE(engine->lock()->journal.drafts().empty());
}

TEST_F(DraftImportTest, SampleDraftIsPreparedMergedAndAnnounced) {
    start();
    pick(k_sample);
    const tavo_shell::Answer receipt = import();
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    EXPECT_EQ(receipt->dump(), R"({"drafts_imported":1,"drafts_updated":0,"warnings":[]})");
    EXPECT_EQ(events(), (std::vector<std::string>{"draft-history-update null"}));

    // The file's exact text is kept to prove later that a repeated import does not rewrite it.
    const std::string saved = read_all(file("draft-history.json"));
    {
        // The guard's scope must close before the next import, whose merge needs this same lock
        // while the test thread waits for the answer.
        auto guard = engine->lock();
        ASSERT_EQ(guard->journal.drafts().size(), 1u);
        const DraftRecord& record = guard->journal.drafts()[0];
        EXPECT_EQ(record.source, draft_replay::DraftSource::Imported);
        EXPECT_EQ(record.set, "LCI");
        ASSERT_EQ(record.decisions.size(), 42u);
        // Names come from the card store the catalog's metadata filled.
        for (const draft_replay::ReplayCard& card : record.final_pool) {
            EXPECT_FALSE(card.name.starts_with("Card #")) << card.arena_id;
        }
        ASSERT_TRUE(record.build);
        EXPECT_EQ(record.build->kind, "reanalysis");
        // One card per pick: 42 decisions make a pool of 42.
        EXPECT_EQ(record.build->view.at("pool_size"), 42);
    }

    // The same file again: nothing new, nothing written, the event still goes out.
    pick(k_sample);
    const tavo_shell::Answer again = import();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ((*again)["drafts_imported"], 0);
    EXPECT_EQ((*again)["drafts_updated"], 0);
    EXPECT_EQ(read_all(file("draft-history.json")), saved);
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(DraftImportTest, ReviewLimitOfTheFinalPool) {
    const fs::path log = m_dir / "bulk.log";
    // 32 picks of 128 copies are 4096, the largest pool the preparation accepts.
    std::vector<int> copies(32, 128);  // 4096 copies
    write(log, bulk_draft(copies));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto records, prepare_draft_import(log, import_factory()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, draft_replay::DraftStatus::Completed);
    // All copies of card 1 are gathered in a single pool entry.
    EXPECT_EQ(records[0].final_pool.at(0).qty, 4096u);

    // One more copy makes 4097, which refuses the import as a whole.
    copies.push_back(1);
    write(log, bulk_draft(copies));
    TAVO_EXPECT_ERROR_TEXT(prepare_draft_import(log, import_factory()),
                           "recorded draft pool exceeds the review limit");

    // The sample log parses, so the error can only come from the factory; its text is wrapped in
    // the initialization prefix.
    TAVO_EXPECT_ERROR_TEXT(prepare_draft_import(k_sample, [] { return tavo_base::Result<Engine>(tavo_base::fail("disk full")); }),
                           "draft import initialization failed: disk full");
}

TEST_F(DraftImportTest, FailedMergeBecomesTheHistoryError) {
    start();
    pick(k_sample);
    ASSERT_TRUE(import().has_value());
    // A newer program rewrote the journal's file: the next merge may not overwrite it.
    write(file("draft-history.json"), R"({"version":2,"drafts":[]})");
    {
        auto guard = engine->lock();
        // Changes only the journal in memory. Without the missing pick the second import would
        // find nothing to add, skip the save and never meet the newer file.
        guard->journal.drafts()[0].decisions.pop_back();  // so the import has a pick to add
    }
    pick(k_sample);
    const std::string refused =
        "draft store save failed: existing store is an unsupported newer version 2; refusing overwrite";
    TAVO_EXPECT_ERROR_TEXT(import(), refused);
    // The merge error is also stored on the live Engine, where the history reads it.
    EXPECT_EQ(get_draft_history(*engine)["error"], refused);
    // The one event belongs to the first import; a refused merge announces nothing.
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(DraftImportTest, ImportOnlyEngineWritesNoHistoryFile) {
    // A legacy Limited record the live Engine would repair, and a journal it cannot read.
    const std::string matches =
        R"([{"id":"a","run_id":"run-a","completed_at_ms":10,"player_name":"Me","opponent_name":"You",)"
        R"("deck_name":"Deck","event_id":"PremierDraft_LCI_20231212","match_kind":"Limited","won":true,)"
        R"("games_won":2,"games_lost":0,"reason":"Concede"}])";
    write(file("matches.json"), matches);
    write(file("draft-history.json"), "{not json");
    // Called directly, without start(), so no live Engine touches the files during the test.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto records, prepare_draft_import(k_sample, import_factory()));
    EXPECT_EQ(records.size(), 1u);
    // Both seeded files must keep their exact bytes, even the journal that is not valid JSON.
    EXPECT_EQ(read_all(file("matches.json")), matches);
    EXPECT_EQ(read_all(file("draft-history.json")), "{not json");
    EXPECT_FALSE(fs::exists(file("ranks.json")));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_support)) ++entries;
    EXPECT_EQ(entries, 3u);  // cards.sqlite besides the two files
}

TEST_F(DraftImportTest, PoisonedEngineAtTheMerge) {
    start();
    try {
        auto guard = engine->lock();
        // Unwinding while the guard is held marks the shared Engine as unusable for later callers.
        throw std::runtime_error("unwound");
    } catch (const std::runtime_error&) {
    }
    pick(k_sample);
    // Preparation still succeeds, as it works on its own Engine; the import fails only when the
    // merge asks for the live one.
    TAVO_EXPECT_ERROR_TEXT(import(), "Companion state is unavailable");
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_import_tests
