#pragma once
// Test helpers of the runtime: one synchronous command call through a registry, and waiting for
// a condition with a deadline against hangs.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/command_registry.hpp"

namespace tavo_overlay_lib::testing {

// Calls `command` as the window `window` would; the handler must answer before returning.
inline tavo_shell::Answer call_command(const tavo_shell::CommandRegistry& registry,
                                       const std::string& command, nlohmann::json args,
                                       const std::string& window) {
    std::optional<tavo_shell::Answer> answer;
    registry.call(tavo_shell::Invocation(command, std::move(args), window),
                  tavo_shell::Responder(command, [&](tavo_shell::Answer a) { answer = std::move(a); }),
                  command);
    EXPECT_TRUE(answer) << command << " did not answer at once";
    return answer ? std::move(*answer) : tavo_shell::Answer(tavo_base::fail("no answer"));
}

// Polls `done` until it holds or 20 s have passed; the deadline only guards against a hang.
inline bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tavo_overlay_lib::testing
