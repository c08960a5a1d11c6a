#include "app/runtime/task_pool.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/runtime/runtime_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

// Collects the answer a responder settles with, from whichever thread settles it.
struct AnswerBox {
    std::mutex mutex;
    std::optional<tavo_shell::Answer> answer;
    tavo_shell::Responder responder() {
        return tavo_shell::Responder("cmd", [this](tavo_shell::Answer a) {
            std::lock_guard lock(mutex);
            answer = std::move(a);
        });
    }
    bool settled() {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }
};

TEST(TaskPool, answers_the_work_or_the_fixed_sentence) {
    TaskPool pool;
    AnswerBox value, error, thrown;
    pool.run([] { return tavo_shell::Answer(nlohmann::json{{"ok", 1}}); }, value.responder(),
             "Lookup failed");
    pool.run([] { return tavo_shell::Answer(tavo_base::fail("its own text")); },
             error.responder(), "Lookup failed");
    pool.run([]() -> tavo_shell::Answer { throw std::runtime_error("boom"); },
             thrown.responder(), "Lookup failed");
    ASSERT_TRUE(testing::wait_until([&] { return value.settled() && error.settled() && thrown.settled(); }));
    EXPECT_EQ(*value.answer, nlohmann::json({{"ok", 1}}));
    EXPECT_EQ(error.answer->error(), "its own text");
    EXPECT_EQ(thrown.answer->error(), "Lookup failed");
}

TEST(TaskPool, a_full_queue_refuses_with_the_fixed_sentence) {
    TaskPool pool(1, 1);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    // The one worker is held busy, the one queue place taken; the third call is refused.
    ASSERT_TRUE(pool.submit([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    AnswerBox queued, refused;
    pool.run([] { return tavo_shell::Answer(nlohmann::json(1)); }, queued.responder(), "Failed");
    pool.run([] { return tavo_shell::Answer(nlohmann::json(2)); }, refused.responder(), "Failed");
    ASSERT_TRUE(refused.settled());
    EXPECT_EQ(refused.answer->error(), "Failed");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(testing::wait_until([&] { return queued.settled(); }));
    EXPECT_EQ(*queued.answer, nlohmann::json(1));
}

}  // namespace
}  // namespace tavo_overlay_lib
