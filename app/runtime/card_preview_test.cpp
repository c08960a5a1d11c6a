/*
 * Drives the preview functions against a test shell whose windows expose their geometry,
 * visibility and received scripts. The tests set the overlay's place, size, scale and monitor,
 * call one function, then compare the preview's position or the exact script text. Script and call
 * records pile up within a test, so they are cleared before a second check that depends on them.
 */
#include "app/runtime/card_preview.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/runtime/window_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_shell::PhysicalPosition;

class CardPreviewTest : public testing::WindowTest {
  protected:
    // The overlay's right edge is at 100 + 240 = 340, so with the gap of 12 the expected x at
    // scale 1 is 352.
    CardPreviewTest() {
        win("main").outer = {100, 200};
        win("main").inner = {240, 680};
    }
};

// Just the plain address and the one with accented letters survive. Other schemes, hosts and
// letter cases, blanks, control characters and malformed UTF-8 are dropped, while non-ASCII
// letters as such are accepted.
TEST_F(CardPreviewTest, faces_off_the_image_host_or_with_white_space_are_dropped) {
    const std::string good = "https://cards.scryfall.io/f.jpg";
    // The first argument is no address at all and still arrives unchanged: the rule applies to the
    // faces, not to the image.
    show_card_preview(windows(), "anything at all",
                      {good, "http://cards.scryfall.io/f.jpg", "https://cards.scryfall.io.evil/f.jpg",
                       "https://example.com/f.jpg", "https://cards.scryfall.io/a b.jpg",
                       "https://cards.scryfall.io/a\nb.jpg", "https://cards.scryfall.io/a\u3000b.jpg",
                       "https://cards.scryfall.io/a\u00a0b.jpg", "https://cards.scryfall.io/a\u2009.jpg",
                       "https://cards.scryfall.io/a\u0085.jpg", "https://cards.scryfall.io/a\x7f.jpg",
                       "https://cards.scryfall.io/\xc0\xaf.jpg", "HTTPS://CARDS.SCRYFALL.IO/f.jpg",
                       "https://cards.scryfall.io/\u00e9t\u00e9.jpg"},
                      0);
    ASSERT_EQ(win("card-preview").scripts.size(), 1u);
    EXPECT_EQ(win("card-preview").scripts[0],
              "window.__tavoSetCardImage(...[\"anything at all\",[\"" + good +
                  "\",\"https://cards.scryfall.io/\u00e9t\u00e9.jpg\"]]);");
    EXPECT_TRUE(win("card-preview").visible);

    // Cleared so that index 0 below is the script of the second call.
    win("card-preview").scripts.clear();
    show_card_preview(windows(), "img", {good}, 0);
    EXPECT_EQ(win("card-preview").scripts[0],
              R"(window.__tavoSetCardImage(...["img",["https://cards.scryfall.io/f.jpg"]]);)");
}

TEST_F(CardPreviewTest, the_preview_sits_beside_the_overlay_within_the_monitor) {
    struct Case {
        PhysicalPosition overlay;
        double scale;
        double y;
        PhysicalPosition preview;
    };
    // Each row gives the overlay's place, the scale, the logical offset and the expected preview
    // place. The third has x 100 + 240 + 18 = 358 and y 200 + 16 = 216.
    const std::vector<Case> cases = {
        {{100, 200}, 1, 0, {352, 200}},      // 12 pixels right of the overlay
        {{100, 200}, 2, 100, {364, 400}},    // gap and offset scaled
        {{100, 200}, 1.5, 10.5, {358, 216}}, // 18 and 15.75 rounded
        {{1500, 200}, 1, 0, {1244, 200}},    // no room on the right: on the left
        {{100, 900}, 1, 100, {352, 740}},    // raised to end at the monitor's bottom
        {{100, -50}, 1, 0, {352, 0}},        // not above the monitor's top
    };
    // Every row sets both place and scale, so no row depends on the one before it. The overlay's
    // place is printed to tell which row failed.
    for (const auto& c : cases) {
        win("main").outer = c.overlay;
        win("main").scale = c.scale;
        position_card_preview(windows(), c.y);
        EXPECT_EQ(win("card-preview").outer, c.preview) << c.overlay.x << "," << c.overlay.y;
    }
}

TEST_F(CardPreviewTest, a_preview_larger_than_the_monitor_keeps_to_its_left_and_top) {
    // Larger than the monitor both ways, so clamping to the right and bottom gives negative
    // coordinates, which are then lifted to the monitor's origin.
    win("card-preview").inner = {3000, 2000};
    position_card_preview(windows(), 10);
    EXPECT_EQ(win("card-preview").outer, (PhysicalPosition{0, 0}));

    // Without a monitor the right-hand place is used as it is.
    win("card-preview").inner = {244, 340};
    win("main").monitor.reset();
    // The expected x is 1900 + 240 + 12 = 2152 and y is 1000 + 100 = 1100, with no clamping.
    win("main").outer = {1900, 1000};
    position_card_preview(windows(), 100);
    EXPECT_EQ(win("card-preview").outer, (PhysicalPosition{2152, 1100}));

    // Cleared so the check covers the NaN call alone, which must return before it asks the shell
    // anything.
    shell.clear_calls();
    position_card_preview(windows(), std::nan(""));
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(CardPreviewTest, an_empty_image_hides_the_preview_and_tells_the_overlay) {
    win("card-preview").visible = true;
    show_card_preview(windows(), "", {"https://cards.scryfall.io/f.jpg"}, 10);
    EXPECT_FALSE(win("card-preview").visible);
    // The face passed along is valid, yet no script reaches the preview: an empty image is handled
    // before the faces are looked at.
    EXPECT_TRUE(win("card-preview").scripts.empty());
    EXPECT_EQ(win("main").scripts, std::vector<std::string>{"window.__tavoCardPreviewDismissed?.();"});
    EXPECT_EQ(window_calls(), std::vector<std::string>{"hide card-preview"});
}

}  // namespace
}  // namespace tavo_overlay_lib
