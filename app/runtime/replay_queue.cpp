/*
 * Hands finished replay games from the thread that calls offer to a worker loop that saves them.
 * Both ends share one ReplayChannel, whose mutex guards the deque and the two open flags; each
 * end's destructor lowers its own flag, and the other end finds that out in offer or take. A game
 * passes through offer, take and persist_recorded_game, which saves it and emits the update event.
 * Refused offers are noted on the store, while failures in the worker go to stderr.
 */
#include "app/runtime/replay_queue.hpp"

#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

namespace tavo_overlay_lib {

using tavo_base::Result;
using tavo_log::replay::ReplayGame;

Result<void> start_detached_thread(std::function<void()> body) {
    try {
        // Nothing can join the thread after detach, so body must own or share everything it uses.
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        return tavo_base::fail(std::string("could not start a thread: ") + error.what());
    }
    return {};
}

ReplaySender::ReplaySender(std::shared_ptr<detail::ReplayChannel> channel)
    : m_channel(std::move(channel)) {}

ReplaySender::~ReplaySender() {
    // A moved-from sender has a null channel and must not close the one its successor now holds.
    if (!m_channel) return;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->sender_open = false;
    }
    // Wakes a take() that sleeps on an empty queue; no later offer would do it.
    m_channel->ready.notify_all();
}

ReplayOffer ReplaySender::offer(ReplayGame game) {
    {
        std::lock_guard lock(m_channel->mutex);
        if (!m_channel->receiver_open) return ReplayOffer::WorkerGone;
        // With two games waiting, a third offer stops here and its by-value game is destroyed on
        // return.
        if (m_channel->games.size() >= k_replay_queue_capacity) return ReplayOffer::Full;
        m_channel->games.push_back(std::move(game));
    }
    m_channel->ready.notify_one();
    return ReplayOffer::Queued;
}

ReplayReceiver::ReplayReceiver(std::shared_ptr<detail::ReplayChannel> channel)
    : m_channel(std::move(channel)) {}

ReplayReceiver::~ReplayReceiver() {
    if (!m_channel) return;
    std::lock_guard lock(m_channel->mutex);
    m_channel->receiver_open = false;
    m_channel->games.clear();
}

std::optional<ReplayGame> ReplayReceiver::take() {
    std::unique_lock lock(m_channel->mutex);
    m_channel->ready.wait(lock, [&] { return !m_channel->games.empty() || !m_channel->sender_open; });
    // Testing the queue rather than sender_open lets the worker drain it: with one game left after
    // the sender closed, take returns that game, then nothing on the next call.
    if (m_channel->games.empty()) return std::nullopt;
    ReplayGame game = std::move(m_channel->games.front());
    m_channel->games.pop_front();
    return game;
}

ReplayChannelEnds make_replay_channel() {
    auto channel = std::make_shared<detail::ReplayChannel>();
    return ReplayChannelEnds{ReplaySender(channel), ReplayReceiver(channel)};
}

void queue_recorded_games(tavo_log::matchtrack::MatchTracker& tracker, ReplaySender& sender,
                          replay_store::ReplayStore& store) {
    offer_recorded_games(tracker.take_recorded_games(), sender, store);
}

void offer_recorded_games(std::vector<ReplayGame> games, ReplaySender& sender,
                          replay_store::ReplayStore& store) {
    for (ReplayGame& game : games) {
        // The game is moved whatever the answer, so a refused one can't be offered again; the loop
        // still tries the rest.
        switch (sender.offer(std::move(game))) {
            case ReplayOffer::Queued:
                break;
            case ReplayOffer::Full:
                store.note_error(k_replay_queue_full);
                break;
            case ReplayOffer::WorkerGone:
                store.note_error(k_replay_worker_gone);
                break;
        }
    }
}

Result<bool> persist_recorded_game(replay_store::ReplayStore& store, const ReplayGame& game,
                                   const EmitFn& emit) {
    Result<bool> saved = store.save(game);
    if (!saved.has_value() || *saved) emit("game-replays-update", nullptr);
    return saved;
}

void run_replay_worker(ReplayReceiver receiver, const ReplayStoreLookup& store, const EmitFn& emit) {
    while (std::optional<ReplayGame> game = receiver.take()) {
        // The lookup runs once per game, and the shared_ptr keeps the store alive during the save.
        std::shared_ptr<replay_store::ReplayStore> target = store();
        if (!target) {
            std::cerr << "[replay] " << replay_store::k_storage_unavailable << '\n';
            continue;
        }
        Result<bool> saved = persist_recorded_game(*target, *game, emit);
        if (!saved.has_value()) std::cerr << "[replay] " << saved.error() << '\n';
    }
}

ReplaySender start_replay_worker(const ThreadStart& start, ReplayStoreLookup store, EmitFn emit) {
    // The receiver is move-only but std::function needs a copyable callable, hence the shared_ptr
    // around it below.
    auto [sender, receiver] = make_replay_channel();
    // The receiver moves into the thread's body; if the thread never starts, the body (and with
    // it the receiver) is destroyed here and offers report the worker gone.
    auto body = [receiver = std::make_shared<ReplayReceiver>(std::move(receiver)),
                 store = std::move(store), emit = std::move(emit)]() mutable {
        // Moving the receiver out means body can run just once; the channel's receiving end closes
        // when the loop returns.
        run_replay_worker(std::move(*receiver), store, emit);
    };
    Result<void> started = start(std::move(body));
    if (!started.has_value()) std::cerr << "[replay] " << started.error() << '\n';
    // A structured binding isn't moved implicitly on return, and the sender can't be copied.
    return std::move(sender);
}

}  // namespace tavo_overlay_lib
