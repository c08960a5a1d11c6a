/*
 * Drives `VisibilityPoll` against the fixture's windows without starting a real thread. Tests set
 * the Engine's flags, run a pass, then call `shell.run_posted()` to play the main thread; until
 * that call the windows still show the earlier state. The cases cover the decision table, the log
 * lines, a closed context, a poisoned Engine and exceptions inside the loop.
 */
#include "app/runtime/visibility.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/runtime/window_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

class VisibilityTest : public testing::WindowTest {
  protected:
    void set_flags(const VisibilityFlags& flags) {
        // All four flags change under one lock, and the guard is gone on return. A pass that
        // follows can therefore take the lock itself.
        auto guard = engine->lock();
        guard->set_replaying(flags.replaying);
        guard->activity = flags.activity;
        guard->user_hidden = flags.user_hidden;
        guard->force_show = flags.force_show;
    }
};

TEST_F(VisibilityTest, each_pass_sets_the_overlay_and_badges_from_the_flags) {
    struct Row {
        VisibilityFlags flags;
        bool overlay;
        bool badges;
    };
    // force_show, user_hidden, replaying, activity.
    const std::vector<Row> rows = {
        {{.replaying = true, .activity = "draft", .user_hidden = true, .force_show = true}, true, true},
        {{.replaying = false, .activity = "deck", .user_hidden = false, .force_show = true}, true, false},
        {{.replaying = false, .activity = "", .user_hidden = false, .force_show = true}, true, false},
        {{.replaying = false, .activity = "draft", .user_hidden = true, .force_show = false}, false, false},
        {{.replaying = true, .activity = "draft", .user_hidden = false, .force_show = false}, false, false},
        {{.replaying = false, .activity = "", .user_hidden = false, .force_show = false}, false, false},
        {{.replaying = false, .activity = "draft", .user_hidden = false, .force_show = false}, true, true},
        {{.replaying = false, .activity = "deck", .user_hidden = false, .force_show = false}, true, false},
        {{.replaying = false, .activity = "syncing", .user_hidden = false, .force_show = false}, true, false},
        {{.replaying = false, .activity = "draft-summary", .user_hidden = false, .force_show = false}, true, false},
    };
    VisibilityPoll poll(windows_ptr());
    std::size_t next = 0;
    std::vector<std::pair<bool, bool>> seen;
    std::vector<std::size_t> posted;
    ::testing::internal::CaptureStderr();
    // The injected sleep runs the steps posted by the pass before it, as the main loop would,
    // then sets up the next row.
    poll.run([&] {
        // The first call comes before any pass and finds nothing posted. With ten rows the
        // callback runs eleven times, giving one 0 and then ten 1s.
        posted.push_back(shell.run_posted());
        // The windows now reflect the row set up by the previous call, so the very first call has
        // nothing to record.
        if (next > 0) seen.emplace_back(win("main").visible, win("draft-badges").visible);
        // Checked after recording, so the last row's result is collected before the loop stops.
        if (next == rows.size()) return false;
        set_flags(rows[next++].flags);
        return true;
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Guards the indexing below. In the log, row 0 writes the first line, row 3 flips `show` to
    // false and row 6 flips it back; the other rows repeat the previous value and stay silent.
    ASSERT_EQ(seen.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(seen[i], std::pair(rows[i].overlay, rows[i].badges)) << "row " << i;
    }
    // Every pass posts its step, changed or not.
    EXPECT_EQ(posted, (std::vector<std::size_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // The line on the first pass and on every flip of the decision only.
    EXPECT_EQ(err,
              "[vis] frontmost=None active=false hidden=true -> show=true\n"
              "[vis] frontmost=None active=true hidden=true -> show=false\n"
              "[vis] frontmost=None active=true hidden=false -> show=true\n");
}

TEST_F(VisibilityTest, hiding_the_overlay_hides_the_preview_and_a_draft_after_catch_up_reads_so) {
    // The preview is made visible by hand, so finding it hidden later shows that hiding the
    // overlay took it along.
    win("card-preview").visible = true;
    set_flags({.replaying = true, .activity = "", .user_hidden = false, .force_show = false});
    VisibilityPoll poll(windows_ptr());
    ::testing::internal::CaptureStderr();
    poll.pass();
    shell.run_posted();
    EXPECT_FALSE(win("main").visible);
    EXPECT_FALSE(win("card-preview").visible);
    set_flags({.replaying = false, .activity = "draft", .user_hidden = false, .force_show = false});
    poll.pass();
    // The second pass sees the same flags. It posts again but adds no line, which is why only two
    // lines are expected for three passes.
    poll.pass();
    shell.run_posted();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vis] frontmost=None active=false hidden=false -> show=false\n"
              "[vis] frontmost=None active=true hidden=false -> show=true\n");
    EXPECT_TRUE(win("main").visible && win("main").always_on_top);
    EXPECT_TRUE(win("draft-badges").visible);

    // A closed context posts nothing more.
    windows().close();
    // The pass itself still runs and reads the Engine; `WindowContext::post` drops the step
    // because the context is closed.
    poll.pass();
    EXPECT_EQ(shell.run_posted(), 0u);
}

// A task that threw while it held the Engine: the next pass ends the thread with its line, posts
// nothing, and the overlay and badges stay as they were (shown here), where before it ended the
// whole program.
TEST_F(VisibilityTest, a_poisoned_engine_ends_the_thread_and_the_windows_keep_their_state) {
    set_flags({.replaying = false, .activity = "draft", .user_hidden = false, .force_show = false});
    VisibilityPoll poll(windows_ptr());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(poll.pass());
    shell.run_posted();
    ASSERT_TRUE(win("main").visible && win("draft-badges").visible);
    try {
        auto held = engine->lock();
        // Emptying the activity leaves a half-made change that would hide both windows if a pass
        // acted on it. The exception then unwinds the guard while it holds the lock, which poisons
        // the Engine.
        held->activity = "";
        throw std::runtime_error("a task failed halfway");
    } catch (const std::runtime_error&) {
    }
    int sleeps = 0;
    // The callback would allow four passes. The first one fails on the poisoned Engine and ends
    // the loop, so the counter stops at 1.
    poll.run([&] { return ++sleeps < 5; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(shell.run_posted(), 0u);
    EXPECT_TRUE(win("main").visible);
    EXPECT_TRUE(win("draft-badges").visible);
    EXPECT_EQ(err,
              "[vis] frontmost=None active=true hidden=false -> show=true\n"
              "[vis] Companion state is unavailable; the visibility thread stops and the windows "
              "keep their last state\n");
}

// Whatever a pass throws ends the loop with a line; the caller goes on.
TEST_F(VisibilityTest, an_exception_in_the_loop_ends_only_the_loop) {
    VisibilityPoll poll(windows_ptr());
    ::testing::internal::CaptureStderr();
    // The sleep runs inside the loop's `try`, so throwing from it exercises both handlers: a
    // standard exception has its text quoted, while the plain `int` on the next line has none to
    // quote.
    poll.run([]() -> bool { throw std::logic_error("sleep broke"); });
    poll.run([]() -> bool { throw 5; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vis] the visibility thread stopped (sleep broke); the windows keep their last state\n"
              "[vis] the visibility thread stopped (an unknown exception); the windows keep their "
              "last state\n");
}

TEST(VisibilityDecision, the_first_pass_with_a_draft_reads_active_and_shown) {
    EXPECT_EQ(decide_visibility({.replaying = false, .activity = "draft", .user_hidden = false,
                                 .force_show = false}),
              (VisibilityDecision{.active = true, .drafting = true, .show = true}));
    // "draft-summary" begins with "draft" but must not count as drafting: the comparison is on the
    // whole word, so the overlay shows without the badges.
    EXPECT_EQ(decide_visibility({.replaying = false, .activity = "draft-summary",
                                 .user_hidden = false, .force_show = false}),
              (VisibilityDecision{.active = true, .drafting = false, .show = true}));
}

}  // namespace
}  // namespace tavo_overlay_lib
