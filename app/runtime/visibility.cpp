/*
 * Decides whether the overlay and the draft badges are shown, and keeps a background thread
 * repeating that decision. Each pass copies four flags out of the Engine, works out the decision
 * without the lock, and posts the result for the main thread to apply. The previous `show` value
 * is kept between passes only to limit logging; the post happens either way.
 */
#include "app/runtime/visibility.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "app/runtime/badges_window.hpp"
#include "app/runtime/overlay_window.hpp"

namespace tavo_overlay_lib {

VisibilityDecision decide_visibility(const VisibilityFlags& flags) {
    VisibilityDecision decision;
    decision.active = !flags.replaying && !flags.activity.empty();
    decision.drafting = flags.activity == "draft";
    // `force_show` wins over both the user's hide and a replay. For example, replaying with
    // `user_hidden` and `force_show` set gives `active` false but `show` true.
    decision.show = flags.force_show || (!flags.user_hidden && decision.active);
    return decision;
}

void apply_visibility(WindowContext& windows, bool show, bool drafting) {
    set_panel_visible(windows, show);
    set_draft_badges_visible(windows, show && drafting);
}

bool VisibilityPoll::pass() {
    VisibilityFlags flags;
    {
        // The guard lives only in this block, so the Engine is free again before the logging and
        // posting below.
        auto engine = m_windows->engine->try_lock();
        if (!engine) {
            // A holder of the Engine was unwound by an exception: its flags may be half-changed.
            fmt::print(stderr,
                       "[vis] {}; the visibility thread stops and the windows keep their last "
                       "state\n",
                       k_engine_unavailable);
            return false;
        }
        flags.replaying = (*engine)->replaying();
        flags.activity = (*engine)->activity;
        flags.user_hidden = (*engine)->user_hidden;
        flags.force_show = (*engine)->force_show;
    }
    const VisibilityDecision decision = decide_visibility(flags);
    // An empty optional differs from both true and false, so the first pass logs too.
    if (m_previous_show != decision.show) {
        fmt::print(stderr, "[vis] frontmost=None active={} hidden={} -> show={}\n", decision.active,
                   flags.user_hidden, decision.show);
    }
    m_previous_show = decision.show;
    // The two booleans are captured by value because the step may run after this pass has
    // returned.
    m_windows->post([show = decision.show, drafting = decision.drafting](WindowContext& windows) {
        apply_visibility(windows, show, drafting);
    });
    return true;
}

void VisibilityPoll::run(const std::function<bool()>& sleep) {
    try {
        // The sleep comes first, so a stop request prevents the next pass.
        while (sleep() && pass()) {
        }
    } catch (const std::exception& error) {
        fmt::print(stderr,
                   "[vis] the visibility thread stopped ({}); the windows keep their last state\n",
                   error.what());
    } catch (...) {
        fmt::print(stderr,
                   "[vis] the visibility thread stopped (an unknown exception); the windows keep "
                   "their last state\n");
    }
}

void spawn_visibility_poll(std::shared_ptr<WindowContext> windows) {
    try {
        std::thread([poll = VisibilityPoll(std::move(windows))]() mutable {
            poll.run([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                return true;
            });
        }).detach();
    } catch (const std::system_error& error) {
        tavo_base::panic(std::string("visibility thread: ") + error.what());
    }
}

}  // namespace tavo_overlay_lib
