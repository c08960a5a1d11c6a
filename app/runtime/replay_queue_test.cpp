/*
 * Checks the replay queue against a real store in a temporary directory. The first tests drive the
 * channel ends by hand with no worker thread, so what is queued or refused doesn't depend on
 * timing. The later ones cover the save step and the worker, with start functions that either keep
 * the thread joinable or refuse to make one.
 */
#include "app/runtime/replay_queue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/replay/replay_test_support.hpp"
#include "app/runtime/runtime_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using replay_store::ReplayStore;
using replay_store::testing::hex_id;
using replay_store::testing::make_game;
using replay_store::testing::write_bytes;

// Records event names from whichever thread emits, so the mutex covers both writing and counting.
// The returned function captures this, so the object must outlive every user of it.
struct Emitted {
    std::mutex mutex;
    std::vector<std::string> events;
    EmitFn emit() {
        return [this](std::string event, nlohmann::json) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// Members are initialised in declaration order: root is built from temp and store from root, so
// they can't be reordered. A failed listing gives its own text, which keeps it distinct from
// having no error.
struct QueueFixture {
    tavo_base::testing::TempDir temp;
    std::filesystem::path root = temp.path() / "support" / "game-replays";
    ReplayStore store{root};
    std::optional<std::string> last_error() {
        auto listing = store.list();
        return listing ? listing->error : std::optional<std::string>("list failed");
    }
};

TEST(ReplayQueue, FullQueueDropsTheThirdGameAndNotesIt) {
    QueueFixture f;
    auto [sender, receiver] = make_replay_channel();
    // Nothing takes games meanwhile, so a and b fill the two places and c is refused.
    offer_recorded_games({make_game(hex_id('a'), 2), make_game(hex_id('b'), 2), make_game(hex_id('c'), 2)},
                         sender, f.store);
    EXPECT_EQ(f.last_error(), k_replay_queue_full);
    EXPECT_EQ(receiver.take()->meta.id, hex_id('a'));
    EXPECT_EQ(receiver.take()->meta.id, hex_id('b'));
    // Room again: the next game is queued.
    EXPECT_EQ(sender.offer(make_game(hex_id('d'), 1)), ReplayOffer::Queued);
}

TEST(ReplayQueue, GoneWorkerRefusesEveryGame) {
    QueueFixture f;
    // The inner block below takes over the channel and closes the receiving end as it ends; the
    // emptied receiver then does nothing in its own destructor.
    auto [sender, receiver] = make_replay_channel();
    { ReplayReceiver gone = std::move(receiver); }
    offer_recorded_games({make_game(hex_id('a'), 2)}, sender, f.store);
    EXPECT_EQ(f.last_error(), k_replay_worker_gone);
}

TEST(ReplayQueue, NothingFinishedRecordsNothing) {
    QueueFixture f;
    auto [sender, receiver] = make_replay_channel();
    // A fresh tracker has no recorded games to hand over, so no offer is made and no error noted.
    tavo_log::matchtrack::MatchTracker tracker;
    queue_recorded_games(tracker, sender, f.store);
    EXPECT_EQ(f.last_error(), std::nullopt);
}

TEST(ReplayQueue, PersistEmitsAfterWriteAndFailureButNotWhenKept) {
    QueueFixture f;
    Emitted emitted;
    const EmitFn emit = emitted.emit();
    EXPECT_EQ(persist_recorded_game(f.store, make_game(hex_id('a'), 3), emit), true);
    EXPECT_EQ(emitted.count(), 1u);
    // The same id with 2 after 3 makes the store keep its file: the result is false and the count
    // stays at 1.
    EXPECT_EQ(persist_recorded_game(f.store, make_game(hex_id('a'), 2), emit), false);
    EXPECT_EQ(emitted.count(), 1u);

    QueueFixture broken;
    std::filesystem::create_directories(broken.root.parent_path());
    // A plain file where the store's directory belongs makes the save fail, which must still emit.
    write_bytes(broken.root, "not a directory");
    EXPECT_FALSE(persist_recorded_game(broken.store, make_game(hex_id('b'), 1), emit).has_value());
    EXPECT_EQ(emitted.count(), 2u);
    EXPECT_EQ(emitted.events, (std::vector<std::string>{"game-replays-update", "game-replays-update"}));
}

TEST(ReplayQueue, WorkerSavesQueuedGamesAndEndsWithTheSender) {
    auto f = std::make_shared<QueueFixture>();
    Emitted emitted;
    std::thread worker;
    const ThreadStart start = [&worker](std::function<void()> body) -> tavo_base::Result<void> {
        worker = std::thread(std::move(body));
        return {};
    };
    {
        ReplaySender sender = start_replay_worker(start, [f] {
            // The aliasing shared_ptr points at the store but owns the whole fixture, so the
            // temporary directory lives as long as the worker uses it.
            return std::shared_ptr<ReplayStore>(f, &f->store);
        }, emitted.emit());
        EXPECT_EQ(sender.offer(make_game(hex_id('a'), 2)), ReplayOffer::Queued);
        // The event follows the save, so one event means the file is already written.
        EXPECT_TRUE(testing::wait_until([&] { return emitted.count() == 1; }));
    }
    worker.join();  // the sender is gone: the worker ends
    EXPECT_TRUE(std::filesystem::exists(f->root / (hex_id('a') + ".jsonl")));
}

TEST(ReplayQueue, WorkerThatCannotStartLeavesOffersRefused) {
    QueueFixture f;
    const ThreadStart refuse = [](std::function<void()>) -> tavo_base::Result<void> {
        return tavo_base::fail("no threads");
    };
    // The refused body is destroyed without running, so the null store lookup is never called.
    ReplaySender sender = start_replay_worker(refuse, [] { return nullptr; }, [](std::string, nlohmann::json) {});
    offer_recorded_games({make_game(hex_id('a'), 1)}, sender, f.store);
    EXPECT_EQ(f.last_error(), k_replay_worker_gone);
}

}  // namespace
}  // namespace tavo_overlay_lib
