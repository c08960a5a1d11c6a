#pragma once
// What the window operations of the runtime work with: the shell (its windows are touched on the
// main thread only), the shared Engine for the user's show and hide flags, and the support folder
// with the overlay's layout file and its coalescing writer.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/layout_saver.hpp"
#include "app/shell/shell.hpp"

namespace tavo_overlay_lib {

struct WindowSettings {
    std::filesystem::path support_dir;
    // The layout file is written this long after the last move or resize.
    std::chrono::milliseconds layout_save_delay{300};
};

class WindowContext : public std::enable_shared_from_this<WindowContext> {
public:
    WindowContext(tavo_shell::Shell& shell, std::shared_ptr<SharedEngine> engine,
                  WindowSettings settings);
    WindowContext(const WindowContext&) = delete;
    WindowContext& operator=(const WindowContext&) = delete;

    std::filesystem::path layout_file() const { return settings.support_dir / k_layout_file_name; }

    // Runs `step` on the main thread with this context; callable from any thread. After `close`
    // nothing is posted and steps already posted do nothing.
    void post(std::function<void(WindowContext&)> step);
    // At quit (main thread): writes the pending layout and stops posting.
    void close();

    tavo_shell::Shell& shell;
    const std::shared_ptr<SharedEngine> engine;
    const WindowSettings settings;
    LayoutSaver layout_saver;
    // The "[badges]" notice of a screen without compositing is written once.
    bool badges_notice_written = false;

private:
    std::mutex m_mutex;
    bool m_closed = false;
};

}  // namespace tavo_overlay_lib
