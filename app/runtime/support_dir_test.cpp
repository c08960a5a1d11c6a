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

TEST(LogPath, FollowsTavoLogPathUnchangedElseTheGamesFolderUnderHome) {
    const ScopedEnv home("HOME", nullptr);
    const ScopedEnv unset("TAVO_LOG_PATH", nullptr);
    EXPECT_EQ(log_path(),
              std::filesystem::path("AppData/LocalLow/Wizards Of The Coast/MTGA/Player.log"));
    {
        const ScopedEnv set_home("HOME", "/home/p");
        EXPECT_EQ(log_path(), std::filesystem::path(
                                  "/home/p/AppData/LocalLow/Wizards Of The Coast/MTGA/Player.log"));
    }
    for (const char* value : {"", "relative/log.txt", "/missing/ Player.log "}) {
        const ScopedEnv log("TAVO_LOG_PATH", value);
        EXPECT_EQ(log_path(), std::filesystem::path(value)) << value;
    }
}

}  // namespace
}  // namespace tavo_overlay_lib
