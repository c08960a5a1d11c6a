#pragma once
// Test fixture of the runtime's windows: a FakeShell with the four windows on one 1920 x 1080
// monitor, an Engine, and the window context over a support folder whose layout writer waits an
// hour, so a test decides when the file is written (`flush`).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/engine_test_support.hpp"
#include "app/runtime/core_context_test_support.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/window_context.hpp"
#include "app/shell/fake_shell.hpp"
#include "base/files.hpp"

namespace tavo_overlay_lib::testing {

inline tavo_shell::WindowEvent window_event(tavo_shell::WindowEventKind kind) {
    tavo_shell::WindowEvent event;
    event.kind = kind;
    return event;
}
inline tavo_shell::WindowEvent moved_to(std::int32_t x, std::int32_t y) {
    auto event = window_event(tavo_shell::WindowEventKind::Moved);
    event.position = {x, y};
    return event;
}
inline tavo_shell::WindowEvent resized_to(std::uint32_t width, std::uint32_t height) {
    auto event = window_event(tavo_shell::WindowEventKind::Resized);
    event.size = {width, height};
    return event;
}
// A monitor whose work area is the whole monitor.
inline tavo_shell::Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width,
                                      std::uint32_t height) {
    tavo_shell::Monitor monitor;
    monitor.position = monitor.work_position = {x, y};
    monitor.size = monitor.work_size = {width, height};
    return monitor;
}

class WindowTest : public EngineTest {
  protected:
    WindowTest() {
        std::filesystem::create_directories(m_support);
        shell.monitors().push_back(tavo_shell::Monitor{.name = "DP-1",
                                                       .position = {0, 0},
                                                       .size = {1920, 1080},
                                                       .work_position = {0, 32},
                                                       .work_size = {1920, 1048},
                                                       .scale_factor = 1});
        EXPECT_TRUE(shell.create_window(tavo_shell::main_window_config()).has_value());
        EXPECT_TRUE(shell.create_window(dashboard_window(false)).has_value());
        EXPECT_TRUE(shell.create_window(card_preview_window()).has_value());
        EXPECT_TRUE(shell.create_window(badges_window()).has_value());
        shell.clear_calls();
    }

    // The context is built on first use, so a test can change the settings before.
    WindowContext& windows() {
        if (!m_windows) {
            settings.support_dir = m_support;
            m_windows = std::make_shared<WindowContext>(shell, engine, settings);
        }
        return *m_windows;
    }
    std::shared_ptr<WindowContext> windows_ptr() {
        windows();
        return m_windows;
    }

    void write_layout(const std::string& text) {
        ASSERT_TRUE(tavo_base::write_atomic(file("overlay-layout.json"), text).has_value());
    }
    // The layout file's text, or "(none)".
    std::string layout_text() {
        auto text = tavo_base::read_file(file("overlay-layout.json"), 4096);
        return text ? *text : "(none)";
    }
    // The calls recorded since the last `clear_calls`, without the scripts.
    std::vector<std::string> window_calls() const {
        std::vector<std::string> out;
        for (const auto& call : shell.calls()) {
            if (!call.starts_with("eval ")) out.push_back(call);
        }
        return out;
    }
    tavo_shell::FakeShell::Window& win(const std::string& label) { return *shell.window(label); }

    tavo_shell::FakeShell shell{core_context()};
    std::shared_ptr<SharedEngine> engine = std::make_shared<SharedEngine>(make_engine());
    WindowSettings settings{.support_dir = {}, .layout_save_delay = std::chrono::hours(1)};

  private:
    std::shared_ptr<WindowContext> m_windows;
};

}  // namespace tavo_overlay_lib::testing
