#include "app/runtime/support_dir.hpp"

#include <gtest/gtest.h>

#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_base::testing::ScopedEnv;

TEST(SupportDir, FollowsHomeAndCreatesNothing) {
    tavo_base::testing::TempDir dir;
    const ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(support_dir(), dir.path() / "AppData" / "Roaming" / "Tavo");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "AppData"));
}

TEST(SupportDir, UnsetOrInvalidHomeGivesTheRelativePath) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "/home/\xff\xfe"}) {
        const ScopedEnv home("HOME", value);
        EXPECT_EQ(support_dir(), std::filesystem::path("AppData/Roaming/Tavo"))
            << (value ? value : "(unset)");
        EXPECT_TRUE(support_dir().is_relative());
    }
}

}  // namespace
}  // namespace tavo_overlay_lib
