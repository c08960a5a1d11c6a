/*
 * Checks when a dying guard poisons its mutex and how each way of locking answers afterwards:
 * `try_lock` returns nothing, while `lock` and `lock_if_free` end the process. Exceptions are
 * thrown past live guards, and second threads supply the contention.
 */
#include "base/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <optional>
#include <thread>

namespace {

using tavo_base::PoisonMutex;

TEST(PoisonMutex, GuardGivesExclusiveAccessToTheValue) {
    PoisonMutex<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // The temporary guard lives to the end of the full expression, so the read and the
            // write of each increment share one lock.
            for (int i = 0; i < 1000; ++i) ++*counter.lock();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(*counter.lock(), 4000);
}

TEST(PoisonMutex, AnExceptionThroughAGuardPoisonsTheMutex) {
    PoisonMutex<int> value(1);
    try {
        auto guard = value.lock();
        *guard = 2;
        throw std::runtime_error("half-done change");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.try_lock().has_value());
    // The death test runs its statement in a child process, so this one carries on.
    EXPECT_DEATH((void)value.lock("engine poisoned"), "engine poisoned");
}

TEST(PoisonMutex, AGuardTakenWhileAlreadyUnwindingPoisonsOnlyOnItsOwnException) {
    PoisonMutex<int> value(1);
    struct Cleanup {
        PoisonMutex<int>& value;
        // The guard records one exception in flight when taken and sees one when destroyed; only a
        // higher count would poison.
        ~Cleanup() { *value.lock() = 3; }  // runs during unwinding, throws nothing itself
    };
    try {
        Cleanup cleanup{value};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    auto guard = value.try_lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(**guard, 3);
}

TEST(PoisonMutex, LockIfFreeNeverWaitsForAnotherHolder) {
    PoisonMutex<int> value(5);
    {
        auto held = value.lock();
        bool taken = true;
        // A second thread is needed, since trying a std::mutex its own thread holds is undefined
        // behaviour.
        std::thread([&] { taken = value.lock_if_free().has_value(); }).join();
        EXPECT_FALSE(taken);
        *held = 6;
    }
    auto free = value.lock_if_free();
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(**free, 6);
}

TEST(PoisonMutex, LockIfFreeEndsTheProcessOnAPoisonedMutex) {
    PoisonMutex<int> value(1);
    try {
        auto guard = value.lock();
        throw std::runtime_error("half-done change");
    } catch (const std::runtime_error&) {
    }
    EXPECT_DEATH((void)value.lock_if_free("snapshot of a poisoned engine"),
                 "snapshot of a poisoned engine");
}

}  // namespace
