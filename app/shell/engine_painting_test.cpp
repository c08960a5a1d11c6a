// SPDX-License-Identifier: MIT
#include "app/shell/engine_painting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_shell {
namespace {

// Runs the painting choice against made-up device folders in a temporary directory. Each table
// case checks the detection first and then the variable that the choice leaves behind; a second
// test starts with the variable already set.
constexpr const char* k_cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// An empty optional means the variable is unset, which differs from its being set to some value.
std::optional<std::string> cpu_painting() {
    const char* value = std::getenv(k_cpu_painting);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(EnginePainting, only_a_machine_without_a_render_node_paints_on_the_cpu) {
    struct Case {
        const char* what;
        std::vector<std::string> devices;
        bool missing;                         // no DRM folder at all
        std::optional<std::string> expected;  // the variable afterwards
    };
    const std::vector<Case> cases = {
        {"no DRM folder", {}, true, "1"},
        {"an empty DRM folder", {}, false, "1"},
        {"a display device without a render node", {"card0"}, false, "1"},
        {"a GPU render node", {"card0", "renderD128"}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        tavo_base::testing::TempDir home;
        const auto dri = home / "dri";
        if (!c.missing) std::filesystem::create_directories(dri);
        for (const auto& device : c.devices) TAVO_ASSERT_OK(tavo_base::write_atomic(dri / device, ""));
        // The variable must be absent at the start of a case: a "1" left by an earlier one would
        // be kept and would fail the render node case.
        tavo_base::testing::ScopedEnv unset(k_cpu_painting, nullptr);
        // `expected` serves both checks: no value afterwards means that a render node was found.
        EXPECT_EQ(has_gpu_render_node(dri), !c.expected) << c.what;
        choose_engine_painting(dri);
        EXPECT_EQ(cpu_painting(), c.expected) << c.what;
    }
}

TEST(EnginePainting, a_painting_chosen_in_the_environment_is_kept) {
    tavo_base::testing::TempDir home;
    tavo_base::testing::ScopedEnv chosen(k_cpu_painting, "0");
    // The folder does not exist, so the choice would be "1" if the existing "0" did not win.
    choose_engine_painting(home / "no-dri");
    EXPECT_EQ(cpu_painting(), "0");
}

}  // namespace
}  // namespace tavo_shell
