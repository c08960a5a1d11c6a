/*
 * Counts, for each thread, the Engine holds and store calls now alive, and adds to one
 * process-wide total when either starts while the other is active.
 */
#include "app/replay/replay_lock_order.hpp"

#include <atomic>

namespace tavo_overlay_lib::replay_locks {
namespace {

std::atomic<std::uint64_t> g_overlaps = 0;
thread_local int t_engine_holds = 0;
thread_local int t_store_calls = 0;

}  // namespace

std::uint64_t overlaps() { return g_overlaps.load(); }

std::optional<EngineHold> EngineHold::take(SharedEngine& engine) {
    if (t_store_calls > 0) ++g_overlaps;
    auto guard = engine.try_lock();
    if (!guard) return std::nullopt;
    return EngineHold(std::move(*guard));
}

EngineHold::EngineHold(SharedEngine::Guard guard) : m_guard(std::move(guard)) { ++t_engine_holds; }

// The new object takes over the one count already made; the moved-from object must not lower it a
// second time.
EngineHold::EngineHold(EngineHold&& other) noexcept : m_guard(std::move(other.m_guard)) {
    other.m_counted = false;
}

EngineHold::~EngineHold() {
    if (m_counted) --t_engine_holds;
}

StoreScope::StoreScope() {
    if (t_engine_holds > 0) ++g_overlaps;
    ++t_store_calls;
}

StoreScope::~StoreScope() { --t_store_calls; }

}  // namespace tavo_overlay_lib::replay_locks
