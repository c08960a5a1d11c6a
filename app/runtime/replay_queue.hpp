#pragma once
// Finished recorded games travel from the log watcher to one worker thread through a bounded
// queue of two; the watcher never waits on it (a full queue refuses at once), the worker saves
// each game in the replay store and tells the pages that the replay list changed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/replay/replay_store.hpp"
#include "base/result.hpp"
#include "log/match_tracker.hpp"
#include "log/replay_records.hpp"

namespace tavo_overlay_lib {

inline constexpr std::size_t k_replay_queue_capacity = 2;
inline constexpr const char* k_replay_queue_full =
    "Replay recording queue was full; recover retained games with Load game logs.";
inline constexpr const char* k_replay_worker_gone =
    "Replay recording worker is unavailable; recover retained games with Load game logs.";

// Sends an event to every page; never blocks, failures are ignored.
using EmitFn = std::function<void(std::string event, nlohmann::json payload)>;
// Starts `body` on a new thread (no name, default stack); fails when no thread could be made.
using ThreadStart = std::function<tavo_base::Result<void>(std::function<void()> body)>;
// The real start: a detached std::thread.
tavo_base::Result<void> start_detached_thread(std::function<void()> body);

namespace detail {
struct ReplayChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<tavo_log::replay::ReplayGame> games;
    bool sender_open = true;
    bool receiver_open = true;
};
}  // namespace detail

enum class ReplayOffer { Queued, Full, WorkerGone };

// The watcher's end; dropping it ends the worker once the queue is empty.
class ReplaySender {
  public:
    explicit ReplaySender(std::shared_ptr<detail::ReplayChannel> channel);
    ReplaySender(ReplaySender&&) noexcept = default;
    ReplaySender& operator=(ReplaySender&&) noexcept = default;
    ~ReplaySender();
    // Never blocks.
    ReplayOffer offer(tavo_log::replay::ReplayGame game);

  private:
    std::shared_ptr<detail::ReplayChannel> m_channel;
};

// The worker's end; dropping it makes every later offer fail as "worker gone".
class ReplayReceiver {
  public:
    explicit ReplayReceiver(std::shared_ptr<detail::ReplayChannel> channel);
    ReplayReceiver(ReplayReceiver&&) noexcept = default;
    ReplayReceiver& operator=(ReplayReceiver&&) noexcept = default;
    ~ReplayReceiver();
    // Waits for the next game; nothing once the sender is gone and the queue is empty.
    std::optional<tavo_log::replay::ReplayGame> take();

  private:
    std::shared_ptr<detail::ReplayChannel> m_channel;
};

struct ReplayChannelEnds {
    ReplaySender sender;
    ReplayReceiver receiver;
};
ReplayChannelEnds make_replay_channel();

// Offers every game the tracker finished, in order; a refused game is dropped and its cause
// noted on the store. Called with the Engine lock held (the store's lock is taken inside it).
void queue_recorded_games(tavo_log::matchtrack::MatchTracker& tracker, ReplaySender& sender,
                          replay_store::ReplayStore& store);
// The same for games already taken from the tracker.
void offer_recorded_games(std::vector<tavo_log::replay::ReplayGame> games, ReplaySender& sender,
                          replay_store::ReplayStore& store);

// Saves one game; "game-replays-update" after a write or a failure, nothing when the store kept
// an equal or better file.
tavo_base::Result<bool> persist_recorded_game(replay_store::ReplayStore& store,
                                              const tavo_log::replay::ReplayGame& game,
                                              const EmitFn& emit);

// The managed replay store, or none when it is not registered.
using ReplayStoreLookup = std::function<std::shared_ptr<replay_store::ReplayStore>()>;

// The worker loop: saves each game until the sender is gone; failures go to stderr as
// "[replay] ...".
void run_replay_worker(ReplayReceiver receiver, const ReplayStoreLookup& store, const EmitFn& emit);

// Makes the queue and starts the worker; the sender is returned even when the thread could not
// be started (every offer then reports the worker gone).
ReplaySender start_replay_worker(const ThreadStart& start, ReplayStoreLookup store, EmitFn emit);

}  // namespace tavo_overlay_lib
