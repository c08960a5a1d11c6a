#pragma once
// The one Engine of the process, shared behind its mutex. A holder unwound by an exception
// poisons it: synchronous callers then end the process (`lock`), asynchronous commands answer
// `k_engine_unavailable` (`try_lock` gives nothing).

#include <string_view>

#include "app/engine/engine.hpp"
#include "base/poison_mutex.hpp"

namespace tavo_overlay_lib {

using SharedEngine = tavo_base::PoisonMutex<Engine>;

inline constexpr std::string_view k_engine_unavailable = "Companion state is unavailable";

}  // namespace tavo_overlay_lib
