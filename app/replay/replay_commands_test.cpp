// The replay commands through the command registry, on a real Engine, store and task pool: caller
// checks and their order, the frame bound, bookmarks, the poisoned Engine, emitted events, the
// fixed sentence of a job that throws, and the lock rule.

#include "app/replay/replay_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/replay/replay_command_frame.hpp"
#include "app/replay/replay_digest.hpp"
#include "app/replay/replay_engine_test_support.hpp"
#include "app/replay/replay_lock_order.hpp"
#include "app/replay/replay_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;
using replay_store::testing::make_game;
using tavo_shell::Answer;

// The refusal texts are spelled out here rather than taken from the program, so a change of
// wording shown to the page fails a test.
constexpr const char* k_dashboard_refusal = "Replay access is reserved for the companion dashboard";
constexpr const char* k_capture_refusal =
    "Bookmark capture is reserved for the Tavo overlay and companion dashboard";

// Arguments that every command accepts.
const std::map<std::string, json>& valid_args() {
    // Keyed by command name, so tests can loop over all twelve commands. The ids are well formed
    // but name nothing stored; an empty object marks a command that has no arguments.
    static const std::map<std::string, json> args{
        {"bookmark_current_game_moment", {{"expectedGameEpoch", 1}}},
        {"list_replay_bookmarks", json::object()},
        {"open_replay_bookmark", {{"bookmarkId", std::string(64, 'c')}}},
        {"list_game_replays", json::object()},
        {"import_game_replays", json::object()},
        {"get_game_replay_frame", {{"replayId", std::string(64, 'a')}, {"frameIndex", 0}}},
        {"get_game_log", {{"replayId", std::string(64, 'a')}}},
        {"get_game_note", {{"replayId", std::string(64, 'a')}}},
        {"save_game_note", {{"replayId", std::string(64, 'a')}, {"text", "note"}}},
        {"get_match_game_logs", {{"recordId", "m1"}}},
        {"get_history_recordings", json::object()},
        {"get_recorded_match_decks", {{"recordId", "m1"}}},
    };
    return args;
}

// Runs commands through the real registry and pool and records what they emit. The job counter and
// the event list let a test tell a call refused up front from one whose job ran, and the overlap
// count is compared around each test.
class ReplayCommands : public testing::ReplayEngineTest {
  protected:
    void SetUp() override {
        engine = std::make_shared<SharedEngine>(live_engine());
        store = std::make_shared<replay_store::ReplayStore>(root);
        ReplayCommandContext context{
            .engine = engine,
            .store = store,
            .tasks = tasks,
            .emitter = [this](std::string_view event, const json& payload) -> tavo_base::Result<void> {
                // Jobs emit from pool workers while the test thread reads the list, so both sides
                // take this mutex.
                std::lock_guard lock(m_mutex);
                events.emplace_back(event, payload);
                return tavo_base::fail("no page listens");  // ignored by the commands
            },
            .log_path = m_dir / "Player.log",
            .before_work = [this](std::string_view command) {
                // Counts jobs as they start. A call refused for its arguments, its window or its
                // precheck never gets here and leaves the count unchanged.
                ++jobs;
                // A command's name makes just that command throw a standard exception; "*" makes
                // whichever job runs throw an int, which a handler for std::exception would not
                // catch.
                if (throw_in == command) throw std::runtime_error("job failed");
                if (throw_in == "*") throw 42;
            },
        };
        register_replay_commands(registry, std::move(context));
        // The overlap counter is not reset between tests, so its starting value is kept and
        // TearDown looks at the difference.
        overlaps_before = replay_locks::overlaps();
    }
    // Each test of this fixture thereby also checks that no command held the Engine and a store
    // call together.
    void TearDown() override { EXPECT_EQ(replay_locks::overlaps(), overlaps_before); }

    // Turns the asynchronous command into a blocking call. The promise is shared with the
    // responder because a late answer may arrive after the wait has given up and this function has
    // returned.
    Answer call(const std::string& command, json args, const std::string& window = "dashboard") {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answered = promise->get_future();
        registry.call(tavo_shell::Invocation(command, std::move(args), window),
                      tavo_shell::Responder(command, [promise](Answer a) { promise->set_value(std::move(a)); }),
                      command);
        // The time limit turns a command that never answers into a named test failure instead of a
        // hang.
        if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer";
            return tavo_base::fail("no answer");
        }
        return answered.get();
    }
    // Counts the update events so far and checks on the way that each recorded payload is null.
    // The comparison adds one or zero to the count.
    std::size_t replay_events() {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& [event, payload] : events) {
            EXPECT_TRUE(payload.is_null());
            n += event == "game-replays-update";
        }
        return n;
    }
    // Throws while the guard is alive, so the guard is destroyed during unwinding; that is what
    // marks the Engine as poisoned. The assertion proves the setup worked before a test relies on
    // it.
    void poison_engine() {
        try {
            auto guard = engine->lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(engine->is_poisoned());
    }
    // A stored complete game with a bookmark of its last frame; the bookmark id.
    std::string stored_bookmark(const std::string& replay_id) {
        // Three frames, recorded at 1000 ms and complete. Saving the bookmark also stores the
        // recording as a file named after the replay id, which some tests delete afterwards.
        const auto summary = store->save_bookmark(make_game(replay_id, 3, 1000, true));
        EXPECT_TRUE(summary) << summary.error();
        return summary ? summary->bookmark.id : std::string();
    }

    std::filesystem::path root = m_dir / "game-replays";
    std::shared_ptr<SharedEngine> engine;
    std::shared_ptr<replay_store::ReplayStore> store;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, json>> events;
    // Atomic because workers increment it while the test thread reads it.
    std::atomic<int> jobs = 0;
    // Has no lock of its own: tests change it only between calls, after the previous answer has
    // arrived.
    std::string throw_in;
    std::uint64_t overlaps_before = 0;
    // Last, so the pool's workers are joined while everything its jobs use still exists.
    tavo_shell::CommandRegistry registry;
    // The registered handlers hold this pool too. It is released here first and ends when the
    // registry, destroyed next, drops those handlers.
    std::shared_ptr<TaskPool> tasks = std::make_shared<TaskPool>();
};

TEST_F(ReplayCommands, callers_are_checked_after_the_arguments_and_before_any_work) {
    for (const auto& [command, args] : valid_args()) {
        SCOPED_TRACE(command);
        const bool capture = command == "bookmark_current_game_moment";
        // Window labels must match exactly: a capital letter or a trailing space is enough to be
        // refused.
        for (const char* window : {"card-preview", "draft-badges", "Dashboard", "dashboard ", "main", "Main"}) {
            // "main" is the overlay's window, which may capture bookmarks, so that pair is left
            // out here and tried further down.
            if (capture && std::string_view(window) == "main") continue;
            TAVO_EXPECT_ERROR_TEXT(call(command, args, window), capture ? k_capture_refusal : k_dashboard_refusal);
        }
        // Without arguments there is no key to leave out, so the argument error cannot be
        // provoked.
        if (args.empty()) continue;
        // A refused window that also lacks a key gets the argument error.
        const Answer missing = call(command, json::object(), "card-preview");
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().starts_with("invalid args `")) << missing.error();
        EXPECT_NE(missing.error().find("` for command `" + command + "`: "), std::string::npos)
            << missing.error();
    }
    // None of the refused calls started a job, created the store's directory or sent an event.
    EXPECT_EQ(jobs, 0);
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(replay_events(), 0u);

    // The overlay may capture a bookmark (here there is no game of that epoch).
    TAVO_EXPECT_ERROR_TEXT(call("bookmark_current_game_moment", {{"expectedGameEpoch", 1}}, "main"),
                           "The live game changed before the bookmark was captured");
    // A negative number cannot be read as an unsigned index. The error names frameIndex although
    // "x" is no valid replay id either, since the id is checked later, by the store.
    const Answer negative = call("get_game_replay_frame", {{"replayId", "x"}, {"frameIndex", -1}});
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().starts_with("invalid args `frameIndex`")) << negative.error();
}

// Tests both sides of the frame limit, using the job count to show whether the call was stopped
// before or after it reached the pool.
TEST_F(ReplayCommands, frame_bound_before_any_file) {
    TAVO_EXPECT_ERROR_TEXT(call("get_game_replay_frame", {{"replayId", std::string(64, 'f')}, {"frameIndex", 6000}}),
                           "Replay frame index exceeds the recording limit");
    EXPECT_EQ(jobs, 0);
    // 5999 goes on to the store, which has no such recording.
    TAVO_EXPECT_ERROR_TEXT(call("get_game_replay_frame", {{"replayId", std::string(64, 'f')}, {"frameIndex", 5999}}),
                           "Replay storage is unavailable");
    // The second call did start a job, so its error comes from the store and not from the
    // precheck.
    EXPECT_EQ(jobs, 1);
}

TEST_F(ReplayCommands, stored_games_listed_read_and_annotated) {
    // The id is derived from the match and the game number, so saving the same game again would
    // use the same id.
    const std::string id = replay_store::replay_id_for_match("m1", 1);
    ASSERT_TRUE(store->save(make_game(id, 4, 1000, true)));

    // A clean listing carries an explicit null error beside its replays.
    TAVO_ASSERT_OK_AND_ASSIGN(const json listing, call("list_game_replays", json::object()));
    ASSERT_EQ(listing["replays"].size(), 1u);
    EXPECT_EQ(listing["replays"][0]["id"], id);
    EXPECT_TRUE(listing["error"].is_null());

    TAVO_ASSERT_OK_AND_ASSIGN(const json log, call("get_game_log", {{"replayId", id}}));
    EXPECT_EQ(log["replay"]["id"], id);
    EXPECT_EQ(log["partial"], false);
    // The test game's life falls by one per frame.
    ASSERT_FALSE(log["turns"].empty());
    EXPECT_EQ(log["turns"][0]["entries"][0]["text"], "Life changed from 20 to 19.");

    // Four frames have the indexes 0 to 3. Index 3 is the finished game, and index 4 passes the
    // general limit but lies outside this recording.
    TAVO_ASSERT_OK_AND_ASSIGN(const json frame, call("get_game_replay_frame", {{"replayId", id}, {"frameIndex", 3}}));
    EXPECT_EQ(frame["state"], "post_game");
    EXPECT_EQ(frame["frame_index"], 3);
    TAVO_EXPECT_ERROR_TEXT(call("get_game_replay_frame", {{"replayId", id}, {"frameIndex", 4}}),
                           "Recorded frame is outside this replay");

    // Notes pass the id and text unchanged; the store's own sentences reach the page unchanged.
    TAVO_ASSERT_OK_AND_ASSIGN(const json saved, call("save_game_note", {{"replayId", id}, {"text", " close game "}}));
    EXPECT_EQ(saved, (json{{"replayId", id}, {"text", " close game "}}));
    TAVO_ASSERT_OK_AND_ASSIGN(const json note, call("get_game_note", {{"replayId", id}}));
    EXPECT_EQ(note["text"], " close game ");
    // The id is not trimmed: one trailing space makes it invalid, and a path in place of an id
    // gets the same sentence.
    TAVO_EXPECT_ERROR_TEXT(call("get_game_note", {{"replayId", id + " "}}), "Invalid local replay handle");
    TAVO_EXPECT_ERROR_TEXT(call("get_game_log", {{"replayId", "../x"}}), "Invalid local replay handle");
    // A text of 4097 characters is too long and is refused whole, not cut to fit.
    TAVO_EXPECT_ERROR_TEXT(call("save_game_note", {{"replayId", id}, {"text", std::string(4097, 'n')}}),
                           "Replay game note exceeds its bounded text limit");
    // Saving a note is not announced, although it writes to the store.
    EXPECT_EQ(replay_events(), 0u);
}

TEST_F(ReplayCommands, live_bookmark_captured_listed_and_opened) {
    // The temporary guard lasts until the end of this statement, so the sample is fed under the
    // lock and the lock is free again before the first command needs it.
    feed_sample(*engine->lock(), testing::k_sample_mid_game);
    // The sample game has epoch 1, so asking for epoch 2 stands for a page that still shows
    // another game. Nothing is saved and no event is sent.
    TAVO_EXPECT_ERROR_TEXT(call("bookmark_current_game_moment", {{"expectedGameEpoch", 2}}),
                           "The live game changed before the bookmark was captured");
    EXPECT_EQ(replay_events(), 0u);

    TAVO_ASSERT_OK_AND_ASSIGN(const json summary,
                              call("bookmark_current_game_moment", {{"expectedGameEpoch", 1}}, "main"));
    EXPECT_EQ(summary["recording_status"], "retained");
    EXPECT_EQ(summary["partial"], true);  // the game is still running
    EXPECT_EQ(replay_events(), 1u);
    // The store chooses the id, so the later steps take it from the answer.
    const std::string bookmark_id = summary["id"];

    TAVO_ASSERT_OK_AND_ASSIGN(const json listing, call("list_replay_bookmarks", json::object()));
    ASSERT_EQ(listing["bookmarks"].size(), 1u);
    EXPECT_EQ(listing["bookmarks"][0]["id"], bookmark_id);

    TAVO_ASSERT_OK_AND_ASSIGN(const json opened, call("open_replay_bookmark", {{"bookmarkId", bookmark_id}}));
    EXPECT_EQ(opened["availability"], "available");
    EXPECT_EQ(opened["partial"], true);
    EXPECT_EQ(opened["reason"], "The bounded replay or game log is partial");
    EXPECT_EQ(opened["bookmark"]["id"], bookmark_id);
    // The opened frame is the one that was live at the capture, not simply the first of the
    // recording.
    EXPECT_EQ(opened["frame"]["frame_index"], summary["frame_index"]);
    EXPECT_EQ(opened["log"]["partial"], true);
    // Listing and opening only read, so the count stays at the one event of the capture.
    EXPECT_EQ(replay_events(), 1u);

    // A store that is no longer private fails the save: its sentence, and no event.
    ASSERT_EQ(::chmod(root.c_str(), 0750), 0);
    TAVO_EXPECT_ERROR_TEXT(call("bookmark_current_game_moment", {{"expectedGameEpoch", 1}}),
                           "Replay storage is not private to the current user");
    EXPECT_EQ(replay_events(), 1u);
}

// Opens one bookmark twice, with its recording present and then deleted, to show both shapes of
// the answer.
TEST_F(ReplayCommands, bookmarks_of_complete_and_gone_replays) {
    const std::string id = replay_store::replay_id_for_match("m1", 1);
    const std::string bookmark_id = stored_bookmark(id);
    TAVO_ASSERT_OK_AND_ASSIGN(json opened, call("open_replay_bookmark", {{"bookmarkId", bookmark_id}}));
    EXPECT_EQ(opened["availability"], "available");
    // A complete recording with a complete log gives no reason, unlike the running game in the
    // test above.
    EXPECT_EQ(opened["partial"], false);
    EXPECT_TRUE(opened["reason"].is_null());
    EXPECT_EQ(opened["frame"]["state"], "post_game");
    EXPECT_EQ(opened["log"]["replay"]["id"], id);

    TAVO_EXPECT_ERROR_TEXT(call("open_replay_bookmark", {{"bookmarkId", "not-an-id"}}), "Invalid bookmark id");

    // Deletes the recording but keeps the bookmark, so the bookmark still resolves while its game
    // is gone.
    std::filesystem::remove(root / (id + ".jsonl"));
    TAVO_ASSERT_OK_AND_ASSIGN(opened, call("open_replay_bookmark", {{"bookmarkId", bookmark_id}}));
    EXPECT_EQ(opened["availability"], "unavailable");
    EXPECT_EQ(opened["partial"], true);
    // The store's own reason is passed on here; the fixed sentence about partial logs is used only
    // for a bookmark that could be opened.
    EXPECT_EQ(opened["reason"], "Replay storage unavailable (NotFound)");
    EXPECT_TRUE(opened["frame"].is_null());
    EXPECT_TRUE(opened["log"].is_null());
}

// Splits the commands by what they need: those that use only the store go on working, and those
// that read live state answer with one common sentence.
TEST_F(ReplayCommands, poisoned_engine_stops_only_the_engine_work) {
    const std::string gone = replay_store::replay_id_for_match("m1", 1);
    const std::string kept = replay_store::replay_id_for_match("m1", 2);
    const std::string gone_bookmark = stored_bookmark(gone);
    const std::string kept_bookmark = stored_bookmark(kept);
    std::filesystem::remove(root / (gone + ".jsonl"));
    poison_engine();

    EXPECT_TRUE(call("list_game_replays", json::object()));
    EXPECT_TRUE(call("list_replay_bookmarks", json::object()));
    EXPECT_TRUE(call("save_game_note", {{"replayId", kept}, {"text", "n"}}));
    EXPECT_TRUE(call("get_game_note", {{"replayId", kept}}));
    // This bookmark's recording was removed, so the command returns before it asks for the Engine
    // and succeeds despite the poisoning.
    TAVO_ASSERT_OK_AND_ASSIGN(const json opened, call("open_replay_bookmark", {{"bookmarkId", gone_bookmark}}));
    EXPECT_EQ(opened["availability"], "unavailable");
    std::filesystem::copy_file(TAVO_SOURCE_DIR "/testdata/sample-game.log", m_dir / "Player.log");
    // The import reads the log file and writes to the store, so it does not need the Engine
    // either.
    EXPECT_TRUE(call("import_game_replays", json::object()));

    // The same open command fails here because the kept recording has to be shown through the
    // Engine. The history listing fails too, although no saved match was added.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"bookmark_current_game_moment", {{"expectedGameEpoch", 1}}},
             {"get_game_replay_frame", {{"replayId", kept}, {"frameIndex", 0}}},
             {"get_game_log", {{"replayId", kept}}},
             {"open_replay_bookmark", {{"bookmarkId", kept_bookmark}}},
             {"get_match_game_logs", {{"recordId", "m1"}}},
             {"get_history_recordings", json::object()},
             {"get_recorded_match_decks", {{"recordId", "m1"}}},
         }) {
        TAVO_EXPECT_ERROR_TEXT(call(command, args), "Companion state is unavailable");
    }
}

TEST_F(ReplayCommands, import_announces_every_attempt) {
    // There is no Player.log yet, so the import fails, and it is announced all the same.
    const Answer failed = call("import_game_replays", json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(replay_events(), 1u);

    std::filesystem::copy_file(TAVO_SOURCE_DIR "/testdata/sample-game.log", m_dir / "Player.log");
    TAVO_ASSERT_OK_AND_ASSIGN(const json imported, call("import_game_replays", json::object()));
    EXPECT_EQ(imported["imported_count"], 1);
    // One event for the failed attempt and one for the successful one.
    EXPECT_EQ(replay_events(), 2u);

    // The hook throws before the import function is entered, so the object that announces on
    // destruction never exists.
    throw_in = "import_game_replays";
    TAVO_EXPECT_ERROR_TEXT(call("import_game_replays", json::object()), "Replay import failed");
    EXPECT_EQ(replay_events(), 2u);  // the job failed before the import began
}

TEST_F(ReplayCommands, a_job_that_throws_answers_the_fixed_sentence) {
    // All twelve commands are listed, including the three saved-match commands that are registered
    // by a separate function.
    const std::pair<const char*, const char*> sentences[] = {
        {"bookmark_current_game_moment", "Replay bookmark save failed"},
        {"list_replay_bookmarks", "Replay bookmark listing failed"},
        {"open_replay_bookmark", "Replay bookmark open failed"},
        {"list_game_replays", "Replay listing failed"},
        {"import_game_replays", "Replay import failed"},
        {"get_game_replay_frame", "Replay frame lookup failed"},
        {"get_game_log", "Game log lookup failed"},
        {"get_game_note", "Game note lookup failed"},
        {"save_game_note", "Game note save failed"},
        {"get_match_game_logs", "Saved match game-log lookup failed"},
        {"get_history_recordings", "Recorded-history lookup failed"},
        {"get_recorded_match_decks", "Recorded submitted-deck lookup failed"},
    };
    for (const auto& [command, sentence] : sentences) {
        // Set again for each command, so the exception comes from the job that this call starts.
        throw_in = command;
        TAVO_EXPECT_ERROR_TEXT(call(command, valid_args().at(command)), sentence);
    }
    // Not only standard exceptions.
    throw_in = "*";
    TAVO_EXPECT_ERROR_TEXT(call("get_game_log", valid_args().at("get_game_log")), "Game log lookup failed");
    // The list includes the import, which also stays silent because its work never began.
    EXPECT_EQ(replay_events(), 0u);
    // The exceptions were thrown while no job held the Engine, so it stays usable.
    EXPECT_FALSE(engine->is_poisoned());
}

// ---- Saved matches ----

class SavedMatches : public ReplayCommands {
  protected:
    // A record with nothing but an id is enough to make a match known to the Engine; its
    // recordings are stored separately with store_game.
    void add_record(const std::string& id) {
        MatchRecord record;
        record.id = id;
        engine->lock()->matches.push_back(record);
    }
    // Stores a complete game of two frames and returns its id. The record id and game number give
    // the replay id, which ties the recording to a saved match.
    std::string store_game(const std::string& record_id, std::uint32_t game_number,
                           std::uint64_t recorded_at_ms, std::map<std::uint32_t, std::uint32_t> deck) {
        auto game = make_game(replay_store::replay_id_for_match(record_id, game_number), 2,
                              recorded_at_ms, true);
        // make_game receives just the finished id, so the game number has to be set here for the
        // tests that expect game order.
        game.meta.game_number = game_number;
        // Gives both frames the same deck, replacing the one make_game supplies, so the expected
        // cards are exactly those passed in.
        for (auto& frame : game.frames) frame.state.edit().deck = deck;
        EXPECT_TRUE(store->save(game));
        return game.meta.id;
    }
    // A listed recording that no longer loads: its frames line is cut.
    void cut_frames(const std::string& id) {
        const auto path = root / (id + ".jsonl");
        const std::string bytes = replay_store::testing::read_bytes(path);
        // Keeps the first line, its newline and one character of the next. With the newline at
        // position 10, twelve characters remain: the listing still finds the game, but loading it
        // fails.
        replay_store::testing::write_bytes(path, bytes.substr(0, bytes.find('\n') + 2));
    }
    // A recording the listing reports as unreadable.
    void unreadable_recording() {
        // Belongs to a match the Engine does not know, so it affects the listing's error text and
        // no match's answer. Mode 0644 lets other users read the file, which the store does not
        // accept.
        const std::string id = store_game("other", 1, 50, {{1, 1}});
        ASSERT_EQ(::chmod((root / (id + ".jsonl")).c_str(), 0644), 0);
    }
    // Collects ids in answer order, so one comparison checks both content and order. Some answers
    // name the field replay_id and others id.
    static std::vector<std::string> ids(const json& replays) {
        std::vector<std::string> out;
        for (const json& replay : replays) out.push_back(replay.contains("replay_id") ? replay["replay_id"] : replay["id"]);
        return out;
    }
};

constexpr const char* k_no_game_log = "No game log is available for this saved match.";
constexpr const char* k_no_deck = "No recorded deck is available for this saved match.";
constexpr const char* k_unreadable = "1 local recording(s) are unreadable; other recordings remain available.";

// The store's directory is made unusable first, so a normal answer proves that an unknown record
// was settled without a store call.
TEST_F(SavedMatches, unknown_records_answer_without_opening_the_store) {
    add_record("m1");
    std::filesystem::create_directories(root);
    ASSERT_EQ(::chmod(root.c_str(), 0750), 0);  // any store call would fail
    // Record ids are compared exactly: other case or surrounding spaces make "m1" unknown.
    for (const char* record : {"x", "M1", " m1", "m1 "}) {
        SCOPED_TRACE(record);
        TAVO_ASSERT_OK_AND_ASSIGN(const json logs, call("get_match_game_logs", {{"recordId", record}}));
        EXPECT_EQ(logs, (json{{"replays", json::array()}, {"error", k_no_game_log}}));
        TAVO_ASSERT_OK_AND_ASSIGN(const json decks, call("get_recorded_match_decks", {{"recordId", record}}));
        EXPECT_EQ(decks, (json{{"record_id", record}, {"games", json::array()}, {"error", k_no_deck}}));
    }
    // A known record reaches the store, whose sentence is the answer.
    TAVO_EXPECT_ERROR_TEXT(call("get_match_game_logs", {{"recordId", "m1"}}),
                           "Replay storage is not private to the current user");
    // The history listing takes no record id, so it has no such shortcut and meets the store's
    // error directly.
    TAVO_EXPECT_ERROR_TEXT(call("get_history_recordings", json::object()),
                           "Replay storage is not private to the current user");
}

TEST_F(SavedMatches, known_records_without_recordings_drop_the_listing_error) {
    unreadable_recording();
    // A readable recording whose match is not in the Engine's list; the history leaves it out
    // rather than inventing a record for it.
    store_game("m2", 1, 100, {{1, 1}});
    TAVO_ASSERT_OK_AND_ASSIGN(json answer, call("get_history_recordings", json::object()));
    EXPECT_EQ(answer, (json{{"records", json::array()}, {"error", k_unreadable}}));

    add_record("m1");
    TAVO_ASSERT_OK_AND_ASSIGN(answer, call("get_match_game_logs", {{"recordId", "m1"}}));
    // A page asking about one match is told that it has no log; the unreadable file of some other
    // match is not mentioned.
    EXPECT_EQ(answer, (json{{"replays", json::array()}, {"error", k_no_game_log}}));
    TAVO_ASSERT_OK_AND_ASSIGN(answer, call("get_recorded_match_decks", {{"recordId", "m1"}}));
    EXPECT_EQ(answer, (json{{"record_id", "m1"}, {"games", json::array()}, {"error", k_no_deck}}));
    TAVO_ASSERT_OK_AND_ASSIGN(answer, call("get_history_recordings", json::object()));
    // The history covers the whole store, so it keeps the error, and a match without recordings
    // gets no entry.
    EXPECT_EQ(answer, (json{{"records", json::array()}, {"error", k_unreadable}}));
}

TEST_F(SavedMatches, recordings_in_listing_order_and_in_game_order) {
    add_record("m2");
    add_record("m1");
    // The times differ from the game numbers on purpose: newest first gives g1, g3, g2 (3000,
    // 2000, 1000), while game order gives g1, g2, g3.
    const std::string g1 = store_game("m1", 1, 3000, {{1, 2}});
    const std::string g2 = store_game("m1", 2, 1000, {{2, 1}});
    const std::string g3 = store_game("m1", 3, 2000, {{3, 1}});
    const std::string m2 = store_game("m2", 1, 4000, {{4, 1}});
    unreadable_recording();
    // Card 2 gets no entry because the one game that uses it is cut before the decks are read.
    add_card(1, "First Card", "Creature");
    add_card(3, "Third Card", "Instant");

    TAVO_ASSERT_OK_AND_ASSIGN(const json logs, call("get_match_game_logs", {{"recordId", "m1"}}));
    EXPECT_EQ(ids(logs["replays"]), (std::vector<std::string>{g1, g3, g2}));  // newest first
    // With recordings to show, the listing error stays in the answer beside them, unlike for a
    // match that has none.
    EXPECT_EQ(logs["error"], k_unreadable);

    TAVO_ASSERT_OK_AND_ASSIGN(const json history, call("get_history_recordings", json::object()));
    ASSERT_EQ(history["records"].size(), 2u);
    EXPECT_EQ(history["records"][0]["record_id"], "m2");
    EXPECT_EQ(ids(history["records"][0]["replays"]), (std::vector<std::string>{m2}));
    EXPECT_EQ(ids(history["records"][1]["replays"]), (std::vector<std::string>{g1, g2, g3}));
    EXPECT_EQ(history["records"][1]["replays"][0]["frame_count"], 2);
    EXPECT_EQ(history["error"], k_unreadable);

    // One of three no longer loads: the others still give their decks.
    cut_frames(g2);
    TAVO_ASSERT_OK_AND_ASSIGN(const json decks, call("get_recorded_match_decks", {{"recordId", "m1"}}));
    EXPECT_EQ(decks["record_id"], "m1");
    ASSERT_EQ(decks["games"].size(), 3u);
    EXPECT_EQ(ids(decks["games"]), (std::vector<std::string>{g1, g2, g3}));
    EXPECT_EQ(decks["games"][0]["status"], "recorded");
    EXPECT_EQ(decks["games"][0]["cards"][0]["name"], "First Card");
    // The broken game keeps its place with a status of its own, so the positions still match the
    // game numbers.
    EXPECT_EQ(decks["games"][1]["status"], "unavailable");
    EXPECT_EQ(decks["games"][2]["cards"][0]["name"], "Third Card");
    // One failed game changes the error text but not the success of the command.
    EXPECT_EQ(decks["error"], "Some recorded games could not provide a submitted deck; other games remain available.");
}

// Checks the id collection directly, without store or Engine, on a mix of loaded and failed games.
TEST(SavedMatchCards, only_the_games_that_loaded_add_card_ids) {
    auto loaded_game = [](std::map<std::uint32_t, std::uint32_t> deck) {
        tavo_log::replay::ReplayGame game = make_game(std::string(64, 'a'), 2);
        // Changes the second frame and leaves the first as make_game built it, so the result shows
        // that the decks of all frames are gathered, not just one.
        game.frames[1].state.edit().deck = std::move(deck);
        return game;
    };
    // The failed load sits between two good ones, so stopping at the first failure would lose card
    // 6.
    const std::vector<history_decks::LoadedReplay> loaded{
        {{}, loaded_game({{5, 1}})},
        {{}, tavo_base::fail("Replay frame data is incomplete")},
        {{}, loaded_game({{6, 2}})},
    };
    // make_game's own deck is 9, 10 and 70001 in the first frame of each.
    EXPECT_EQ(replay_commands::loaded_deck_card_ids(loaded),
              (std::set<std::uint32_t>{5, 6, 9, 10, 70001}));
}

class ReplayLockOrder : public testing::ReplayEngineTest {};

// Tests the counter that the command tests rely on: a count that never rose would make their check
// in TearDown meaningless.
TEST_F(ReplayLockOrder, holding_both_counts_an_overlap) {
    SharedEngine engine(make_engine());
    const std::uint64_t before = replay_locks::overlaps();
    {
        // The hold ends with this block, so the store call after it counts as one after the other
        // and adds nothing.
        auto held = replay_locks::EngineHold::take(engine);
        ASSERT_TRUE(held);
    }
    replay_locks::store_call([] { return 0; });
    EXPECT_EQ(replay_locks::overlaps(), before);
    {
        // Here the hold is still alive during the store call, which counts as one overlap.
        auto held = replay_locks::EngineHold::take(engine);
        replay_locks::store_call([] { return 0; });
    }
    EXPECT_EQ(replay_locks::overlaps(), before + 1);
    // The reverse nesting, with the Engine taken inside a store call, is counted as well and
    // brings the total to two.
    replay_locks::store_call([&] { return replay_locks::EngineHold::take(engine).has_value(); });
    EXPECT_EQ(replay_locks::overlaps(), before + 2);
}

}  // namespace
}  // namespace tavo_overlay_lib
