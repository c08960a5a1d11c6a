#pragma once
// The lock rule of the replay commands: the Engine mutex and the replay store are never held
// together on one thread, so no replay file is read or written under the Engine mutex and the
// log watcher never waits on disk work. The commands take the Engine through `EngineHold` and
// call the store through `store_call`; each notes on its thread what it holds, and entering one
// while the other is held counts an overlap (the tests expect none).

#include <cstdint>
#include <optional>
#include <utility>

#include "app/engine/shared_engine.hpp"

namespace tavo_overlay_lib::replay_locks {

// Overlaps seen in this process so far.
std::uint64_t overlaps();

class StoreScope;

// The Engine mutex held by a replay command.
class EngineHold {
  public:
    // Nothing when the mutex is poisoned.
    static std::optional<EngineHold> take(SharedEngine& engine);

    EngineHold(EngineHold&& other) noexcept;
    EngineHold& operator=(EngineHold&&) = delete;
    EngineHold(const EngineHold&) = delete;
    EngineHold& operator=(const EngineHold&) = delete;
    ~EngineHold();

    Engine& operator*() const { return *m_guard; }
    Engine* operator->() const { return &*m_guard; }

  private:
    explicit EngineHold(SharedEngine::Guard guard);
    SharedEngine::Guard m_guard;
    bool m_counted = true;
};

// A replay store call in progress on this thread.
class StoreScope {
  public:
    StoreScope();
    ~StoreScope();
    StoreScope(const StoreScope&) = delete;
    StoreScope& operator=(const StoreScope&) = delete;
};

template <class Call>
auto store_call(Call&& call) {
    StoreScope scope;
    return std::forward<Call>(call)();
}

}  // namespace tavo_overlay_lib::replay_locks
