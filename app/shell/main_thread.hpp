#pragma once
// Running work on the GTK main thread.

#include <functional>

namespace tavo_shell {

// Runs `job` on the main thread in a later main-loop iteration (never inside the caller's stack,
// also when called on the main thread). Callable from any thread. The job is freed by GLib's
// destroy-notify whether or not it ran.
void run_on_main(std::function<void()> job);

// True on the thread that owns the default main context.
bool on_main_thread();

}  // namespace tavo_shell
