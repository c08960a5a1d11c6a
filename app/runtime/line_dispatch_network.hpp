#pragma once
// The network requests of the live Engine, made on a thread of their own so that no request is
// ever made while the Engine's lock is held. Under the lock the Engine only queues what it wants
// (card API lookups of a pack, ratings downloads, name lookups after a download) and signals;
// this worker takes the queue out under the lock, sends the requests without it, applies the
// answers under it again, ranks the pick on screen once more and tells the pages
// ("draft-update", after the published snapshot is renewed).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/replay_queue.hpp"

namespace tavo_overlay_lib {

class NetworkWorker {
  public:
    // Starts the thread and hands the Engine's network to it.
    NetworkWorker(std::shared_ptr<SharedEngine> engine, EmitFn emit);
    NetworkWorker(const NetworkWorker&) = delete;
    NetworkWorker& operator=(const NetworkWorker&) = delete;
    // Asks the thread to stop and lets it go: a request may still wait for its time-out, and the
    // process does not wait for it.
    ~NetworkWorker();

    // Blocks until nothing is queued and no round runs.
    void wait_idle();
    // Stops the thread and waits for it (tests and benches end with it).
    void stop();

    struct State;

  private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace tavo_overlay_lib
