// The runtime's windows through the GTK shell under Xvfb: the badges window's X input shape
// follows the calibration, the badges stay hidden without a compositing manager, and the overlay
// with the card preview beside it is captured as a screenshot of the whole screen.
#include <gtest/gtest.h>

#include <memory>

#include "app/runtime/badges_window.hpp"
#include "app/runtime/card_preview.hpp"
#include "app/runtime/overlay_window.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/window_commands.hpp"
#include "app/runtime/window_context.hpp"
#include "app/shell/page_test_harness.hpp"
#include "base/testing.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macros (None, Bool, Status) last, after every header that could meet them.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;

class WindowsGui : public tavo_shell::PageTest {
  protected:
    WindowsGui() : PageTest(false) {}
    void SetUp() override {
        PageTest::SetUp();
        if (HasFatalFailure()) return;
        // These windows never touch the Engine's flags, so none is needed here.
        windows = std::make_shared<WindowContext>(shell(), nullptr,
                                                  WindowSettings{.support_dir = m_dir.path()});
        register_window_commands(shell().commands(), windows);
        answer("get_snapshot", json::object());
    }
    void TearDown() override {
        if (windows) windows->close();
        windows.reset();
        PageTest::TearDown();
    }

    GtkWidget* toplevel(const std::string& label) {
        return gtk_widget_get_toplevel(GTK_WIDGET(shell().web_view(label)));
    }
    bool loaded(const std::string& label) {
        return run_until([&] { return !webkit_web_view_is_loading(shell().web_view(label)); },
                         label + " loaded");
    }
    // The rectangles of the window's X input shape.
    std::vector<XRectangle> input_shape(const std::string& label) {
        GdkWindow* gdk = gtk_widget_get_window(toplevel(label));
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        int count = 0;
        int ordering = 0;
        XRectangle* rects =
            XShapeGetRectangles(display, GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
        std::vector<XRectangle> out(rects, rects + (rects ? count : 0));
        if (rects) XFree(rects);
        return out;
    }

    tavo_base::testing::TempDir m_dir;
    std::shared_ptr<WindowContext> windows;
};

TEST_F(WindowsGui, the_badges_take_the_pointer_only_while_calibrating) {
    ASSERT_TRUE(shell().create_window(badges_window()));
    ASSERT_TRUE(shell().set_pointer_passthrough(std::string(k_badges_window), true));
    ASSERT_TRUE(shell().set_inner_size(std::string(k_badges_window), 800, 600,
                                       tavo_shell::Unit::Logical));
    ASSERT_TRUE(loaded("draft-badges"));
    gtk_widget_realize(toplevel("draft-badges"));
    EXPECT_TRUE(input_shape("draft-badges").empty());

    set_badge_calibration(*windows, true);
    const auto covering = input_shape("draft-badges");
    ASSERT_EQ(covering.size(), 1u);
    GdkWindow* gdk = gtk_widget_get_window(toplevel("draft-badges"));
    const int scale = gdk_window_get_scale_factor(gdk);
    EXPECT_EQ(covering[0].x, 0);
    EXPECT_EQ(covering[0].y, 0);
    EXPECT_GE(covering[0].width, gdk_window_get_width(gdk) * scale);
    EXPECT_GE(covering[0].height, gdk_window_get_height(gdk) * scale);

    set_badge_calibration(*windows, false);
    EXPECT_TRUE(input_shape("draft-badges").empty());

    // Bare Xvfb runs no compositing manager: the badges would paint the screen opaque.
    if (!shell().is_composited()) {
        ::testing::internal::CaptureStderr();
        set_draft_badges_visible(*windows, true);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("[badges] ")) << err;
        EXPECT_FALSE(shell().is_visible(std::string(k_badges_window)).value());
    }
}

TEST_F(WindowsGui, the_preview_opens_beside_the_overlay_on_screen) {
    ASSERT_TRUE(shell().create_window(tavo_shell::main_window_config()));
    ASSERT_TRUE(shell().create_window(card_preview_window()));
    ASSERT_TRUE(loaded("main") && loaded("card-preview"));
    restore_overlay_placement(*windows);
    set_panel_visible(*windows, true);
    show_card_preview(*windows, "assets/tavo-mark.svg", {}, 120);
    const double scale = shell().scale_factor("main").value();
    const auto overlay = shell().outer_position("main");
    ASSERT_TRUE(run_until(
        [&] {
            auto at = shell().outer_position("card-preview");
            return at && shell().is_visible("card-preview").value() &&
                   at->x == static_cast<std::int32_t>((24 + 240 + 12) * scale);
        },
        "the preview placed right of the overlay"));
    EXPECT_EQ(overlay->x, static_cast<std::int32_t>(24 * scale));
    EXPECT_EQ(shell().outer_position("card-preview")->y, static_cast<std::int32_t>((80 + 120) * scale));
    ASSERT_TRUE(wait_js("card-preview",
                        "document.getElementById('card-image').complete && "
                        "document.getElementById('card-image').naturalWidth > 0"));

    // A few more turns so both windows have painted, then the whole screen.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    ASSERT_NE(shot, nullptr);
    const std::string path = std::string(TAVO_SHELL_TEST_OUTPUT) + "/runtime-windows-screenshot.png";
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(shot);
}

// GTK applies a resize some time after it is asked: the clamp works from the size asked for, so
// an overlay parked near the bottom-right corner stays wholly inside the work area when the draft
// detail opens and the page then fits its height.
TEST_F(WindowsGui, the_overlay_stays_in_the_work_area_when_it_grows_at_the_corner) {
    ASSERT_TRUE(shell().create_window(tavo_shell::main_window_config()));
    ASSERT_TRUE(loaded("main"));
    set_panel_visible(*windows, true);
    const double scale = shell().scale_factor("main").value();
    const auto px = [scale](int logical) { return static_cast<std::int32_t>(logical * scale); };
    const auto monitor = shell().current_monitor("main");
    ASSERT_TRUE(monitor && *monitor);
    const tavo_shell::PhysicalPosition origin = (*monitor)->work_position;
    const auto right = origin.x + static_cast<std::int32_t>((*monitor)->work_size.width);
    const auto bottom = origin.y + static_cast<std::int32_t>((*monitor)->work_size.height);
    ASSERT_GE(bottom - origin.y, px(800)) << "a work area too small for the case";
    const auto settled_at = [&](std::int32_t x, std::int32_t y, int width, int height) {
        return [&, x, y, width, height] {
            auto at = shell().outer_position("main");
            auto size = shell().inner_size("main");
            return at && size && at->x == x && at->y == y &&
                   size->width == static_cast<std::uint32_t>(px(width)) &&
                   size->height == static_cast<std::uint32_t>(px(height));
        };
    };
    // The full-size overlay, 60 px left of the right edge and 20 px above the bottom.
    ASSERT_TRUE(shell().set_outer_position("main", right - px(300), bottom - px(700),
                                           tavo_shell::Unit::Physical));
    ASSERT_TRUE(run_until(settled_at(right - px(300), bottom - px(700), 240, 680), "the corner place"));

    set_draft_detail(*windows, true);
    ASSERT_TRUE(run_until(settled_at(right - px(410), bottom - px(700), 410, 660),
                          "the detail inside the right edge"));
    fit_overlay_height(*windows, 760);
    ASSERT_TRUE(run_until(settled_at(right - px(410), bottom - px(760), 410, 760),
                          "the fitted height inside the bottom edge"));
    // A few more turns: nothing moves it out again.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(shell().outer_position("main").value(),
              (tavo_shell::PhysicalPosition{right - px(410), bottom - px(760)}));
}

}  // namespace
}  // namespace tavo_overlay_lib
