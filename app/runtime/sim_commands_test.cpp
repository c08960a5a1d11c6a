#include "app/runtime/sim_commands.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <stdexcept>

#include "app/engine/engine_test_support.hpp"
#include "app/runtime/runtime_test_support.hpp"
#include "app/runtime/ui_snapshot.hpp"
#include "log/line_parser.hpp"

namespace tavo_overlay_lib {
namespace {

using testing::call_command;

class SimCommandsTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        serve_builtin_lci();
        engine = std::make_shared<SharedEngine>(make_engine());
        context = SimContext{
            .engine = engine,
            .catalog = {.lookup = [this](std::string_view, std::string_view) { return served; },
                        .load = [this](std::string_view set, std::string_view format)
                            -> tavo_base::Result<tavo_draft::catalog::Snapshot> {
                            ++loads;
                            if (load_error) return tavo_base::fail(*load_error);
                            if (set != "LCI") return tavo_base::fail("unknown set " + std::string(set));
                            (void)format;
                            return m_lci;
                        }},
            .tasks = std::make_shared<TaskPool>(1, 4),
            .emitter = [this](std::string_view event, const nlohmann::json& payload)
                -> tavo_base::Result<void> {
                std::lock_guard lock(events_mutex);
                events.emplace_back(std::string(event), payload);
                return {};
            },
        };
    }
    std::vector<std::string> event_names() {
        std::lock_guard lock(events_mutex);
        std::vector<std::string> names;
        for (const auto& [name, payload] : events) names.push_back(name);
        return names;
    }
    nlohmann::json last_payload(const std::string& name) {
        std::lock_guard lock(events_mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->first == name) return it->second;
        }
        return nullptr;
    }
    nlohmann::json start(std::uint64_t seed = 1) {
        auto answer = sim_start(context, "LCI", "PremierDraft", seed);
        if (!answer) throw std::runtime_error(answer.error());
        return *answer;
    }

    std::shared_ptr<SharedEngine> engine;
    SimContext context;
    std::optional<tavo_draft::catalog::Snapshot> served;
    std::optional<std::string> load_error;
    int loads = 0;
    std::mutex events_mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

TEST_F(SimCommandsTest, StartPinsTheDraftOfflineFromTheBuiltInCatalog) {
    const nlohmann::json answer = start();
    EXPECT_EQ(loads, 1);
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"catalog", "draft", "suggestions"}));
    EXPECT_EQ(answer["catalog"]["freshness"], "Unknown");
    EXPECT_EQ(answer["catalog"]["source"], m_lci.source);
    EXPECT_EQ(answer["catalog"]["state"], m_lci.source == "remote" ? "online" : "offline/cache");
    EXPECT_EQ(answer["catalog"]["catalog_revision"], m_lci.catalog.catalog_revision);
    EXPECT_EQ(answer["draft"]["set"], "LCI");
    EXPECT_EQ(answer["suggestions"].size(), 15u);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"sim-draft", "activity-update"}));
    EXPECT_EQ(last_payload("activity-update"), "draft");
    EXPECT_EQ(last_payload("sim-draft")["view"]["pick_label"], "Pack 1 Pick 1 (practice)");

    auto guard = engine->lock();
    EXPECT_EQ(guard->activity, "draft");
    EXPECT_TRUE(guard->sim_draft);
    EXPECT_TRUE(guard->sim_ratings);
    EXPECT_TRUE(guard->pinned_drafts.sim_snapshot);
    // The live ratings cache keeps no practice entry: a live LCI draft loads its own ratings.
    EXPECT_FALSE(guard->ratings_cache.contains("LCI_PremierDraft"));
    // The snapshot's member carries the practice payload.
    guard->set_replaying(false);
    nlohmann::json snapshot = ui_snapshot(*guard, engine_snapshot_views(), {});
    EXPECT_EQ(snapshot["sim"]["practice"], true);
    EXPECT_EQ(snapshot["sim"]["view"]["cards"].size(), 15u);
}

TEST_F(SimCommandsTest, StartFailuresStoreNothing) {
    load_error = "catalog down";
    EXPECT_EQ(sim_start(context, "LCI", "PremierDraft", 1).error(), "catalog down");
    load_error.reset();

    // A roster without enough commons cannot deal.
    tavo_draft::catalog::Snapshot thin = m_lci;
    for (auto it = thin.ratings.begin(); it != thin.ratings.end();) {
        it = it->second.rarity == "common" ? thin.ratings.erase(it) : std::next(it);
    }
    served = thin;
    EXPECT_EQ(sim_start(context, "LCI", "PremierDraft", 1).error(), k_sim_thin_roster);
    EXPECT_TRUE(event_names().empty());
    auto guard = engine->lock();
    EXPECT_FALSE(guard->sim_draft);
    EXPECT_FALSE(guard->sim_ratings);
    EXPECT_FALSE(guard->pinned_drafts.sim_snapshot);
    EXPECT_EQ(guard->activity, "");
}

TEST_F(SimCommandsTest, PicksCarryTheirNotesToTheEnd) {
    EXPECT_EQ(sim_pick(context, 1).error(), k_sim_no_draft);
    nlohmann::json answer = start(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(answer["draft"]["seed"], std::numeric_limits<std::uint64_t>::max());
    // Picks ranked 1, 3, 4, then always the top one.
    const std::vector<std::size_t> places = {0, 2, 3};
    const std::vector<std::string> notes = {"Matched the top recommendation.",
                                            "Close alternative; top recommendation was {}.",
                                            "Different choice; top recommendation was {}."};
    for (int pick = 0; pick < 45; ++pick) {
        const std::size_t place = pick < 3 ? places[pick] : 0;
        const auto& ranking = answer["suggestions"];
        ASSERT_GT(ranking.size(), place) << "pick " << pick;
        const std::uint32_t chosen = ranking[place]["arena_id"].get<std::uint32_t>();
        const std::string top = ranking[0]["name"];
        auto picked = sim_pick(context, chosen);
        ASSERT_TRUE(picked) << "pick " << pick << ": " << picked.error();
        EXPECT_EQ((*picked)["rank"], place + 1);
        EXPECT_EQ((*picked)["recommended_name"], top);
        const auto recap = last_payload("sim-draft")["view"]["last_pick"];
        if (pick < 3) {
            std::string note = notes[pick];
            if (auto at = note.find("{}"); at != std::string::npos) note.replace(at, 2, top);
            EXPECT_EQ(recap["note"], note);
            EXPECT_EQ(recap["picked_name"], ranking[place]["name"]);
        }
        // The next pack's ranking is what the overlay's payload carries.
        answer = *picked;
        answer["suggestions"] = last_payload("sim-draft")["view"]["cards"];
    }
    EXPECT_EQ(answer["draft"]["done"], true);
    EXPECT_EQ(answer["draft"]["pool"].size(), 45u);
    EXPECT_EQ(sim_pick(context, 1).error(), "simulator draft is already complete");
}

TEST_F(SimCommandsTest, PickNotesByRank) {
    EXPECT_EQ(sim_pick_note(1, "X"), "Matched the top recommendation.");
    EXPECT_EQ(sim_pick_note(2, "X"), "Close alternative; top recommendation was X.");
    EXPECT_EQ(sim_pick_note(3, "X"), "Close alternative; top recommendation was X.");
    EXPECT_EQ(sim_pick_note(4, "X"), "Different choice; top recommendation was X.");
    EXPECT_EQ(sim_pick_note(0, "X"), "Close alternative; top recommendation was X.");
}

TEST_F(SimCommandsTest, ALiveGameSilencesTheCommands) {
    engine->lock()->match_tracker.in_game = true;
    engine->lock()->activity = "deck";
    const nlohmann::json answer = start();
    ASSERT_TRUE(sim_pick(context, answer["suggestions"][0]["arena_id"].get<std::uint32_t>()));
    sim_reset(context);
    EXPECT_TRUE(event_names().empty());
    auto guard = engine->lock();
    EXPECT_EQ(guard->activity, "deck");
    EXPECT_FALSE(guard->sim_draft);
    EXPECT_FALSE(guard->pinned_drafts.sim_snapshot);
}

TEST_F(SimCommandsTest, ResetEndsTheDraftAndAnnouncesIdle) {
    sim_reset(context);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"activity-update"}));
    EXPECT_EQ(last_payload("activity-update"), "idle");
    start();
    sim_reset(context);
    EXPECT_EQ(last_payload("activity-update"), "idle");
    EXPECT_EQ(engine->lock()->activity, "");
    EXPECT_EQ(sim_pick(context, 1).error(), k_sim_no_draft);
    // Another deal's pick against a stale pack id is refused and the draft stays.
    start(3);
    EXPECT_FALSE(sim_pick(context, 1));
    EXPECT_EQ(engine->lock()->sim_draft->pool.size(), 0u);
}

TEST_F(SimCommandsTest, RegisteredCommandsReadTheirArguments) {
    tavo_shell::CommandRegistry registry;
    register_sim_commands(registry, context);
    std::optional<tavo_shell::Answer> answer;
    std::mutex answer_mutex;
    registry.call(tavo_shell::Invocation("sim_start",
                                         {{"set", "LCI"},
                                          {"format", "PremierDraft"},
                                          {"seed", std::numeric_limits<std::uint64_t>::max()}},
                                         "dashboard"),
                  tavo_shell::Responder("sim_start",
                                        [&](tavo_shell::Answer a) {
                                            std::lock_guard lock(answer_mutex);
                                            answer = std::move(a);
                                        }),
                  "sim_start");
    ASSERT_TRUE(testing::wait_until([&] {
        std::lock_guard lock(answer_mutex);
        return answer.has_value();
    }));
    ASSERT_TRUE(*answer) << answer->error();
    const auto id = (**answer)["suggestions"][0]["arena_id"];
    EXPECT_TRUE(call_command(registry, "sim_pick", {{"chosenId", id}}, "dashboard"));
    EXPECT_FALSE(call_command(registry, "sim_pick", {{"chosenId", "12"}}, "dashboard"));
    EXPECT_EQ(*call_command(registry, "sim_reset", nlohmann::json::object(), "dashboard"), nullptr);
}

TEST_F(SimCommandsTest, ALiveLciDraftAfterStartGetsTheLiveRatings) {
    // The set's live ratings as a download stored them: the catalog's cards with rates of their own.
    tavo_draft::RatingsMap live;
    for (const auto& [id, rating] : m_lci.ratings) {
        tavo_draft::Rating row = rating;
        row.seen_count = 9000;
        row.game_count = 9000;
        row.ever_drawn_game_count = 5000;
        row.ever_drawn_win_rate = 0.777;
        live.emplace(id, std::move(row));
    }
    const std::string key = ratings_cache_key("LCI", "PremierDraft");
    const CachedRatings stored(RatingsClock::now(), live);
    engine->lock()->ratings_cache[key] = stored;

    const nlohmann::json answer = start();
    std::vector<std::uint32_t> ids;
    for (const auto& id : answer["draft"]["current_pack"]) ids.push_back(id.get<std::uint32_t>());
    ASSERT_EQ(ids.size(), 15u);

    auto guard = engine->lock();
    Engine& e = guard.get();
    EXPECT_EQ(e.ratings_cache.size(), 1u);
    EXPECT_EQ(e.ratings_cache.at(key), stored);
    ASSERT_TRUE(e.sim_ratings);
    EXPECT_NE(e.sim_ratings->at(ids[0]).ever_drawn_win_rate, std::optional<double>(0.777));

    // The same cards in a live LCI draft are ranked on the live rates.
    const std::string event = "PremierDraft_LCI_20231212";
    e.set_replaying(false);
    e.on_arena_draft({.event = tavo_log::DraftJoin{event}, .draft_id = std::nullopt}, false);
    tavo_log::Pack pack;
    pack.event_name = event;
    pack.card_ids = ids;
    auto [view, changed] = e.on_arena_draft({.event = pack, .draft_id = std::nullopt}, false);
    ASSERT_TRUE(view) << e.draft_build_error.value_or("");
    ASSERT_EQ(view->cards.size(), ids.size());
    for (const tavo_draft::Suggestion& card : view->cards) {
        EXPECT_EQ(card.gih_wr, std::optional<double>(0.777)) << card.arena_id << " " << card.name;
    }
    // The practice draft and its own ratings are untouched by the live one.
    EXPECT_TRUE(e.sim_draft);
    EXPECT_TRUE(e.sim_ratings);
    EXPECT_EQ(e.ratings_cache.at(key), stored);
}

TEST_F(SimCommandsTest, PoisonedEngineRefusesStart) {
    try {
        auto guard = engine->lock();
        throw std::runtime_error("unwound");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(sim_start(context, "LCI", "PremierDraft", 1).error(), k_engine_unavailable);
}

}  // namespace
}  // namespace tavo_overlay_lib
