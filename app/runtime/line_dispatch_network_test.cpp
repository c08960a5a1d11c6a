/*
 * Drives the network worker against two loopback HTTP servers that hold back their answers, and
 * checks what the pages, the snapshot and the draft journal show before and after those answers.
 * Each test calls serve() first, since that builds the engine and the worker, then feeds log lines
 * through dispatch(), which leaves the engine with lookups for the worker's thread to send. The
 * server handlers wait on m_released, so a test decides when the answers come. After releasing
 * them it calls wait_idle() before it reads the new events, because the worker emits them from
 * another thread.
 */
#include "app/runtime/line_dispatch_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/ui_snapshot.hpp"
#include "app/runtime/watcher_test_support.hpp"
#include "base/test_http_server.hpp"
#include "draft/ratings/ratings_fetch.hpp"
#include "draft/test_home.hpp"

namespace tavo_overlay_lib::line_dispatch_network_tests {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The request is JSON held as a string inside JSON, hence the escaped quotes.
const std::string k_join =
    R"([UnityCrossThreadLogger]==> Event_Join {"id":"1","request":"{\"EventName\":\"PremierDraft_ZZZ_20240101\"}"})";
// Three ids make three card lookups, pack 1 and pick 1 give the label "Pack 1 Pick 1", and "d1" is
// the id under which the journal files the draft.
const std::string k_pack =
    R"([UnityCrossThreadLogger]Draft.Notify {"draftId":"d1","SelfPick":1,"SelfPack":1,"PackCards":"910001,910002,910003"})";

// How the loopback services behave: never answer, or answer once the test lets them.
enum class Answers { Never, WhenReleased };

// A card of the pack as the card API describes it.
std::string api_card(const std::string& id) {
    // The "Api Card " prefix is what the tests look for to tell an answered name from the one
    // shown before any answer.
    return json{{"object", "card"},        {"name", "Api Card " + id}, {"type_line", "Creature — Elf"},
                {"rarity", "common"},      {"colors", {"G"}},          {"set", "zzz"},
                {"mana_cost", "{1}{G}"},   {"cmc", 2}}
        .dump();
}

// 17Lands ratings of the pack's cards.
std::string ratings_list() {
    // The names equal those of api_card(), so the expected names hold whichever service supplies
    // them. The rates lie well apart (0.50, 0.53, 0.64) so that their arrival changes the top card
    // or the verdict.
    json rows = json::array();
    const std::pair<std::uint32_t, double> rates[] = {{910001, 0.50}, {910002, 0.53}, {910003, 0.64}};
    for (const auto& [id, rate] : rates) {
        rows.push_back({{"mtga_id", id},
                        {"name", "Api Card " + std::to_string(id)},
                        {"color", "G"},
                        {"rarity", "common"},
                        {"types", {"Creature"}},
                        {"ever_drawn_win_rate", rate},
                        {"ever_drawn_game_count", 4000}});
    }
    return rows.dump();
}

class NetworkWorkerTest : public testing::WatcherTest {
  protected:
    // Left empty so that no inherited set-up runs: the engine needs the servers' addresses, so
    // serve() builds it once they have started.
    void SetUp() override {}
    void TearDown() override {
        // The servers go first: a stalled request then ends and the worker can stop.
        m_released = true;
        // Under Answers::Never only a stopping server ends the hold loop; m_released alone would
        // not. The references m_cards and m_ratings are dead after these two resets.
        m_cards_server.reset();
        m_ratings_server.reset();
        if (m_worker) m_worker->stop();
    }

    void serve(Answers answers) {
        const auto hold = [this, answers](const tavo_base::testing::LoopbackServer& server) {
            // Runs on a server thread for each request and polls every 5 ms. With Never the flag
            // is ignored; with WhenReleased an already set flag lets later requests through at
            // once.
            while (!server.stopping() && (answers == Answers::Never || !m_released)) {
                std::this_thread::sleep_for(5ms);
            }
        };
        // The handlers copy `hold`, a local of serve(), because they are called after serve() has
        // returned.
        m_cards.routes().Get(R"(/cards/arena/(\d+))", [this, hold](const httplib::Request& req,
                                                                   httplib::Response& res) {
            hold(m_cards);
            res.set_content(api_card(req.matches[1]), "application/json");
        });
        // Answers with an empty list, so this route never supplies an "Api Card" name.
        m_cards.routes().Post("/cards/collection", [this, hold](const httplib::Request&,
                                                                httplib::Response& res) {
            hold(m_cards);
            res.set_content(R"({"object":"list","data":[]})", "application/json");
        });
        m_ratings.routes().Get("/card_ratings/data", [this, hold](const httplib::Request&,
                                                                  httplib::Response& res) {
            hold(m_ratings);
            res.set_content(ratings_list(), "application/json");
        });
        m_cards.start();
        m_ratings.start();

        EngineServices live = services();
        // The 20 s time-outs outlast the longest counted wait of a test (2000 rounds of 5 ms,
        // about 10 s), so a stalled lookup is still stalled when the test looks.
        live.card_api = std::make_unique<ScryfallCardApi>(
            CardApiSettings{.base_url = m_cards.base_url(), .timeout = 20s});
        const tavo_draft::FetchSettings fetch{.base_url = m_ratings.base_url(),
                                              .https_only = false,
                                              .connect_timeout = 20s,
                                              .timeout = 20s};
        live.ratings_loader = [fetch](std::string_view set, std::string_view format) {
            return tavo_draft::ratings_map(set, format, fetch);
        };
        auto made = Engine::create(std::move(live));
        ASSERT_TRUE(made) << made.error();
        engine = std::make_shared<SharedEngine>(std::move(*made));
        // Lines are handled as live from here on. The guard is a temporary and gives the lock back
        // at the end of this statement, before the worker starts.
        engine->lock()->set_replaying(false);
        m_worker = std::make_unique<NetworkWorker>(engine, emit);
    }

    void dispatch(const std::string& line) {
        DispatchContext context{*engine, channel.sender, *store, emit};
        EXPECT_EQ(dispatch_line(context, line, false, m_last_timestamp), DispatchResult::Done);
    }

    // The "draft-update" payloads emitted so far, in order.
    std::vector<json> draft_updates() {
        // take() empties the record, so a second call returns just the updates emitted since the
        // first.
        std::vector<json> views;
        for (const auto& [name, payload] : take()) {
            if (name == "draft-update") views.push_back(payload);
        }
        return views;
    }

    // Keeps the order of the view, which is its ranking; callers that don't care about rank sort
    // the result.
    static std::vector<std::string> card_names(const json& view) {
        std::vector<std::string> names;
        for (const json& card : view.at("cards")) names.push_back(card.at("name").get<std::string>());
        return names;
    }

    tavo_draft::testing::TempHome m_home;
    // Atomic because the test's thread sets it while the server threads read it.
    std::atomic<bool> m_released{false};
    // Held by pointer so that TearDown() can destroy the servers before it stops the worker.
    std::unique_ptr<tavo_base::testing::LoopbackServer> m_cards_server =
        std::make_unique<tavo_base::testing::LoopbackServer>();
    std::unique_ptr<tavo_base::testing::LoopbackServer> m_ratings_server =
        std::make_unique<tavo_base::testing::LoopbackServer>();
    // Bound to the objects above, so these references must stay declared after the pointers.
    tavo_base::testing::LoopbackServer& m_cards = *m_cards_server;
    tavo_base::testing::LoopbackServer& m_ratings = *m_ratings_server;
    EmitFn emit = emitter();
    std::unique_ptr<NetworkWorker> m_worker;
    std::uint64_t m_last_timestamp = 0;
};

TEST_F(NetworkWorkerTest, APackIsShownAndASnapshotAnsweredWhileTheLookupsStall) {
    serve(Answers::Never);
    // The lines are dispatched on a second thread so that this one can ask for a snapshot while
    // the lookups hang.
    std::thread watcher([&] {
        dispatch(k_join);
        dispatch(k_pack);
    });
    // The worker is inside the stalled lookups once the card API has a request.
    while (m_cards.request_count() == 0) std::this_thread::sleep_for(5ms);
    // Every id of the pack goes out together, none waiting for another's answer.
    for (int wait = 0; wait < 2000 && m_cards.request_count() < 3; ++wait) {
        std::this_thread::sleep_for(5ms);
    }
    SnapshotBoard board;
    const json snapshot = snapshot_without_waiting(*engine, board, engine_snapshot_views(), {});
    // Joined before the events are read, so both lines have been handled completely.
    watcher.join();

    ASSERT_TRUE(snapshot.at("draft").is_object()) << snapshot.dump();
    EXPECT_EQ(snapshot.at("draft").at("pick_label"), "Pack 1 Pick 1");
    EXPECT_EQ(snapshot.at("draft").at("cards").size(), 3u);
    EXPECT_EQ(snapshot.at("activity"), "draft");
    const std::vector<json> views = draft_updates();
    // Just the pack's own update: with no answer there is nothing to rank again.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].at("cards").size(), 3u);
    EXPECT_EQ(m_cards.request_count(), 3);
}

TEST_F(NetworkWorkerTest, TheSamePickIsRankedAgainWhenTheAnswersArrive) {
    serve(Answers::WhenReleased);
    dispatch(k_join);
    dispatch(k_pack);
    const std::vector<json> first = draft_updates();
    ASSERT_EQ(first.size(), 1u);
    for (const std::string& name : card_names(first[0])) EXPECT_FALSE(name.starts_with("Api Card"));

    // Released before waiting: wait_idle() blocks while a round runs, and the round is waiting for
    // these answers.
    m_released = true;
    m_worker->wait_idle();
    const std::vector<json> again = draft_updates();
    ASSERT_FALSE(again.empty());
    // The answers may bring more than one update, so the last one is taken as the final ranking.
    const json& ranked = again.back();
    EXPECT_EQ(ranked.at("pick_label"), "Pack 1 Pick 1");
    std::vector<std::string> names = card_names(ranked);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Api Card 910001", "Api Card 910002",
                                               "Api Card 910003"}));
    // The snapshot the pages read agrees with the last event.
    SnapshotBoard board;
    const json snapshot = snapshot_without_waiting(*engine, board, engine_snapshot_views(), {});
    EXPECT_EQ(card_names(snapshot.at("draft")), card_names(ranked));
    // Once answered, the ids are not asked again for the next pack.
    const int asked = m_cards.request_count();
    // The same three ids once more: neither the card count nor the single ratings download may
    // grow.
    dispatch(k_pack);
    m_worker->wait_idle();
    EXPECT_EQ(m_cards.request_count(), asked);
    EXPECT_EQ(m_ratings.request_count(), 1);
}

// The pick still on screen, ranked again once the answers arrive, is what the journal keeps as
// its advice (in memory and on disk): the review shows the view the player saw when picking.
TEST_F(NetworkWorkerTest, TheReRankedPickIsTheAdviceTheJournalKeeps) {
    serve(Answers::WhenReleased);
    dispatch(k_join);
    dispatch(k_pack);
    const std::vector<json> first = draft_updates();
    ASSERT_EQ(first.size(), 1u);
    // Finds the advice for pack 1, pick 1 of draft "d1". A null result means none was kept, and it
    // then compares unequal to the object made from a real view.
    const auto stored = [](const draft_replay::DraftReplayJournal& journal) -> json {
        for (const auto& record : journal.drafts()) {
            if (record.id != "d1") continue;
            for (const auto& decision : record.decisions) {
                if (decision.pack_number == 1 && decision.pick_number == 1 && decision.advice) {
                    return decision.advice->view;
                }
            }
        }
        return nullptr;
    };
    // What the review reads of a view: its top card and its verdict.
    const auto kept = [](const json& view) {
        return view.is_object() ? json{{"top", view.at("cards").at(0)}, {"verdict", view.at("pick_verdict")}}
                                : json(nullptr);
    };
    // The first view is already journaled while the answers are held. The temporary guard lasts to
    // the end of the comparison, so the journal is read under the lock.
    EXPECT_EQ(kept(stored(engine->lock()->journal)), kept(first[0]));

    m_released = true;
    m_worker->wait_idle();
    const std::vector<json> again = draft_updates();
    ASSERT_FALSE(again.empty());
    const json& ranked = again.back();
    // Without a difference here the checks below would prove nothing, as the old advice would pass
    // for the new.
    ASSERT_NE(kept(ranked), kept(first[0]));
    std::filesystem::path path;
    {
        auto guard = engine->lock();
        EXPECT_EQ(kept(stored(guard->journal)), kept(ranked));
        EXPECT_EQ(guard->journal_error, std::nullopt);
        path = guard->journal.path();
    }
    // A second journal opened on the same path sees just what was written to disk, not the
    // engine's copy in memory.
    auto on_disk = draft_replay::DraftReplayJournal::create(path);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(kept(stored(*on_disk)), kept(ranked));
}

}  // namespace
}  // namespace tavo_overlay_lib::line_dispatch_network_tests
