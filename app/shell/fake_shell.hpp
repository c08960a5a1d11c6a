#pragma once
// A shell without a display for unit tests of the runtime: windows are plain records, every
// operation is written to `calls()` as one line, posted jobs run when the test drains them.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"

namespace tavo_shell {

class FakeShell final : public Shell {
public:
    struct Window {
        WindowConfig config;
        bool visible = false;
        bool always_on_top = false;
        PhysicalSize inner;
        PhysicalPosition outer;
        double scale = 1;
        std::optional<std::size_t> monitor;  // index into monitors()
        std::vector<std::string> scripts;    // scripts run in the page, in order
        bool pointer_passthrough = false;
        WindowEventHandler handler;
    };

    explicit FakeShell(const CoreContext& context)
        : FakeShell(context, std::make_shared<PostedJobs>()) {}

    tavo_base::Result<void> create_window(const WindowConfig& config) override;
    bool has_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    tavo_base::Result<void> show(std::string_view label) override;
    tavo_base::Result<void> hide(std::string_view label) override;
    tavo_base::Result<void> focus(std::string_view label) override;
    tavo_base::Result<void> set_always_on_top(std::string_view label, bool on_top) override;
    tavo_base::Result<void> set_inner_size(std::string_view label, double width, double height,
                                           Unit unit) override;
    tavo_base::Result<void> set_outer_position(std::string_view label, double x, double y,
                                               Unit unit) override;
    tavo_base::Result<PhysicalSize> inner_size(std::string_view label) const override;
    tavo_base::Result<PhysicalSize> outer_size(std::string_view label) const override;
    tavo_base::Result<PhysicalPosition> inner_position(std::string_view label) const override;
    tavo_base::Result<PhysicalPosition> outer_position(std::string_view label) const override;
    tavo_base::Result<double> scale_factor(std::string_view label) const override;
    tavo_base::Result<bool> is_visible(std::string_view label) const override;
    tavo_base::Result<std::string> title(std::string_view label) const override;
    tavo_base::Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
    tavo_base::Result<std::optional<Monitor>> primary_monitor() const override;
    tavo_base::Result<std::vector<Monitor>> available_monitors() const override;
    tavo_base::Result<void> eval(std::string_view label, std::string script) override;
    tavo_base::Result<void> set_pointer_passthrough(std::string_view label,
                                                    bool passthrough) override;
    bool is_composited() const override { return composited; }
    void on_window_event(std::string_view label, WindowEventHandler handler) override;
    tavo_base::Result<void> set_tray(TrayConfig tray) override;
    void exit(int status) override;
    // Answers the scripted picks in order, then cancels; each dialog shown is kept.
    FilePick pick_file(const OpenFileDialog& dialog) override;

    // Test controls.
    bool composited = true;
    Window* window(std::string_view label);
    std::vector<Monitor>& monitors() { return m_monitors; }
    const std::vector<std::string>& calls() const { return m_calls; }
    void clear_calls() { m_calls.clear(); }
    // Runs posted jobs (and the jobs they post) until none is left; returns how many ran.
    std::size_t run_posted();
    // Delivers a window event to the window's handler, as the windowing system would.
    CloseResponse fire(std::string_view label, const WindowEvent& event);
    const std::optional<TrayConfig>& tray() const { return m_tray; }
    std::optional<int> exit_status() const { return m_exit_status; }
    void script_file_pick(FilePick answer);
    std::vector<OpenFileDialog> file_dialogs() const;

private:
    // Jobs posted from any thread; shared with the poster, which may outlive the shell.
    struct PostedJobs {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
    };
    FakeShell(const CoreContext& context, std::shared_ptr<PostedJobs> posted);

    tavo_base::Result<const Window*> find(std::string_view label) const;
    void record(std::string line) { m_calls.push_back(std::move(line)); }

    std::map<std::string, Window, std::less<>> m_windows;
    std::vector<Monitor> m_monitors;
    std::vector<std::string> m_calls;
    std::shared_ptr<PostedJobs> m_posted;
    std::optional<TrayConfig> m_tray;
    std::optional<int> m_exit_status;
    // Picks run on worker threads, so they have a lock of their own.
    mutable std::mutex m_pick_mutex;
    std::deque<FilePick> m_scripted_picks;
    std::vector<OpenFileDialog> m_file_dialogs;
};

}  // namespace tavo_shell
