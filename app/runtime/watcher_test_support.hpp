#pragma once
// Test helpers of the log watcher: an Engine behind its mutex on a temporary support directory,
// a replay store and queue, and the events emitted, in order.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engine/engine_test_support.hpp"
#include "app/engine/shared_engine.hpp"
#include "app/replay/replay_store.hpp"
#include "app/runtime/line_dispatch.hpp"
#include "app/runtime/replay_queue.hpp"

namespace tavo_overlay_lib::testing {

using Emit = std::pair<std::string, nlohmann::json>;

class WatcherTest : public EngineTest {
  protected:
    void SetUp() override {
        engine = std::make_shared<SharedEngine>(make_engine());
    }
    EmitFn emitter() {
        return [this](std::string event, nlohmann::json payload) {
            std::lock_guard lock(m_mutex);
            emitted.emplace_back(std::move(event), std::move(payload));
        };
    }
    std::vector<std::string> names() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [name, payload] : emitted) out.push_back(name);
        return out;
    }
    // The events with every "gameplay-update" payload checked against the Engine's view and
    // left out, since the view's own form is tested with the view.
    std::vector<Emit> take() {
        std::lock_guard lock(m_mutex);
        std::vector<Emit> out = std::exchange(emitted, {});
        for (Emit& emit : out) {
            if (emit.first != "gameplay-update") continue;
            EXPECT_EQ(emit.second, engine->lock()->gameplay_view());
            emit.second = nullptr;
        }
        return out;
    }
    Engine& state() { return engine->lock().get(); }
    void poison() {
        try {
            auto guard = engine->lock();
            throw std::runtime_error("unwound");
        } catch (const std::runtime_error&) {
        }
    }

    std::shared_ptr<SharedEngine> engine;
    std::shared_ptr<replay_store::ReplayStore> store =
        std::make_shared<replay_store::ReplayStore>(m_support / "game-replays");
    ReplayChannelEnds channel = make_replay_channel();
    std::vector<Emit> emitted;

  private:
    std::mutex m_mutex;
};

}  // namespace tavo_overlay_lib::testing
