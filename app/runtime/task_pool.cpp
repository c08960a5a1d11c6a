/*
 * Runs tasks on a fixed set of threads that share one queue, guarded by `m_mutex`. `submit` adds a
 * task and wakes one worker, or refuses at once without blocking for space; `run` wraps work so
 * that a result, an exception or a refusal each settles the responder. On destruction the workers
 * empty the queue before they are joined.
 */
#include "app/runtime/task_pool.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "base/result.hpp"

namespace tavo_overlay_lib {

TaskPool::TaskPool(std::size_t workers, std::size_t max_queued) : m_max_queued(max_queued) {
    m_workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { work_loop(); });
}

TaskPool::~TaskPool() {
    {
        // The flag changes under the mutex so that a worker between checking its condition and
        // going to sleep cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

bool TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_max_queued) return false;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void TaskPool::run(std::function<tavo_shell::Answer()> work, tavo_shell::Responder responder,
                   std::string failure) {
    // `responder` and `failure` are copied, not moved, because the refusal path below still needs
    // them after the task is gone.
    auto task = [work = std::move(work), responder, failure] {
        try {
            responder.settle(work());
        } catch (const std::exception& error) {
            fmt::print(stderr, "[tasks] a task failed ({}); answered \"{}\"\n", error.what(), failure);
            responder.reject(failure);
        } catch (...) {
            fmt::print(stderr, "[tasks] a task failed (an unknown exception); answered \"{}\"\n",
                       failure);
            responder.reject(failure);
        }
    };
    if (!submit(std::move(task))) responder.reject(std::move(failure));
}

void TaskPool::work_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Woken with an empty queue means stopping; while tasks remain, a stopping worker goes
            // on taking them.
            if (m_queue.empty()) return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The lock is released by now, so a long task holds up neither `submit` nor the other
        // workers.
        try {
            task();
        } catch (const std::exception& error) {
            // A task that throws past its own handler must not end the worker.
            fmt::print(stderr, "[tasks] a task ended with an exception ({}); the worker goes on\n",
                       error.what());
        } catch (...) {
            fmt::print(stderr, "[tasks] a task ended with an unknown exception; the worker goes on\n");
        }
    }
}

}  // namespace tavo_overlay_lib
