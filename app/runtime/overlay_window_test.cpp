/*
 * Runs the overlay's placement and visibility functions against a fake shell, then compares the
 * calls it recorded, the state of its windows and the text of the layout file. Calls pile up until
 * clear_calls(), so tests that check several steps clear them in between. Expected call lists are
 * mostly exact, which makes an extra clamp or resize fail a test as surely as a missing one.
 */
#include "app/runtime/overlay_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/runtime/window_events.hpp"
#include "app/runtime/window_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_shell::PhysicalPosition;
using tavo_shell::PhysicalSize;
using tavo_shell::WindowEventKind;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class OverlayWindowTest : public testing::WindowTest {};

TEST_F(OverlayWindowTest, layouts_out_of_bounds_or_off_screen_restore_to_the_start_place) {
    struct Case {
        std::string text;
        bool readable;  // an unreadable file is moved aside
    };
    // The first two lie on the screen but break the size bounds, at 229 wide and 1601 high. The
    // last has no height and so does not parse, which makes it the one case where the file is
    // moved aside.
    const std::vector<Case> cases = {
        {R"({"x":10,"y":20,"width":229,"height":400})", true},
        {R"({"x":10,"y":20,"width":300,"height":1601})", true},
        {R"({"x":20000,"y":20,"width":300,"height":400})", true},
        // On a monitor that is no longer connected.
        {R"({"x":3000,"y":20,"width":300,"height":400})", true},
        {R"({"x":10,"y":20,"width":300})", false},
    };
    for (const auto& c : cases) {
        write_layout(c.text);
        shell.clear_calls();
        ::testing::internal::CaptureStderr();
        restore_overlay_placement(windows());
        const std::string err = ::testing::internal::GetCapturedStderr();
        // A single call is expected: falling back to the start place leaves the window's size
        // alone.
        EXPECT_EQ(window_calls(), std::vector<std::string>{"set_outer_position main 24,80 logical"})
            << c.text;
        EXPECT_EQ(layout_text(), c.readable ? c.text : "(none)") << c.text;
        // Something is written to stderr only when the file was moved aside; a readable but
        // rejected layout is passed over silently.
        EXPECT_EQ(err.empty(), c.readable) << err;
    }
}

TEST_F(OverlayWindowTest, a_valid_layout_restores_with_its_width_capped_by_the_scale) {
    // The unknown key "extra" must not make the file unreadable. At the initial scale the width of
    // 400 is cut to 240, while the height of 700 is kept.
    write_layout(R"({"x":100,"y":50,"width":400,"height":700,"extra":true})");
    restore_overlay_placement(windows());
    EXPECT_EQ(win("main").inner, (PhysicalSize{240, 700}));
    EXPECT_EQ(win("main").outer, (PhysicalPosition{100, 50}));

    // The cap is now 2 * 240 = 480, so the same saved width of 400 passes unchanged.
    win("main").scale = 2;
    restore_overlay_placement(windows());
    EXPECT_EQ(win("main").inner, (PhysicalSize{400, 700}));
    // A plain array of x, y, width and height is accepted too; its width of 1000 is cut to 480.
    write_layout("[100,50,1000,700]");
    restore_overlay_placement(windows());
    EXPECT_EQ(win("main").inner, (PhysicalSize{480, 700}));
}

TEST_F(OverlayWindowTest, an_unreadable_file_is_moved_aside_at_start) {
    write_layout("{not json");
    ::testing::internal::CaptureStderr();
    restore_overlay_placement(windows());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[layout] "), std::string::npos) << err;
    // The unreadable file does not stop placement: the overlay still goes to the start position.
    EXPECT_EQ(window_calls(), std::vector<std::string>{"set_outer_position main 24,80 logical"});
    EXPECT_FALSE(std::filesystem::exists(file("overlay-layout.json")));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_support)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("overlay-layout.json.unreadable-")) {
            ++aside;
            // The text must survive the move unchanged, since keeping it is the point of moving
            // the file aside.
            EXPECT_EQ(*tavo_base::read_file(entry.path(), 100), "{not json");
            const std::string ms = name.substr(std::string("overlay-layout.json.unreadable-").size());
            // A suffix in seconds would be about a thousand times smaller, so this bound shows
            // that it counts milliseconds.
            EXPECT_GT(std::stoll(ms), 1'700'000'000'000LL) << name;
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST_F(OverlayWindowTest, visibility_on_a_monitor_keeps_a_grip_of_64_and_38_pixels) {
    // A covers x 0 to 1920 and y 0 to 1080; B covers x 1920 to 3200 and y -200 to 824. The cases
    // sit on either side of the limits these give.
    const std::vector<tavo_shell::Monitor> monitors = {
        testing::monitor_at(0, 0, 1920, 1080),
        testing::monitor_at(1920, -200, 1280, 1024),
    };
    struct Case {
        OverlayLayout layout;
        bool visible;
    };
    // Neighbouring pairs differ by one pixel. On B's right side the left edge must stay below 3200
    // - 64 = 3136, so 3135 passes and 3136 fails. At the bottom of A, 1042 + 38 = 1080 still fits
    // and 1043 + 38 does not. The last case uses the largest 32-bit width and height, which must
    // not wrap round into a match.
    const std::vector<Case> cases = {
        {{-175, 0, 240, 680}, true},    // 65 pixels still on A
        {{-176, 0, 240, 680}, false},   // 64 is not enough
        {{1855, 0, 240, 680}, true},    // left edge 65 pixels before A's right edge (or on B)
        {{3135, 0, 240, 680}, true},    // on B near its right edge
        {{3136, 0, 240, 680}, false},
        {{100, 1042, 240, 680}, true},  // the top 38 pixels are on A
        {{100, 1043, 240, 680}, false},
        {{2000, -200, 240, 680}, true}, // B starts higher than A
        {{100, -1, 240, 680}, false},
        {{19999, 19999, 4294967295u, 4294967295u}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout_on_some_monitor(c.layout, monitors), c.visible)
            << layout_file_text(c.layout);
    }
    // With no monitors there is nothing to be visible on, even for a rectangle at the origin.
    EXPECT_FALSE(layout_on_some_monitor({0, 0, 240, 680}, {}));
}

TEST_F(OverlayWindowTest, moves_are_saved_and_compact_resizes_leave_the_file) {
    attach_main_handler(windows_ptr());
    win("main").inner = {300, 400};
    // The saved position comes from the event and the size from the window's inner size set above.
    shell.fire("main", testing::moved_to(10, 20));
    // The saver holds layouts back to coalesce them, so the file is compared only after a flush.
    windows().layout_saver.flush();
    EXPECT_EQ(layout_text(), R"({"x":10,"y":20,"width":300,"height":400})");

    win("main").outer = {10, 20};
    // 38 is the compact height. Neither this resize nor the focus event after it may replace the
    // saved full size.
    shell.fire("main", testing::resized_to(240, 38));
    shell.fire("main", testing::window_event(WindowEventKind::Focused));
    windows().layout_saver.flush();
    EXPECT_EQ(layout_text(), R"({"x":10,"y":20,"width":300,"height":400})");

    shell.fire("main", testing::resized_to(250, 600));
    // No flush comes before this: closing the context must itself write the layout still waiting.
    windows().close();
    EXPECT_EQ(layout_text(), R"({"x":10,"y":20,"width":250,"height":600})");
}

TEST_F(OverlayWindowTest, fit_height_rounds_and_limits_the_height) {
    struct Case {
        double height;
        std::string call;
    };
    const std::vector<Case> cases = {
        {90, "set_inner_size main 240x112 logical"},
        {1000, "set_inner_size main 240x760 logical"},
        {300.5, "set_inner_size main 240x301 logical"},
        {299.4, "set_inner_size main 240x299 logical"},
    };
    for (const auto& c : cases) {
        shell.clear_calls();
        fit_overlay_height(windows(), c.height);
        ASSERT_FALSE(window_calls().empty()) << c.height;
        // Only the first call is compared, because the clamp may add calls of its own after the
        // resize.
        EXPECT_EQ(window_calls().front(), c.call) << c.height;
        // Puts the size back, since each fit takes its width from the window as the previous case
        // left it.
        win("main").inner = {240, 680};
    }
    shell.clear_calls();
    // Both values are refused before any window call; NaN would otherwise pass through the limits,
    // as it compares false with both.
    fit_overlay_height(windows(), std::numeric_limits<double>::quiet_NaN());
    fit_overlay_height(windows(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(window_calls().empty());

    // The width stays the current one in logical pixels.
    win("main").scale = 1.5;
    // 360 / 1.5 = 240 logical, the width expected in the call below.
    win("main").inner = {360, 1020};
    fit_overlay_height(windows(), 500);
    EXPECT_EQ(window_calls().front(), "set_inner_size main 240x500 logical");
}

TEST_F(OverlayWindowTest, move_by_scales_rounds_and_ignores_non_finite_deltas) {
    win("main").scale = 1.5;
    win("main").outer = {100, 100};
    move_overlay_by(windows(), 10, -5);
    // 10 * 1.5 = 15 gives 115. -5 * 1.5 = -7.5 rounds away from zero to -8, which gives 92.
    EXPECT_EQ(win("main").outer, (PhysicalPosition{115, 92}));
    shell.clear_calls();
    move_overlay_by(windows(), std::nan(""), 1);
    move_overlay_by(windows(), 1, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(window_calls().empty());
    // The sum saturates instead of wrapping.
    win("main").outer = {2147483000, 0};
    // The scaled delta is 1,500,000, but only 647 pixels are left below the 32-bit maximum.
    move_overlay_by(windows(), 1e6, 0);
    EXPECT_EQ(win("main").outer.x, 2147483647);
}

TEST_F(OverlayWindowTest, the_clamp_keeps_the_overlay_in_the_work_area) {
    // Past the right and bottom edges: moved back inside, size kept.
    win("main").outer = {1800, 900};
    set_overlay_compact(windows(), false);
    EXPECT_EQ(win("main").inner, (PhysicalSize{240, 680}));
    // 1680 + 240 = 1920 and 400 + 680 = 1080, so the overlay ends exactly at the right and bottom
    // edges.
    EXPECT_EQ(win("main").outer, (PhysicalPosition{1680, 400}));

    // A work area smaller than the overlay: shrunk to it, at its origin.
    shell.monitors()[0].work_position = {50, 60};
    shell.monitors()[0].work_size = {200, 500};
    // Asks for 410 x 660, more than the 200 x 500 area in both directions, so both sides shrink
    // and the only allowed origin is (50, 60).
    set_draft_detail(windows(), true);
    EXPECT_EQ(win("main").inner, (PhysicalSize{200, 500}));
    EXPECT_EQ(win("main").outer, (PhysicalPosition{50, 60}));

    // Without a monitor nothing is clamped.
    win("main").monitor.reset();
    win("main").outer = {5000, 5000};
    set_draft_detail(windows(), false);
    // The requested size is still applied; only the clamp after it is skipped.
    EXPECT_EQ(win("main").inner, (PhysicalSize{262, 118}));
    EXPECT_EQ(win("main").outer, (PhysicalPosition{5000, 5000}));
}

TEST_F(OverlayWindowTest, compact_hides_the_preview_first) {
    win("card-preview").visible = true;
    // At this position the compact window already fits, so the clamp adds no call to the exact
    // list below.
    win("main").outer = {0, 100};
    set_overlay_compact(windows(), true);
    EXPECT_EQ(window_calls(), (std::vector<std::string>{"hide card-preview",
                                                        "set_inner_size main 240x38 logical"}));
    EXPECT_FALSE(win("card-preview").visible);
}

TEST_F(OverlayWindowTest, hiding_sets_only_the_user_flag_and_hides_the_preview_too) {
    // Set beforehand so that the check below can show that hiding leaves it alone.
    engine->lock()->force_show = true;
    set_overlay_hidden(windows(), true);
    EXPECT_TRUE(engine->lock()->user_hidden);
    EXPECT_TRUE(engine->lock()->force_show);
    EXPECT_EQ(window_calls(), (std::vector<std::string>{"hide card-preview", "hide main",
                                                        "set_always_on_top main true"}));
    ASSERT_FALSE(win("main").scripts.empty());
    // Hiding the preview also tells the page in "main" by script, even when the preview goes away
    // because the whole overlay is hidden.
    EXPECT_EQ(win("main").scripts.back(), "window.__tavoCardPreviewDismissed?.();");
    shell.clear_calls();
    set_overlay_hidden(windows(), false);
    EXPECT_FALSE(engine->lock()->user_hidden);
    EXPECT_EQ(window_calls(),
              (std::vector<std::string>{"show main", "set_always_on_top main true"}));
}

TEST_F(OverlayWindowTest, reset_deletes_the_file_and_clears_only_the_user_hide) {
    write_layout(R"({"x":10,"y":20,"width":300,"height":400})");
    {
        // The block releases the guard before reset_overlay_position, which locks the engine
        // itself.
        auto guard = engine->lock();
        guard->user_hidden = true;
        guard->force_show = false;
    }
    win("main").outer = {700, 700};
    reset_overlay_position(windows());
    EXPECT_EQ(layout_text(), "(none)");
    EXPECT_FALSE(engine->lock()->user_hidden);
    EXPECT_FALSE(engine->lock()->force_show);
    // The size comes before the position and no clamp call follows; the window is shown last,
    // already in its place.
    EXPECT_EQ(window_calls(), (std::vector<std::string>{
                                  "set_inner_size main 240x680 logical",
                                  "set_outer_position main 24,80 logical",
                                  "show main",
                                  "set_always_on_top main true",
                              }));
    // The second reset starts with the flag true, so both of its values are shown to survive.
    engine->lock()->force_show = true;
    reset_overlay_position(windows());
    EXPECT_TRUE(engine->lock()->force_show);
}

TEST_F(OverlayWindowTest, operations_on_a_missing_overlay_do_nothing) {
    // This shell has no windows, so each call below meets a missing "main". The fixture's own
    // shell is not used.
    tavo_shell::FakeShell bare{testing::core_context()};
    settings.support_dir = m_support;
    WindowContext context(bare, engine, settings);
    move_overlay_by(context, 1, 1);
    fit_overlay_height(context, 300);
    set_overlay_compact(context, false);
    set_draft_detail(context, true);
    // set_panel_visible calls show without asking first whether "main" exists; the empty call list
    // shows that the fake records nothing for a missing window.
    set_panel_visible(context, true);
    restore_overlay_placement(context);
    EXPECT_TRUE(bare.calls().empty());
}

}  // namespace
}  // namespace tavo_overlay_lib
