// SPDX-License-Identifier: MIT
// The game logs view over the real replay commands and a replay store in a fixture folder: the
// dashboard-only access through the real bridge, and a note saved through the page that is read
// back after the store is opened again over the same folder and the page reloaded.
#include <webkit2/webkit2.h>

#include <memory>

#include "app/replay/replay_commands.hpp"
#include "app/replay/replay_test_support.hpp"
#include "app/ui/game_pages_fixture.hpp"
#include "base/testing.hpp"

namespace tavo_shell::game_pages {
namespace {

using nlohmann::json;
namespace replay_store = tavo_overlay_lib::replay_store;

const char* const k_probe_page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
const char* const k_invoke_list = R"(try { return await window.__TAVO__.core.invoke('list_game_replays'); }
    catch (e) { return 'refused: ' + String(e); })";

class RealReplayCommandsPage : public GamePagesTest {
  protected:
    void SetUp() override {
        GamePagesTest::SetUp();
        add_file("/probe.html", k_probe_page);
        start_store();
    }
    // A store over the fixture folder and the real commands, as a fresh start of the program
    // registers them; the commands that need the Engine are answered here.
    void start_store() {
        store = std::make_shared<replay_store::ReplayStore>(home / "game-replays");
        tavo_overlay_lib::ReplayCommandContext context;
        context.store = store;
        context.tasks = tasks;
        context.log_path = home / "Player.log";
        tavo_overlay_lib::register_replay_commands(shell().commands(), std::move(context));
        answer("get_history_recordings", [this](const json&) -> Answer { return recordings; });
        answer("get_game_log", json{{"replay", {{"id", game_id}, {"game_number", 1}, {"source", "captured"}}},
                                    {"partial", false}, {"turns", json::array()}});
    }

    tavo_base::testing::TempDir home;
    std::shared_ptr<tavo_overlay_lib::TaskPool> tasks = std::make_shared<tavo_overlay_lib::TaskPool>(2);
    std::shared_ptr<replay_store::ReplayStore> store;
    const std::string game_id = replay_store::testing::hex_id('a');
};

TEST_F(RealReplayCommandsPage, listing_is_for_the_dashboard_only_and_a_saved_note_outlives_a_restart) {
    ASSERT_TRUE(store->save(replay_store::testing::make_game(game_id, 3)));

    // The same command through the real bridge: answered for "dashboard", refused for "main".
    ASSERT_TRUE(open("main", "probe.html"));
    EXPECT_EQ(js(k_invoke_list, "main"), "refused: Replay access is reserved for the companion dashboard");
    ASSERT_TRUE(open_dashboard());
    const json listed = js(k_invoke_list);
    ASSERT_TRUE(listed.is_object()) << listed;
    ASSERT_EQ(listed["replays"].size(), 1u);
    EXPECT_EQ(listed["replays"][0]["id"], game_id);

    // A note written and saved through the page lands in the store.
    show("replays");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#game-log-list button[data-replay-id]')"));
    click("#game-log-list button[data-replay-id]");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-add]')"));
    click("[data-game-note-add]");
    js("const e = document.querySelector('textarea[data-game-note-editor]'); e.value = 'Mulligan was right.\\n' + " +
       json(k_hostile).dump() + "; e.dispatchEvent(new InputEvent('input', { bubbles: true })); return 0;");
    click("[data-game-note-save]");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('[data-game-note-edit]')"));
    EXPECT_EQ(text_of("[data-game-note] [role=status]"), "Saved.");

    // A new store over the same folder and a reloaded page read it back.
    start_store();
    const std::size_t loads = call_count("get_match_history");
    webkit_web_view_reload(shell().web_view("dashboard"));
    ASSERT_TRUE(wait_calls("get_match_history", loads + 1));
    settle();
    show("replays");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('#game-log-list button[data-replay-id]')"));
    click("#game-log-list button[data-replay-id]");
    ASSERT_TRUE(wait_js("dashboard", "!!document.querySelector('.game-note-text')"));
    EXPECT_EQ(text_of(".game-note-text"), "Mulligan was right.\n" + std::string(k_hostile));
    expect_no_injection();
    EXPECT_EQ(network_connections(), 0);
}

}  // namespace
}  // namespace tavo_shell::game_pages
