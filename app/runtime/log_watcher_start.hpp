#pragma once
// The start of the log watcher thread from the application's setup.

#include <filesystem>
#include <memory>

#include "app/engine/shared_engine.hpp"
#include "app/replay/replay_store.hpp"
#include "app/runtime/line_dispatch.hpp"
#include "app/runtime/replay_queue.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib {

// Starts the watcher thread on the Engine and the replay store; the thread starts the replay
// worker and follows `log_path` for the life of the process, emitting through `emit` (the
// start-up's gate, so nothing reaches a shell that is gone). Returns at once; fails when the
// thread cannot be created.
tavo_base::Result<void> start_log_watcher(EmitFn emit,
                                          std::shared_ptr<SharedEngine> engine,
                                          std::shared_ptr<replay_store::ReplayStore> store,
                                          std::filesystem::path log_path,
                                          const ThreadStart& start = start_detached_thread);

}  // namespace tavo_overlay_lib
