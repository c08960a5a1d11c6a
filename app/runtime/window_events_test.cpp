/*
 * Drives the tray and window handlers against a fake shell and a real engine, then checks window
 * state, engine flags, emitted scripts and the layout file. Most cases call the tray handler
 * directly on the fixture's context. The last one runs the whole setup on a fresh shell and acts
 * through the tray and events it wired. Posted work has to be run before emitted scripts can be
 * compared.
 */
#include "app/runtime/window_events.hpp"

#include <gtest/gtest.h>

#include "app/runtime/runtime_test_support.hpp"
#include "app/runtime/window_test_support.hpp"
#include "app/shell/bridge_message.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;
using tavo_shell::CloseResponse;
using tavo_shell::WindowEventKind;

class WindowEventsTest : public testing::WindowTest {
  protected:
    // The dashboard page listens to the three events the draft build sends.
    void listen_on_dashboard() {
        // Handler ids follow the list order, 1 to 3, and the expected scripts name these ids, so
        // reordering the events breaks the comparison.
        std::uint32_t id = 1;
        for (const char* event : {"draft-summary-update", "activity-update", "draft-status-update"}) {
            ASSERT_TRUE(testing::call_command(shell.plugin("event"), "listen",
                                              {{"event", event}, {"handler", id++}}, "dashboard")
                            .has_value());
        }
    }
};

TEST_F(WindowEventsTest, draft_build_without_a_retained_build_says_so_and_shows_the_overlay) {
    listen_on_dashboard();
    // The overlay starts hidden by the user, so its being visible afterwards can only come from
    // the tray item.
    win("main").visible = false;
    engine->lock()->user_hidden = true;
    on_tray_menu_event(windows(), "draft-build");
    EXPECT_TRUE(win("main").visible);
    // Event scripts are compared only after the shell's posted work has run.
    shell.run_posted();
    EXPECT_EQ(win("dashboard").scripts,
              (std::vector<std::string>{
                  tavo_shell::event_script("draft-summary-update", {1}, nullptr),
                  tavo_shell::event_script("activity-update", {2}, "draft-summary"),
                  tavo_shell::event_script(
                      "draft-status-update", {3},
                      json{{"detected", false},
                           {"error", "Draft build unavailable: no retained completed build."},
                           {"journal_unsaved", nullptr}}),
              }));
    // This guard lives to the end of the test, so nothing below it may lock the engine again.
    auto guard = engine->lock();
    EXPECT_FALSE(guard->user_hidden);
    EXPECT_TRUE(guard->force_show);
    EXPECT_EQ(guard->activity, "draft-summary");
}

TEST_F(WindowEventsTest, draft_build_does_nothing_while_drafting) {
    listen_on_dashboard();
    // The temporary guard is released at the end of this statement, which lets the tray handler
    // take the lock next.
    engine->lock()->activity = "draft";
    on_tray_menu_event(windows(), "draft-build");
    shell.run_posted();
    // No recorded call means that neither an event nor a window change got through. The unset
    // error also shows that the handler returned before asking for the retained build.
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_FALSE(engine->lock()->force_show);
    EXPECT_FALSE(engine->lock()->draft_build_error.has_value());
}

TEST_F(WindowEventsTest, show_and_hide_set_the_user_flags) {
    on_tray_menu_event(windows(), "hide");
    {
        // The scope releases the lock before the next tray call, which locks the same engine.
        auto guard = engine->lock();
        EXPECT_TRUE(guard->user_hidden);
        EXPECT_FALSE(guard->force_show);
    }
    EXPECT_FALSE(win("main").visible);
    on_tray_menu_event(windows(), "show");
    {
        auto guard = engine->lock();
        EXPECT_FALSE(guard->user_hidden);
        EXPECT_TRUE(guard->force_show);
    }
    EXPECT_TRUE(win("main").visible);
    EXPECT_TRUE(win("main").always_on_top);

    // Dropping the calls made by hide and show lets an empty list prove that the unknown id and
    // "quit" did nothing.
    shell.clear_calls();
    on_tray_menu_event(windows(), "no-such-item");
    on_tray_menu_event(windows(), "quit");
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(WindowEventsTest, the_dashboard_opens_from_the_tray_and_hides_on_close) {
    attach_dashboard_handler(windows_ptr());
    win("main").visible = true;
    on_tray_menu_event(windows(), "dashboard");
    EXPECT_FALSE(win("main").visible);
    EXPECT_TRUE(win("dashboard").visible);
    // Focus has to be the last call, after the window has been shown.
    EXPECT_EQ(window_calls().back(), "focus dashboard");

    EXPECT_EQ(shell.fire("dashboard", testing::window_event(WindowEventKind::CloseRequested)),
              CloseResponse::Prevent);
    EXPECT_FALSE(win("dashboard").visible);
    // Any kind other than a close request is allowed through, and the dashboard's visibility is
    // not changed by it.
    EXPECT_EQ(shell.fire("dashboard", testing::window_event(WindowEventKind::Focused)),
              CloseResponse::Allow);

    // The same window comes back.
    on_tray_menu_event(windows(), "dashboard");
    EXPECT_TRUE(win("dashboard").visible);
    // Still the four windows the fixture created: reopening shows the hidden dashboard and does
    // not create another.
    EXPECT_EQ(shell.window_labels().size(), 4u);
}

TEST_F(WindowEventsTest, reset_from_the_tray_deletes_the_layout) {
    // A layout file must exist first, or "(none)" at the end would not prove a deletion.
    write_layout(R"({"x":10,"y":20,"width":300,"height":400})");
    engine->lock()->user_hidden = true;
    on_tray_menu_event(windows(), "reset-position");
    EXPECT_EQ(layout_text(), "(none)");
    EXPECT_FALSE(engine->lock()->user_hidden);
    EXPECT_TRUE(win("main").visible);
}

// The start-up steps wire the windows: the badges let the pointer through from creation, the
// overlay is placed from its file, the tray items and commands reach the windows.
class WindowSetupTest : public testing::WindowTest {};

TEST_F(WindowSetupTest, start_up_places_the_overlay_and_wires_the_tray_and_commands) {
    // This shell begins with only the main window, so the other windows checked below must come
    // from setup.
    tavo_shell::FakeShell fresh{testing::core_context()};
    fresh.monitors() = shell.monitors();
    ASSERT_TRUE(fresh.create_window(tavo_shell::main_window_config()).has_value());
    write_layout(R"({"x":100,"y":50,"width":300,"height":700})");
    std::shared_ptr<WindowContext> started;
    SetupDeps deps{
        .support_dir = m_support,
        .log_path = m_dir / "Player.log",
        .make_engine = [this]() -> tavo_base::Result<Engine> { return make_engine(); },
        .catalog = m_catalog.get(),
        .start_catalog_refresh = {},
        .history_client = [] { return tavo_draft::catalog_client::CatalogClient(std::nullopt); },
        .game_database = [] { return std::optional<std::filesystem::path>(); },
        .analytics = {},
        .views = {},
        .start_log_watcher = {},
        .start_visibility_poll = [&](std::shared_ptr<WindowContext> w) { started = std::move(w); },
    };
    auto runtime = setup(fresh, {}, std::move(deps));
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    ASSERT_TRUE(started);
    EXPECT_EQ(started, (*runtime)->windows);
    EXPECT_TRUE(fresh.window("draft-badges")->pointer_passthrough);
    EXPECT_EQ(fresh.window("main")->outer, (tavo_shell::PhysicalPosition{100, 50}));
    // The saved height of 700 is kept, but the saved width of 300 gives way to 240, the width in
    // main_window_config().
    EXPECT_EQ(fresh.window("main")->inner, (tavo_shell::PhysicalSize{240, 700}));
    EXPECT_TRUE(fresh.window("main")->visible);
    EXPECT_TRUE(fresh.window("main")->always_on_top);
    for (const char* command :
         {"move_overlay_by", "set_overlay_hidden", "set_overlay_compact", "fit_overlay_height",
          "reset_overlay_position", "set_draft_detail", "show_card_preview", "move_card_preview",
          "hide_card_preview", "set_badge_layout_mode", "set_badge_calibration",
          "sync_badge_geometry", "cursor_position"}) {
        EXPECT_TRUE(fresh.commands().contains(command)) << command;
    }

    fresh.tray()->on_item("hide");
    EXPECT_FALSE(fresh.window("main")->visible);
    EXPECT_EQ(fresh.fire("dashboard", testing::window_event(WindowEventKind::CloseRequested)),
              CloseResponse::Prevent);
    // The event carries just the new position; the 240 x 700 in the file checked below comes from
    // the window's current inner size.
    fresh.fire("main", testing::moved_to(300, 60));
    // Quit writes the pending layout before the loop ends.
    fresh.tray()->on_item("quit");
    EXPECT_EQ(fresh.exit_status(), 0);
    EXPECT_EQ(layout_text(), R"({"x":300,"y":60,"width":240,"height":700})");
}

}  // namespace
}  // namespace tavo_overlay_lib
