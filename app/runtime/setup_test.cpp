/*
 * Runs the real start-up against a fake shell and checks what that shell recorded. The fixture
 * creates the "main" window and hands `setup` stub collaborators that count or capture their
 * calls, so no real watcher thread runs. The tests then compare the order of the shell calls, the
 * window and tray records, the shared state and the debug lines. Others play the watcher through
 * its captured emit function, before and after shutdown, and let a failing engine end a child
 * process. The last test needs no shell and checks the tray icon's PNG header.
 */
#include "app/runtime/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/engine/engine_test_support.hpp"
#include "app/runtime/core_context_test_support.hpp"
#include "app/runtime/runtime_test_support.hpp"
#include "app/runtime/tray_icon.hpp"
#include "app/shell/fake_shell.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::core_context;

// Tests read the fixture's members after `setup` returns, because the lambdas in `deps` capture
// `this` and write their findings there.
class SetupTest : public testing::EngineTest {
  protected:
    // `setup` expects "main" to exist already. This call is recorded too, so a test that compares
    // the whole call list must clear the calls first.
    SetupTest() { EXPECT_TRUE(shell.create_window(tavo_shell::main_window_config()).has_value()); }

    // Builds a fresh set for each run, since `setup` takes it by value. `start_visibility_poll` is
    // left unset, which means no visibility thread.
    SetupDeps deps() {
        return SetupDeps{
            .support_dir = m_support,
            .log_path = m_dir / "Player.log",
            .make_engine = [this]() -> tavo_base::Result<Engine> { return make_engine(); },
            .catalog = m_catalog.get(),
            .start_catalog_refresh = [this](tavo_draft::remote_catalog::EventEmitter) { ++refresh_starts; },
            .history_client = [] { return tavo_draft::catalog_client::CatalogClient(std::nullopt); },
            .game_database = [] { return std::optional<std::filesystem::path>(); },
            .analytics = {},
            .views = {},
            .start_log_watcher =
                [this](EmitFn emit, std::shared_ptr<SharedEngine> engine,
                       std::shared_ptr<replay_store::ReplayStore> store,
                       std::filesystem::path path) -> tavo_base::Result<void> {
                // One flag covers both the call and its arguments: it stays false if the watcher
                // is not started, or is started without an engine or a store, or on another log
                // path.
                watcher_started = engine != nullptr && store != nullptr && path == m_dir / "Player.log";
                // Kept so that a test can later emit as the watcher thread would.
                watcher_emit = std::move(emit);
                return {};
            },
        };
    }
    // Returns null when `setup` fails, so callers assert on the result before using it. The error
    // text is read only when the expectation fails, which is the only time there is one.
    std::shared_ptr<Runtime> run_setup(SetupEnvironment environment) {
        auto runtime = setup(shell, environment, deps());
        EXPECT_TRUE(runtime.has_value()) << runtime.error();
        return runtime ? *runtime : nullptr;
    }
    // Leaves out the script evaluations, so the expected list holds just the window and tray
    // calls, still in their recorded order.
    std::vector<std::string> calls_without_scripts() const {
        std::vector<std::string> out;
        for (const auto& call : shell.calls()) {
            if (!call.starts_with("eval ")) out.push_back(call);
        }
        return out;
    }

    tavo_shell::FakeShell shell{core_context()};
    int refresh_starts = 0;
    bool watcher_started = false;
    EmitFn watcher_emit;
};

// The list is compared whole, so an added, missing or reordered call fails the test. A deliberate
// change to the start-up order has to be made here as well.
TEST_F(SetupTest, creates_state_windows_tray_and_threads_in_order) {
    // Full and work areas differ on purpose (1440 against 1400 high, top at 50 against 80), so the
    // calls below show which one was used. The badges window gets 2560x1440 at 100,50, the full
    // area in physical pixels, undivided by the scale factor of 2.
    shell.monitors().push_back(tavo_shell::Monitor{
        .name = "DP-1", .position = {100, 50}, .size = {2560, 1440}, .work_position = {100, 80},
        .work_size = {2560, 1400}, .scale_factor = 2});
    // Drops the fixture's own creation of "main", which would otherwise head the list.
    shell.clear_calls();
    const auto runtime = run_setup({.debug = false, .open_dashboard = false});
    ASSERT_TRUE(runtime);

    EXPECT_EQ(calls_without_scripts(),
              (std::vector<std::string>{
                  "create_window dashboard dashboard.html",
                  "create_window card-preview card-preview.html",
                  "create_window draft-badges badges.html",
                  "set_pointer_passthrough draft-badges true",
                  "set_inner_size draft-badges 2560x1440 physical",
                  "set_outer_position draft-badges 100,50 physical",
                  "set_outer_position main 24,80 logical",
                  "show main",
                  "set_always_on_top main true",
                  "set_tray main",
              }));
    const auto& dashboard = shell.window("dashboard")->config;
    EXPECT_EQ(dashboard.title, "Tavo");
    EXPECT_EQ(std::pair(dashboard.width, dashboard.height), std::pair(1080.0, 720.0));
    EXPECT_EQ(dashboard.min_width, 820);
    EXPECT_EQ(dashboard.min_height, 560);
    EXPECT_TRUE(dashboard.center);
    // Visibility is read from the window's current state rather than its creation record, so it
    // reflects everything start-up did to the window.
    EXPECT_FALSE(shell.window("dashboard")->visible);
    EXPECT_TRUE(dashboard.decorations && dashboard.resizable && dashboard.focusable);
    EXPECT_FALSE(dashboard.always_on_top || dashboard.skip_taskbar || dashboard.transparent);

    const auto& preview = shell.window("card-preview")->config;
    EXPECT_EQ(preview.title, "Tavo Card Preview");
    EXPECT_EQ(std::pair(preview.width, preview.height), std::pair(244.0, 340.0));
    EXPECT_FALSE(preview.min_width.has_value());
    EXPECT_TRUE(preview.transparent && preview.always_on_top && preview.skip_taskbar);
    EXPECT_FALSE(preview.decorations || preview.focusable || preview.resizable);
    EXPECT_FALSE(shell.window("card-preview")->visible);

    const auto& badges = shell.window("draft-badges")->config;
    EXPECT_EQ(badges.title, "Tavo Draft Power");
    EXPECT_TRUE(badges.transparent && badges.always_on_top && badges.skip_taskbar && badges.resizable);
    EXPECT_FALSE(badges.decorations || badges.focusable);
    EXPECT_FALSE(shell.window("draft-badges")->visible);
    EXPECT_TRUE(shell.window("main")->visible);

    const auto& tray = shell.tray();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->id, "main");
    EXPECT_EQ(tray->tooltip, "Tavo");
    // Reduced to id and label pairs, so one comparison checks the texts, the number of items and
    // their order in the menu.
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : tray->items) items.emplace_back(item.id, item.label);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"dashboard", "Open Companion"},
                         {"show", "Show Overlay"},
                         {"draft-build", "Show Draft Build"},
                         {"hide", "Hide Overlay"},
                         {"reset-position", "Reset Overlay Position"},
                         {"quit", "Quit"}}));
    EXPECT_TRUE(check_rgba_png(tray->icon_png, 18, 18).has_value());

    // Handlers find these objects by type in the shell's state, so each must be registered there
    // besides being held by the runtime.
    EXPECT_TRUE(shell.state().get<SharedEngine>());
    EXPECT_TRUE(shell.state().get<replay_store::ReplayStore>());
    EXPECT_TRUE(shell.state().get<seventeenlands::SharedSeventeenLandsBridge>());
    EXPECT_TRUE(shell.state().get<desktop_analytics::DesktopAnalytics>());
    EXPECT_EQ(shell.state().get<replay_store::ReplayStore>()->root(), m_support / "game-replays");
    EXPECT_EQ(refresh_starts, 1);
    EXPECT_TRUE(watcher_started);
    // Checks presence only: a further command does not fail the test, but a dropped or renamed one
    // does.
    for (const char* command : {"get_snapshot", "get_catalog", "refresh_catalog",
                                "get_catalog_history_snapshot", "get_gameplay_snapshot", "open_gameplay_panel",
                                "get_version", "get_draft_history", "get_draft_replay",
                                "get_17lands_status", "set_17lands_config",
                                "track_dashboard_feature_view"}) {
        EXPECT_TRUE(shell.commands().contains(command)) << command;
    }

    // Quit stops the 17Lands client and ends the loop with status 0; other items do not.
    tray->on_item("hide");
    EXPECT_FALSE(shell.exit_status().has_value());
    tray->on_item("quit");
    EXPECT_EQ(shell.exit_status(), 0);
}

TEST_F(SetupTest, dashboard_opens_with_the_variable_even_when_empty) {
    {
        // The inner scope ends before the same variables are used again with null, which stands
        // for unset. Together the two halves show that presence counts and the text does not.
        tavo_base::testing::ScopedEnv open("MTGA_DASHBOARD_OPEN", "");
        tavo_base::testing::ScopedEnv debug("TAVO_OVERLAY_DEBUG", "");
        const auto environment = SetupEnvironment::from_process();
        EXPECT_TRUE(environment.open_dashboard);
        EXPECT_TRUE(environment.debug);
    }
    tavo_base::testing::ScopedEnv open("MTGA_DASHBOARD_OPEN", nullptr);
    tavo_base::testing::ScopedEnv debug("TAVO_OVERLAY_DEBUG", nullptr);
    const auto environment = SetupEnvironment::from_process();
    EXPECT_FALSE(environment.open_dashboard);
    EXPECT_FALSE(environment.debug);

    // The variables are unset by now, so the window can only be visible because of the structure
    // passed in.
    ASSERT_TRUE(run_setup({.debug = false, .open_dashboard = true}));
    EXPECT_TRUE(shell.window("dashboard")->visible);
}

TEST_F(SetupTest, startup_lines_only_with_debug_and_badges_keep_size_without_monitor) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_setup({.debug = true, .open_dashboard = false}));
    // Matches the whole captured text, so any other output on stderr during a debug start fails
    // here too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[startup] setup\n[startup] dashboard\n[startup] card preview panel\n"
              "[startup] badges window\n[startup] badges panel\n[startup] main panel\n"
              "[startup] tray\n");
    // This test adds no monitor, so there is no size to give the badges window and it keeps the
    // one it was created with.
    for (const auto& call : shell.calls()) {
        EXPECT_FALSE(call.starts_with("set_inner_size draft-badges")) << call;
    }

    // A second shell, so that the first run's windows and calls cannot affect the quiet one.
    tavo_shell::FakeShell quiet{core_context()};
    ::testing::internal::CaptureStderr();
    auto runtime = setup(quiet, {.debug = false, .open_dashboard = false}, deps());
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Shows that the run did its work, so the silence above is not that of a start-up that did
    // nothing.
    EXPECT_FALSE(quiet.calls().empty());
}

TEST_F(SetupTest, watcher_events_pass_the_gate_only_until_shutdown) {
    const auto runtime = run_setup({.debug = false, .open_dashboard = false});
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(watcher_emit);
    // Runs what start-up itself posted, so that the count of 1 below belongs to the watcher's
    // event alone.
    shell.run_posted();
    watcher_emit("draft-update", nullptr);
    EXPECT_EQ(shell.run_posted(), 1u);
    // The watcher thread outlives the shell; after shutdown its events go nowhere.
    runtime->shutdown();
    watcher_emit("draft-update", nullptr);
    EXPECT_EQ(shell.run_posted(), 0u);
}

TEST_F(SetupTest, engine_failure_ends_the_process) {
    // This style runs the test anew in a fresh process instead of continuing in a forked copy,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto failing = deps();
    failing.make_engine = []() -> tavo_base::Result<Engine> {
        return tavo_base::fail("card store cannot be opened");
    };
    // Passes only if the child ends with a failure and its stderr matches the text. The move
    // happens in the child, so the parent's `failing` is untouched.
    EXPECT_DEATH((void)setup(shell, {}, std::move(failing)), "engine init: card store cannot be opened");
}

TEST(TrayIcon, header_check_names_what_is_wrong) {
    const std::string png = companion_tray_icon();
    EXPECT_TRUE(check_rgba_png(png, 18, 18).has_value());
    // The error reports the size found, 18 x 18, and not the 16 x 16 asked for.
    EXPECT_EQ(check_rgba_png(png, 16, 16).error(), "size 18 x 18");
    EXPECT_EQ(check_rgba_png("GIF89a", 18, 18).error(), "not a PNG");
    std::string rgb = png;
    // Byte 25 of a PNG is the colour type: 8 bytes of signature, 8 of chunk length and name, 8 of
    // width and height, then the bit depth at 24. The value 2 is colour without alpha, where RGBA
    // is 6. The chunk's checksum is left as it was, so the colour type must be reported without
    // the checksum being checked first.
    rgb[25] = 2;
    EXPECT_EQ(check_rgba_png(rgb, 18, 18).error(), "not 8-bit RGBA");
}

}  // namespace
}  // namespace tavo_overlay_lib
