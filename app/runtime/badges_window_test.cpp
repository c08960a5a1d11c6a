/*
 * Drives the badge functions and the window commands against a fake shell, then checks the
 * recorded window state, scripts and call order. Most tests go through the command registry, so
 * argument reading and JSON answers are covered along with the behaviour; visibility and the case
 * of a missing window are tested by calling the functions directly. The fixture registers the
 * commands on the first call.
 */
#include "app/runtime/badges_window.hpp"

#include <gtest/gtest.h>

#include "app/runtime/runtime_test_support.hpp"
#include "app/runtime/window_commands.hpp"
#include "app/runtime/window_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;

class BadgesWindowTest : public testing::WindowTest {
  protected:
    // The flag keeps later calls in the same test from registering the commands again. GoogleTest
    // builds a new fixture for each test, so every test starts unregistered.
    tavo_shell::Answer call(const std::string& command, json args = json::object()) {
        if (!m_registered) {
            register_window_commands(shell.commands(), windows_ptr());
            m_registered = true;
        }
        return testing::call_command(shell.commands(), command, std::move(args), "main");
    }
    bool m_registered = false;
};

TEST_F(BadgesWindowTest, layout_mode_is_normalised_and_forwarded) {
    struct Case {
        std::string mode;
        std::string answer;
    };
    // The rows cover both accepted texts and the near misses: different capitals, a leading space
    // and an empty string all fall back to "auto".
    for (const Case& c : std::vector<Case>{{"deck-below", "deck-below"},
                                           {"deck-right", "deck-right"},
                                           {"Deck-Below", "auto"},
                                           {" deck-right", "auto"},
                                           {"", "auto"},
                                           {"auto", "auto"}}) {
        // Scripts accumulate in the fake window, so they are cleared to compare only the one sent
        // by this case.
        win("draft-badges").scripts.clear();
        auto answer = call("set_badge_layout_mode", {{"mode", c.mode}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.answer) << c.mode;
        EXPECT_EQ(win("draft-badges").scripts,
                  std::vector<std::string>{"window.__tavoSetBadgeLayoutMode?.(\"" + c.answer + "\");"});
    }
    // Without the window the answer is still the normalised mode.
    tavo_shell::FakeShell bare{testing::core_context()};
    settings.support_dir = m_support;
    WindowContext context(bare, engine, settings);
    // Called directly, because the registered commands act on the fixture's shell and not on this
    // bare one. The empty call list below shows that the function stops before reaching the shell.
    EXPECT_EQ(set_badge_layout_mode(context, "deck-right"), "deck-right");
    EXPECT_TRUE(bare.calls().empty());
}

TEST_F(BadgesWindowTest, calibration_takes_the_pointer_only_while_it_runs) {
    ASSERT_TRUE(call("set_badge_calibration", {{"enabled", true}}).has_value());
    EXPECT_FALSE(win("draft-badges").pointer_passthrough);
    // Calibration alone must not bring up a hidden window.
    EXPECT_FALSE(win("draft-badges").visible);
    ASSERT_TRUE(call("set_badge_calibration", {{"enabled", false}}).has_value());
    EXPECT_TRUE(win("draft-badges").pointer_passthrough);
    EXPECT_EQ(win("draft-badges").scripts,
              (std::vector<std::string>{"window.__tavoStartBadgeCalibration?.();",
                                        "window.__tavoStopBadgeCalibration?.();"}));
    // Passthrough is the inverse of the switch: enabling calibration sets it to false, disabling
    // it restores true. The scripts are checked separately above.
    EXPECT_EQ(window_calls(), (std::vector<std::string>{
                                  "set_pointer_passthrough draft-badges false",
                                  "set_pointer_passthrough draft-badges true",
                              }));
    // A string is not accepted for the boolean. Only the 13 characters of the common prefix are
    // compared, leaving the detailed wording free.
    EXPECT_EQ(call("set_badge_calibration", {{"enabled", "yes"}}).error().substr(0, 13),
              "invalid args ");
}

TEST_F(BadgesWindowTest, geometry_and_pointer_have_fixed_answers) {
    // The empty optional reaches the caller as a successful JSON null, not as an error.
    EXPECT_EQ(*call("sync_badge_geometry"), json(nullptr));
    EXPECT_EQ(call("cursor_position")->dump(), R"({"x":-10000.0,"y":-10000.0})");
    ArenaWindowGeometry geometry{.x = -1, .y = 2, .width = 3, .height = 4, .coordinate_scale = 1.5,
                                 .draft_layout = BadgeLayoutMode::DeckRight};
    // Comparing the dumped text also pins the key order, which a comparison of JSON objects need
    // not do. The negative x shows that positions are signed.
    EXPECT_EQ(to_json(geometry).dump(),
              R"({"x":-1,"y":2,"width":3,"height":4,"coordinate_scale":1.5,"draft_layout":"deck-right"})");
    geometry.draft_layout.reset();
    EXPECT_EQ(to_json(geometry)["draft_layout"], nullptr);
}

TEST_F(BadgesWindowTest, without_compositing_the_badges_never_show) {
    // Showing and hiding are first checked with compositing available, so the later refusal can be
    // attributed to the changed setting.
    set_draft_badges_visible(windows(), true);
    EXPECT_TRUE(win("draft-badges").visible);
    set_draft_badges_visible(windows(), false);
    EXPECT_FALSE(win("draft-badges").visible);

    shell.composited = false;
    ::testing::internal::CaptureStderr();
    // The second request must stay silent: the captured text holds exactly one notice although
    // both requests were refused.
    set_draft_badges_visible(windows(), true);
    set_draft_badges_visible(windows(), true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(win("draft-badges").visible);
    EXPECT_EQ(err,
              "[badges] the screen has no compositing manager; the draft badges window stays "
              "hidden\n");
}

TEST_F(BadgesWindowTest, window_commands_read_their_arguments_strictly) {
    const auto missing = call("move_overlay_by", {{"dx", 1}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "invalid args `dy` for command `move_overlay_by`: command move_overlay_by missing "
              "required key dy");
    // The unchanged position shows that a missing argument stops the command before it moves
    // anything, even though dx was valid.
    EXPECT_EQ(win("main").outer, (tavo_shell::PhysicalPosition{0, 0}));

    ASSERT_TRUE(call("move_overlay_by", {{"dx", 3}, {"dy", 4}}).has_value());
    // The offsets are added to the starting position, here 0, 0, giving 3, 4.
    EXPECT_EQ(win("main").outer, (tavo_shell::PhysicalPosition{3, 4}));
    // This call and the next differ only in imageFaces: a number among the faces is rejected,
    // while an empty list is accepted and the preview appears.
    ASSERT_FALSE(call("show_card_preview", {{"image", "i"}, {"imageFaces", {1}}, {"y", 0}}).has_value());
    ASSERT_TRUE(call("show_card_preview", {{"image", "i"}, {"imageFaces", json::array()}, {"y", 0}})
                    .has_value());
    EXPECT_TRUE(win("card-preview").visible);
    ASSERT_TRUE(call("hide_card_preview").has_value());
    EXPECT_FALSE(win("card-preview").visible);
    // For these names the loop checks registration only; it does not run them.
    for (const char* command :
         {"set_overlay_hidden", "set_overlay_compact", "fit_overlay_height", "reset_overlay_position",
          "set_draft_detail", "move_card_preview"}) {
        EXPECT_TRUE(shell.commands().contains(command)) << command;
    }
    EXPECT_TRUE(call("set_overlay_hidden", {{"hidden", true}}).has_value());
    // The hidden state is read back from the Engine under its lock, which shows that the command
    // changed shared state.
    EXPECT_TRUE(engine->lock()->user_hidden);
    EXPECT_TRUE(call("fit_overlay_height", {{"height", 90}})->is_null());
    // A requested height of 90 leaves the window 112 high, so the number passed in is not used
    // unchanged as the window height.
    EXPECT_EQ(win("main").inner.height, 112u);
}

}  // namespace
}  // namespace tavo_overlay_lib
