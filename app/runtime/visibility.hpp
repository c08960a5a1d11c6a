#pragma once
// The visibility thread: four times a second it turns the Engine's activity and the user's hide
// and show into the visibility of the overlay and the badges, posting each decision to the main
// thread (which owns every window operation) without waiting for it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/window_context.hpp"

namespace tavo_overlay_lib {

struct VisibilityFlags {
    bool replaying = false;
    std::string activity;
    bool user_hidden = false;
    bool force_show = false;
};

struct VisibilityDecision {
    bool active = false;    // caught up and something to show
    bool drafting = false;  // the activity is "draft"
    bool show = false;      // the overlay is shown
    bool operator==(const VisibilityDecision&) const = default;
};

VisibilityDecision decide_visibility(const VisibilityFlags& flags);

// The main-thread step: the overlay shown or hidden, the badges shown only while drafting too.
void apply_visibility(WindowContext& windows, bool show, bool drafting);

// One pass after another: copy the flags under the Engine lock, write the "[vis]" line on the
// first pass and whenever the decision flips, post `apply_visibility`.
class VisibilityPoll {
public:
    explicit VisibilityPoll(std::shared_ptr<WindowContext> windows) : m_windows(std::move(windows)) {}
    // False, with a "[vis]" line, when the Engine's mutex is poisoned: nothing is posted then, so
    // the windows keep their last state.
    bool pass();
    // Sleeps (`sleep` answers false to stop) and passes, until stopped or a pass fails. An
    // exception ends the loop with a "[vis]" line, never the process.
    void run(const std::function<bool()>& sleep);

private:
    std::shared_ptr<WindowContext> m_windows;
    std::optional<bool> m_previous_show;
};

// Starts the detached thread with a 250 ms sleep; it runs until the process ends. A thread that
// cannot be started ends the process.
void spawn_visibility_poll(std::shared_ptr<WindowContext> windows);

}  // namespace tavo_overlay_lib
