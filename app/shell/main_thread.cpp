// SPDX-License-Identifier: MIT
#include "app/shell/main_thread.hpp"

#include <glib.h>

namespace tavo_shell {

// The job moves to the heap because GLib carries only a raw pointer. Returning G_SOURCE_REMOVE
// makes it run once, after which the destroy-notify deletes it.
void run_on_main(std::function<void()> job) {
    using Job = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<Job*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

}  // namespace tavo_shell
