// SPDX-License-Identifier: MIT
#include "app/shell/fake_shell.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;

// Stands in for a windowing system by changing records in memory and logging operations as text
// lines. Operations on a window look up its record by label, update it and log the call, and the
// getters read the same record back. Posted jobs wait in a queue until run_posted() drains them,
// and window events arrive only through fire(). File picks are answered from a scripted queue
// under a separate lock, while the window records and the log have none.
std::string unit_name(Unit unit) { return unit == Unit::Logical ? "logical" : "physical"; }

}  // namespace

// Gives null for an unknown label. The pointer stays valid while other windows are added, because
// map nodes do not move.
FakeShell::Window* FakeShell::window(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
}

// The getters go through here, so an unknown label is an error for them, whereas the operations
// that change a window use window() and ignore it.
Result<const FakeShell::Window*> FakeShell::find(std::string_view label) const {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return fail(fmt::format("window {} not found", label));
    return &it->second;
}

Result<void> FakeShell::create_window(const WindowConfig& config) {
    // A duplicate label fails before anything is stored or logged, and the existing window keeps
    // its state.
    if (m_windows.contains(config.label)) {
        return fail(fmt::format("a window labelled {} already exists", config.label));
    }
    Window w;
    w.config = config;
    w.visible = config.visible;
    w.always_on_top = config.always_on_top;
    // A new window has scale 1, so the configured size is taken over unscaled. Halves round away
    // from zero: 300.5 becomes 301.
    w.inner = {static_cast<std::uint32_t>(std::lround(config.width)),
               static_cast<std::uint32_t>(std::lround(config.height))};
    // The window lands on the first monitor only if one is already listed; adding monitors later
    // leaves it on none until a test sets the index.
    w.monitor = m_monitors.empty() ? std::nullopt : std::optional<std::size_t>(0);
    m_windows.emplace(config.label, std::move(w));
    record(fmt::format("create_window {} {}", config.label, config.url));
    return {};
}

bool FakeShell::has_window(std::string_view label) const { return m_windows.contains(label); }

std::vector<std::string> FakeShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, w] : m_windows) out.push_back(label);
    return out;
}

// An unknown label succeeds without a log line, so a test sees from calls() whether the window was
// there. The other operations that change a window behave alike.
Result<void> FakeShell::show(std::string_view label) {
    if (auto* w = window(label)) {
        w->visible = true;
        record(fmt::format("show {}", label));
    }
    return {};
}

Result<void> FakeShell::hide(std::string_view label) {
    if (auto* w = window(label)) {
        w->visible = false;
        record(fmt::format("hide {}", label));
    }
    return {};
}

Result<void> FakeShell::focus(std::string_view label) {
    if (window(label)) record(fmt::format("focus {}", label));
    return {};
}

Result<void> FakeShell::set_always_on_top(std::string_view label, bool on_top) {
    if (auto* w = window(label)) {
        w->always_on_top = on_top;
        record(fmt::format("set_always_on_top {} {}", label, on_top));
    }
    return {};
}

Result<void> FakeShell::set_inner_size(std::string_view label, double width, double height, Unit unit) {
    if (auto* w = window(label)) {
        // Logical sizes are multiplied by the window's scale and physical ones kept: 100x50
        // logical at scale 1.5 is stored as 150x75. The log line keeps the numbers and unit as
        // they were passed.
        double scale = unit == Unit::Logical ? w->scale : 1;
        w->inner = {static_cast<std::uint32_t>(std::lround(width * scale)),
                    static_cast<std::uint32_t>(std::lround(height * scale))};
        record(fmt::format("set_inner_size {} {}x{} {}", label, width, height, unit_name(unit)));
    }
    return {};
}

Result<void> FakeShell::set_outer_position(std::string_view label, double x, double y, Unit unit) {
    if (auto* w = window(label)) {
        double scale = unit == Unit::Logical ? w->scale : 1;
        // Positions are signed, and negative halves also round away from zero: x = -7 logical at
        // scale 1.5 is -10.5 and is stored as -11.
        w->outer = {static_cast<std::int32_t>(std::lround(x * scale)),
                    static_cast<std::int32_t>(std::lround(y * scale))};
        record(fmt::format("set_outer_position {} {},{} {}", label, x, y, unit_name(unit)));
    }
    return {};
}

Result<PhysicalSize> FakeShell::inner_size(std::string_view label) const {
    return TAVO_TRY(find(label))->inner;
}
// Windows here have no frame, so the outer size is the inner one, and both position getters
// likewise return the one stored position.
Result<PhysicalSize> FakeShell::outer_size(std::string_view label) const {
    return TAVO_TRY(find(label))->inner;
}
Result<PhysicalPosition> FakeShell::inner_position(std::string_view label) const {
    return TAVO_TRY(find(label))->outer;
}
Result<PhysicalPosition> FakeShell::outer_position(std::string_view label) const {
    return TAVO_TRY(find(label))->outer;
}
Result<double> FakeShell::scale_factor(std::string_view label) const {
    return TAVO_TRY(find(label))->scale;
}
Result<bool> FakeShell::is_visible(std::string_view label) const {
    return TAVO_TRY(find(label))->visible;
}
Result<std::string> FakeShell::title(std::string_view label) const {
    return TAVO_TRY(find(label))->config.title;
}

Result<std::optional<Monitor>> FakeShell::current_monitor(std::string_view label) const {
    const Window* w = TAVO_TRY(find(label));
    // Tests can shrink the list through monitors() after a window was placed, so the index is
    // checked again. A stale index gives no monitor and not a failure.
    if (!w->monitor || *w->monitor >= m_monitors.size()) return std::optional<Monitor>();
    return std::optional<Monitor>(m_monitors[*w->monitor]);
}

Result<std::optional<Monitor>> FakeShell::primary_monitor() const {
    if (m_monitors.empty()) return std::optional<Monitor>();
    // The first monitor in the list counts as the primary one, so tests choose it by order.
    return std::optional<Monitor>(m_monitors.front());
}

Result<std::vector<Monitor>> FakeShell::available_monitors() const { return m_monitors; }

Result<void> FakeShell::eval(std::string_view label, std::string script) {
    if (auto* w = window(label)) {
        // Logged before the push, because the script is moved away there.
        record(fmt::format("eval {} {}", label, script));
        w->scripts.push_back(std::move(script));
    }
    return {};
}

Result<void> FakeShell::set_pointer_passthrough(std::string_view label, bool passthrough) {
    if (auto* w = window(label)) {
        w->pointer_passthrough = passthrough;
        record(fmt::format("set_pointer_passthrough {} {}", label, passthrough));
    }
    return {};
}

void FakeShell::on_window_event(std::string_view label, WindowEventHandler handler) {
    // A window has one handler, and a later call replaces it. For an unknown label the handler is
    // discarded, so the window must be created first.
    if (auto* w = window(label)) w->handler = std::move(handler);
}

Result<void> FakeShell::set_tray(TrayConfig tray) {
    // The id is read before the configuration is moved into m_tray.
    record(fmt::format("set_tray {}", tray.id));
    m_tray = std::move(tray);
    return {};
}

void FakeShell::exit(int status) {
    record(fmt::format("exit {}", status));
    // Only the status is kept and the process goes on, so a test can read it; a second call
    // overwrites the first.
    m_exit_status = status;
}

// The base class is built before m_posted, so the lambda has taken its own share of the queue
// before `posted` is moved. That share keeps the queue alive for a job posted after the shell is
// gone; such a job is stored but not run.
FakeShell::FakeShell(const CoreContext& context, std::shared_ptr<PostedJobs> posted)
    : Shell(context,
            [posted](std::function<void()> job) {
                std::lock_guard lock(posted->mutex);
                posted->jobs.push_back(std::move(job));
            }),
      m_posted(std::move(posted)) {}

FilePick FakeShell::pick_file(const OpenFileDialog& dialog) {
    std::lock_guard lock(m_pick_mutex);
    m_file_dialogs.push_back(dialog);
    // With no scripted answer left the pick succeeds without a file, which stands for the user
    // cancelling.
    if (m_scripted_picks.empty()) return std::optional<PickedFile>();
    FilePick answer = std::move(m_scripted_picks.front());
    m_scripted_picks.pop_front();
    return answer;
}

void FakeShell::script_file_pick(FilePick answer) {
    std::lock_guard lock(m_pick_mutex);
    m_scripted_picks.push_back(std::move(answer));
}

std::vector<OpenFileDialog> FakeShell::file_dialogs() const {
    std::lock_guard lock(m_pick_mutex);
    return m_file_dialogs;
}

// Runs jobs in posting order on the calling thread. A job that posts one more makes the result 2,
// and a job that keeps posting itself would keep the loop from ending.
std::size_t FakeShell::run_posted() {
    std::size_t ran = 0;
    while (true) {
        std::function<void()> job;
        {
            // The lock covers only taking a job off the queue. Holding it during job() would
            // deadlock as soon as the job posted another, since the poster takes the same mutex.
            std::lock_guard lock(m_posted->mutex);
            if (m_posted->jobs.empty()) break;
            job = std::move(m_posted->jobs.front());
            m_posted->jobs.pop_front();
        }
        job();
        ++ran;
    }
    return ran;
}

CloseResponse FakeShell::fire(std::string_view label, const WindowEvent& event) {
    auto* w = window(label);
    // An unknown window or one without a handler allows the close, so nothing has to be registered
    // for the default outcome.
    if (!w || !w->handler) return CloseResponse::Allow;
    return w->handler(event);
}

}  // namespace tavo_shell
