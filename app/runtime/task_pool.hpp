#pragma once
// The blocking-task pool of the asynchronous commands: four workers over a bounded queue, so file
// and network work stays off the main thread and a flood of page calls cannot grow memory.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/command_registry.hpp"

namespace tavo_overlay_lib {

class TaskPool {
public:
    static constexpr std::size_t k_workers = 4;
    static constexpr std::size_t k_max_queued = 256;

    explicit TaskPool(std::size_t workers = k_workers, std::size_t max_queued = k_max_queued);
    // Runs the queued tasks to their end, then joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `task`; false when the queue is full or the pool is stopping.
    bool submit(std::function<void()> task);

    // Runs `work` on a worker and settles `responder` with its answer. Work that throws, or that
    // cannot be queued, answers `failure` (the command's fixed sentence).
    void run(std::function<tavo_shell::Answer()> work, tavo_shell::Responder responder,
             std::string failure);

private:
    void work_loop();

    std::size_t m_max_queued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace tavo_overlay_lib
