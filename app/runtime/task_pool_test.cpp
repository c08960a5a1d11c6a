/*
 * Checks what callers of the pool get back when work succeeds, returns an error, throws or finds
 * the queue full, and that a worker survives tasks that throw. Answers arrive on worker threads,
 * so each is collected in a box under a mutex and the test waits until it is settled before
 * reading it. Pools of one worker make the order of tasks, and so the text on stderr, predictable.
 */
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
    // The responder keeps a pointer to this box, so the box must stay alive and in place until the
    // answer has arrived.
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
    // With a single worker the six tasks run in the order given, so an answer in `after` proves
    // that the same thread outlived the three exceptions before it.
    TaskPool pool(1);
    AnswerBox value, error, thrown, thrown_int, thrown_text, after;
    ::testing::internal::CaptureStderr();
    pool.run([] { return tavo_shell::Answer(nlohmann::json{{"ok", 1}}); }, value.responder(),
             "Lookup failed");
    // An error that is returned, not thrown, keeps its own text; "Lookup failed" is not used and
    // nothing is printed for it.
    pool.run([] { return tavo_shell::Answer(tavo_base::fail("its own text")); },
             error.responder(), "Lookup failed");
    pool.run([]() -> tavo_shell::Answer { throw std::runtime_error("boom"); },
             thrown.responder(), "Lookup failed");
    // Exceptions of any type, not only standard ones, answer the sentence and spare the worker.
    pool.run([]() -> tavo_shell::Answer { throw 7; }, thrown_int.responder(), "Import failed");
    pool.run([]() -> tavo_shell::Answer { throw std::string("text"); }, thrown_text.responder(),
             "Import failed");
    pool.run([] { return tavo_shell::Answer(nlohmann::json(2)); }, after.responder(), "Lookup failed");
    ASSERT_TRUE(testing::wait_until([&] {
        return value.settled() && error.settled() && thrown.settled() && thrown_int.settled() &&
               thrown_text.settled() && after.settled();
    }));
    // `run` prints its message before it rejects, so once every box is settled the captured text
    // is complete.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(*value.answer, nlohmann::json({{"ok", 1}}));
    EXPECT_EQ(error.answer->error(), "its own text");
    EXPECT_EQ(thrown.answer->error(), "Lookup failed");
    EXPECT_EQ(thrown_int.answer->error(), "Import failed");
    EXPECT_EQ(thrown_text.answer->error(), "Import failed");
    EXPECT_EQ(*after.answer, nlohmann::json(2));
    EXPECT_EQ(err,
              "[tasks] a task failed (boom); answered \"Lookup failed\"\n"
              "[tasks] a task failed (an unknown exception); answered \"Import failed\"\n"
              "[tasks] a task failed (an unknown exception); answered \"Import failed\"\n");
}

// A task given to `submit` that throws ends neither its worker nor the pool.
TEST(TaskPool, a_submitted_task_that_throws_leaves_the_worker_running) {
    // These tasks go through `submit`, without the handler that `run` adds, so their exceptions
    // reach the worker loop itself. It prints each message before taking the next task, which is
    // why both lines are there once `after` is settled.
    TaskPool pool(1);
    AnswerBox after;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("lost"); }));
    ASSERT_TRUE(pool.submit([] { throw 3; }));
    pool.run([] { return tavo_shell::Answer(nlohmann::json("still here")); }, after.responder(),
             "Failed");
    ASSERT_TRUE(testing::wait_until([&] { return after.settled(); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(*after.answer, nlohmann::json("still here"));
    EXPECT_EQ(err,
              "[tasks] a task ended with an exception (lost); the worker goes on\n"
              "[tasks] a task ended with an unknown exception; the worker goes on\n");
}

TEST(TaskPool, a_full_queue_refuses_with_the_fixed_sentence) {
    // One worker and one queue place: the first task occupies the worker, the second makes the
    // queue size 1, and the third is refused because 1 has reached the limit of 1.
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
        // Until the worker has taken the first task, that task still fills the only queue place,
        // and the next call would be refused in place of the third.
        changed.wait(lock, [&] { return started; });
    }
    AnswerBox queued, refused;
    pool.run([] { return tavo_shell::Answer(nlohmann::json(1)); }, queued.responder(), "Failed");
    pool.run([] { return tavo_shell::Answer(nlohmann::json(2)); }, refused.responder(), "Failed");
    // No waiting is needed here, since a refusal is answered on the calling thread before `run`
    // returns.
    ASSERT_TRUE(refused.settled());
    EXPECT_EQ(refused.answer->error(), "Failed");
    {
        // Lets the held task end, after which the worker can take the queued one.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(testing::wait_until([&] { return queued.settled(); }));
    EXPECT_EQ(*queued.answer, nlohmann::json(1));
}

}  // namespace
}  // namespace tavo_overlay_lib
