/*
 * Checks the JSON that `ui_snapshot` builds from an Engine, the view callbacks and an environment.
 * The tests set Engine fields directly, take a snapshot through the fixture and compare keys and
 * values: the shorter form while replaying, the full form afterwards, and the masked deck of a
 * live game whose tracking is lost. One test also drives the draft journal through a failed and a
 * recovered save, reading the result through the same snapshot. The deck comes from a JSON value
 * held by the fixture, so a test can tell what the snapshot changed from what it was given.
 */
#include "app/runtime/ui_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/engine/engine_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

// A deck view's JSON with every field the mask touches, and some it must keep.
nlohmann::json deck_json() {
    // The extra braces around the `cards` and `zones` entries make each an array with one object,
    // which is why the masking test indexes them with `[0]`.
    return {
        {"deck_name", "Mono Red"},
        {"library_size", 33},
        {"lands_remaining", 14},
        {"draw_land_pct", 42.4},
        {"curve", {1, 2, 3}},
        {"land_odds", {{"next", 0.4}}},
        {"zone_tracking_complete", true},
        {"remaining_counts_exact", true},
        {"partial_counts_verified", true},
        {"cards", {{{"arena_id", 7}, {"remaining", 3}, {"draw_pct", 9.1}, {"qty", 4}}}},
        {"zones", {{{"zone", "hand"}, {"count", 7}, {"complete", true}}}},
    };
}

class UiSnapshotTest : public testing::EngineTest {
  protected:
    UiSnapshotTest() {
        // The callback ignores the view it is handed and returns a copy of `stored_deck`. An empty
        // `DeckView{}` on the Engine is therefore enough to get a full deck into the snapshot.
        views.deck = [this](const DeckView&) { return stored_deck; };
    }
    nlohmann::json snapshot(Engine& engine, SnapshotEnvironment environment = {}) {
        return ui_snapshot(engine, views, environment);
    }
    SnapshotViews views;
    nlohmann::json stored_deck = deck_json();
};

std::vector<std::string> keys(const nlohmann::json& object) {
    // nlohmann's default object type keeps its keys sorted, so the expected lists in the tests are
    // written in alphabetical order, not in the order the snapshot fills them.
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

TEST_F(UiSnapshotTest, replaying_form_has_ten_keys_and_syncs) {
    Engine engine = make_engine();
    engine.set_replaying(true);
    engine.activity = "draft";
    engine.companion_view = "gameplay";
    engine.tracking_error = "lost the game state";
    engine.user_hidden = true;
    // With a deck view present, the null `deck` expected below shows that replaying withholds the
    // deck, not that there was none to show.
    engine.last_deck_view = DeckView{};
    const auto out = snapshot(engine, {.overlay_tab = "history"});
    EXPECT_EQ(keys(out), (std::vector<std::string>{"activity", "companion_view", "deck",
                                                    "deck_stats", "draft", "draft_summary",
                                                    "gameplay", "overlay_tab", "tracking_error",
                                                    "user_hidden"}));
    // The stored activity is "draft", but replaying replaces it in the output. The view, error and
    // hidden flag set above pass through unchanged.
    EXPECT_EQ(out["activity"], "syncing");
    EXPECT_TRUE(out["deck"].is_null());
    EXPECT_EQ(out["companion_view"], "gameplay");
    EXPECT_EQ(out["tracking_error"], "lost the game state");
    EXPECT_EQ(out["user_hidden"], true);
    EXPECT_EQ(out["overlay_tab"], "history");
}

// A draft history that cannot be written keeps this run's picks in memory, and the draft status
// the overlay reads says why; once the file can be written the picks are on disk (without another
// pick) and the reason is gone.
TEST_F(UiSnapshotTest, unwritable_draft_history_is_in_the_draft_status_until_a_save_succeeds) {
    namespace fs = std::filesystem;
    // The Engine is built by hand here because the journal must write in the background: the
    // recovery below depends on a save that no call in the test asks for.
    EngineServices writer = services();
    writer.journal_in_background = true;
    auto created = Engine::create(std::move(writer));
    ASSERT_TRUE(created) << created.error();
    Engine& engine = *created;
    engine.set_replaying(false);
    engine.draft_event_name = "PremierDraft_LCI_20231212";
    const fs::path path = engine.journal.path();
    // Records one complete decision: the pack as shown, with the taken card first of three, then
    // the pick under the same pick number. The lambda returns nothing because a gtest `ASSERT_`
    // needs a void function, and a failed one leaves only the lambda.
    const auto draft = [&](std::uint32_t pick, std::uint32_t taken) {
        tavo_log::Pack shown;
        shown.pick_number = pick;
        shown.card_ids = {taken, 90001, 90002};
        tavo_log::Pick made;
        made.pick_number = pick;
        made.card_ids = {taken};
        ASSERT_TRUE(engine.record_draft_observation(shown, "D", true, std::nullopt));
        ASSERT_TRUE(engine.record_draft_observation(made, "D", true, std::nullopt));
    };
    // Flattens the journal's drafts into the chosen card ids in order, so the copy in memory and
    // the one read from disk can be compared with the same list.
    const auto chosen = [](const draft_replay::DraftReplayJournal& journal) {
        std::vector<std::uint32_t> ids;
        for (const auto& record : journal.drafts()) {
            for (const auto& decision : record.decisions) {
                for (const auto& card : decision.chosen) ids.push_back(card.arena_id);
            }
        }
        return ids;
    };
    const auto unsaved = [&] { return snapshot(engine)["draft_status"]["journal_unsaved"]; };

    draft(0, 91001);
    // An empty result means the save succeeded. Flushing here settles the first pick before its
    // file is swapped for a folder, so only the second pick meets the failure.
    EXPECT_EQ(engine.journal.flush(), std::nullopt);
    EXPECT_EQ(unsaved(), nullptr);
    fs::remove(path);
    fs::create_directory(path);  // a folder in the file's place: nothing can read or replace it
    ::testing::internal::CaptureStderr();
    draft(1, 91002);
    const std::optional<std::string> problem = engine.journal.flush();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(path.string() + " is not a regular file"), std::string::npos) << *problem;
    // The snapshot must carry the very text that the flush returned, not a summary of it.
    EXPECT_EQ(unsaved(), *problem);
    EXPECT_EQ(chosen(engine.journal), (std::vector<std::uint32_t>{91001, 91002}));  // kept in memory

    // Removes the empty folder and then only waits: the regular file has to reappear without
    // another pick or flush. The flush after the loop confirms that nothing is left unsaved.
    fs::remove(path);
    while (!fs::is_regular_file(path)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine.journal.flush(), std::nullopt);
    EXPECT_EQ(unsaved(), nullptr);
    // A second journal opened on the same path has only the file to read from, so finding both ids
    // proves that the pick made during the failure was written too.
    auto on_disk = draft_replay::DraftReplayJournal::create(path);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(chosen(*on_disk), (std::vector<std::uint32_t>{91001, 91002}));
}

TEST_F(UiSnapshotTest, full_form_outside_a_game) {
    Engine engine = make_engine();
    engine.set_replaying(false);
    auto out = snapshot(engine);
    // The ten keys of the replaying form plus `draft_status` and `sim`.
    EXPECT_EQ(keys(out), (std::vector<std::string>{"activity", "companion_view", "deck",
                                                    "deck_stats", "draft", "draft_status",
                                                    "draft_summary", "gameplay", "overlay_tab",
                                                    "sim", "tracking_error", "user_hidden"}));
    // Nothing going on: the stored empty text, not "idle".
    EXPECT_EQ(out["activity"], "");
    EXPECT_EQ(out["draft_status"], nlohmann::json({{"detected", false}, {"error", nullptr}, {"journal_unsaved", nullptr}}));
    EXPECT_TRUE(out["overlay_tab"].is_null());
    EXPECT_TRUE(out["companion_view"].is_null());

    // The same Engine is read again after its fields change, so the snapshot has to follow the
    // current state. The activity "draft" turns `detected` on, and the build error appears as
    // `error`.
    engine.activity = "draft";
    engine.draft_build_error = "no signed catalog";
    engine.draft_summary_payload = nlohmann::json{{"kind", "retained"}};
    out = snapshot(engine);
    EXPECT_EQ(out["activity"], "draft");
    EXPECT_EQ(out["draft_status"],
              nlohmann::json({{"detected", true}, {"error", "no signed catalog"}, {"journal_unsaved", nullptr}}));
    EXPECT_EQ(out["draft_summary"], nlohmann::json({{"kind", "retained"}}));
}

TEST_F(UiSnapshotTest, live_game_masks_the_deck_only_while_tracking_is_lost) {
    Engine engine = make_engine();
    engine.set_replaying(false);
    engine.match_tracker.in_game = true;
    // The stored activity stays "draft" for the whole test. During a game the output ignores it,
    // reading "syncing" while tracking is lost and "deck" once it is back, and `detected` stays
    // false in both.
    engine.activity = "draft";
    engine.last_deck_view = DeckView{};
    engine.tracking_error = "state chain broken";

    auto out = snapshot(engine);
    EXPECT_EQ(out["activity"], "syncing");
    EXPECT_EQ(out["draft_status"]["detected"], false);
    // Starting from the full deck means the fields not overwritten here, such as `deck_name`,
    // `arena_id`, `qty` and the zone's name, must come through unmasked. Numbers become null and
    // claims of completeness become false.
    nlohmann::json expected = deck_json();
    for (const char* key : {"library_size", "lands_remaining", "draw_land_pct", "curve", "land_odds"}) {
        expected[key] = nullptr;
    }
    for (const char* key :
         {"zone_tracking_complete", "remaining_counts_exact", "partial_counts_verified"}) {
        expected[key] = false;
    }
    expected["cards"][0]["remaining"] = nullptr;
    expected["cards"][0]["draw_pct"] = nullptr;
    expected["zones"][0]["count"] = nullptr;
    expected["zones"][0]["complete"] = false;
    EXPECT_EQ(out["deck"], expected);
    EXPECT_EQ(stored_deck, deck_json()) << "the stored view is not changed";

    // Clearing the error is the only change between the two snapshots, so it alone must bring the
    // full deck back.
    engine.tracking_error.reset();
    out = snapshot(engine);
    EXPECT_EQ(out["activity"], "deck");
    EXPECT_EQ(out["deck"], deck_json());
    EXPECT_EQ(out["draft_status"]["detected"], false);
}

TEST_F(UiSnapshotTest, debug_line_names_replaying_activity_and_deck) {
    Engine engine = make_engine();
    ::testing::internal::CaptureStderr();
    // Nothing has been set on this Engine yet: it starts out replaying, and its empty activity is
    // written as "idle" in the debug line.
    snapshot(engine, {.overlay_tab = std::nullopt, .debug = true});
    engine.set_replaying(false);
    engine.activity = "draft";
    engine.last_deck_view = DeckView{};
    snapshot(engine, {.overlay_tab = std::nullopt, .debug = true});
    // Without `debug` the snapshot writes nothing, so the captured text holds two lines for three
    // calls.
    snapshot(engine);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[snapshot] replaying=true activity=idle deck=false\n"
              "[snapshot] replaying=false activity=draft deck=true\n");
}

}  // namespace
}  // namespace tavo_overlay_lib
