// One running copy per support folder, and the clean-up of interrupted saves at start.

#include "app/runtime/instance_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

// Follows one lock through its life: taken, refused to a second caller, moved to another owner,
// and free again once that owner is gone. The support folder does not exist beforehand, so acquire
// also has to make it.
TEST(InstanceLock, ASecondCopyFindsTheFirstUntilItEnds) {
    tavo_base::testing::TempDir home;
    const auto support = home / "AppData" / "Roaming" / "Tavo";
    {
        auto first = InstanceLock::acquire(support);
        ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
        // A lock taken through another open file stands for another process.
        EXPECT_TRUE(std::holds_alternative<InstanceLock::Held>(InstanceLock::acquire(support)));
        // The move must hand over the open descriptor without closing it, or the next acquire
        // would succeed while the first copy still runs.
        auto moved = std::move(std::get<InstanceLock>(first));
        EXPECT_TRUE(std::holds_alternative<InstanceLock::Held>(InstanceLock::acquire(support)));
    }
    // Both first and moved have left their scope, so the descriptor is closed.
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(InstanceLock::acquire(support)));
    // Another support folder is another player's: both run.
    auto mine = InstanceLock::acquire(support);
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(InstanceLock::acquire(home / "other")));
}

TEST(InstanceLock, StartUpRemovesTheTemporaryFilesOfInterruptedSaves) {
    tavo_base::testing::TempDir home;
    const auto support = home / "AppData" / "Roaming" / "Tavo";
    std::filesystem::create_directories(support / "catalog");
    // Two names have the leading dot and the .tmp- part of an interrupted save, one in each
    // folder; the third is a finished file that must survive.
    for (const auto& path : {support / ".draft-history.json.tmp-a1b2c3",
                             support / "catalog" / ".catalog-cache.json.tmp-12-0",
                             support / "draft-history.json"}) {
        ASSERT_TRUE(tavo_base::write_atomic(path, "x"));
    }
    ::testing::internal::CaptureStderr();
    // The missing folder must be passed over in silence: the captured text has to be exactly one
    // summary line, with 2 as the total over both real folders.
    remove_interrupted_saves({support, support / "catalog", home / "missing"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[startup] removed 2 temporary files left by interrupted saves\n");
    EXPECT_TRUE(std::filesystem::exists(support / "draft-history.json"));
    EXPECT_FALSE(std::filesystem::exists(support / ".draft-history.json.tmp-a1b2c3"));
    EXPECT_FALSE(std::filesystem::exists(support / "catalog" / ".catalog-cache.json.tmp-12-0"));
}

}  // namespace
}  // namespace tavo_overlay_lib
