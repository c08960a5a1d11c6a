/*
 * Passes window steps from any thread to the main thread until the context is closed. A posted
 * step holds only a weak reference, so it does nothing once the context is gone.
 */
#include "app/runtime/window_context.hpp"

#include <utility>

namespace tavo_overlay_lib {

WindowContext::WindowContext(tavo_shell::Shell& shell_, std::shared_ptr<SharedEngine> engine_,
                             WindowSettings settings_)
    : shell(shell_),
      engine(std::move(engine_)),
      settings(std::move(settings_)),
      layout_saver(settings.support_dir / k_layout_file_name, settings.layout_save_delay) {}

void WindowContext::post(std::function<void(WindowContext&)> step) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    shell.post_to_main([self = weak_from_this(), step = std::move(step)] {
        auto context = self.lock();
        if (!context) return;
        {
            // The lock covers only the check, so the step itself can call `post` or `close`
            // without deadlocking.
            std::lock_guard closed(context->m_mutex);
            if (context->m_closed) return;
        }
        step(*context);
    });
}

void WindowContext::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    layout_saver.flush();
}

}  // namespace tavo_overlay_lib
