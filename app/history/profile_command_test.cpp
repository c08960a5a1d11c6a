/*
 * Runs the profile command against a real engine holding two matches and a replay store kept in
 * memory. The first tests call `load_personal_profile` directly and check which recordings are
 * loaded, what reaches the view and which message each failure gives. The last one sends the same
 * request through the command registry, where the answer comes back through a responder and has to
 * be waited for. The fixture's engine and fake store are shared by all steps of a test, so changes
 * made early in a test are still there later.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "app/engine/engine_test_support.hpp"
#include "app/history/history_commands.hpp"
#include "app/history/history_test_support.hpp"
#include "app/history/personal_profile.hpp"
#include "app/runtime/runtime_test_support.hpp"

namespace tavo_overlay_lib::personal_profile::profile_command_tests {
namespace {

using history_testing::game;
using history_testing::match;
using history_testing::meta;
using history_testing::replay_id;
using tavo_log::replay::ReplayGame;

const std::string k_event = "PremierDraft_LCI_20240101";

// A replay store in memory that counts the loads of each id.
struct FakeReplays {
    // The listing and the games are separate, so a test can list a recording that has no game and
    // thereby make its load fail.
    std::vector<tavo_log::replay::ReplayMeta> listing;
    // Delivered along with a successful listing, whereas `list_failure` replaces the listing
    // altogether.
    std::optional<std::string> warning;
    std::optional<std::string> list_failure;
    std::map<std::string, ReplayGame> games;
    // Guards `loads`, because a command run on the task pool may load from another thread than the
    // test's.
    std::mutex mutex;
    std::map<std::string, int> loads;

    // Lists the recording and stores its game under the same id. The deck maps arena id to
    // quantity.
    void add(const std::string& match_id, std::uint32_t game_number,
             std::map<std::uint32_t, std::uint32_t> deck) {
        const auto header = meta(replay_id(match_id, game_number), game_number);
        listing.push_back(header);
        games.emplace(header.id, game(header, {{}, deck}));
    }
    // The functions capture `this`, so the fake has to outlive every reader made from it. Later
    // changes to its fields show in readers made earlier.
    ReplayReader reader() {
        return ReplayReader{
            .list = [this]() -> tavo_base::Result<replay_store::ReplayListing> {
                if (list_failure) return tavo_base::fail(*list_failure);
                return replay_store::ReplayListing{.replays = listing, .error = warning};
            },
            .load = [this](const std::string& id) -> tavo_base::Result<ReplayGame> {
                std::lock_guard lock(mutex);
                ++loads[id];
                const auto it = games.find(id);
                if (it == games.end()) return tavo_base::fail("Replay file is unreadable");
                return it->second;
            },
        };
    }
};

// Sets up one match on each side of the time limit of 5000 used below, and one spell and one land
// for the card store.
class ProfileCommandTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        m_engine = std::make_shared<SharedEngine>(make_engine());
        auto guard = m_engine->lock();
        const std::vector<tavo_cards::MinCard> rows{
            {.arena_id = 7, .name = "Opt", .colors = "U", .type_line = "Instant",
             .rarity = "common", .image = std::nullopt},
            {.arena_id = 8, .name = "Island", .colors = "", .type_line = "Basic Land — Island",
             .rarity = "common", .image = std::nullopt}};
        ASSERT_TRUE(guard->card_db.upsert_min(rows));
        // Completed at 2000 and won two games to one, while the other match was completed at 9000.
        MatchRecord split = match("inside", k_event, 2000, true);
        split.games_won = 2;
        split.games_lost = 1;
        guard->matches = {split, match("outside", k_event, 9000, true)};
    }
    std::shared_ptr<SharedEngine> m_engine;
    FakeReplays m_replays;
};

TEST_F(ProfileCommandTest, RecordedGamesOfTheFilteredRecordsAreLoadedOnce) {
    // Twenty-three copies of Opt and seventeen Islands: the later checks for blue, for 17 lands
    // and for a single card row all come from this deck.
    m_replays.add("inside", 1, {{7, 23}, {8, 17}});
    m_replays.listing.push_back(meta(replay_id("inside", 2), 2));  // its load fails
    m_replays.add("outside", 1, {{7, 40}});
    const auto view = load_personal_profile(*m_engine, m_replays.reader(),
                                            ProfileFilter{.to_ms = 5000}, [] { return 77; });
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->generated_at_ms, 77u);
    EXPECT_EQ(m_replays.loads[replay_id("inside", 1)], 1);
    EXPECT_EQ(m_replays.loads[replay_id("inside", 2)], 1);
    // `count` is used because `operator[]` would add the id with a zero. No entry proves that the
    // match at 9000 was dropped before any load.
    EXPECT_EQ(m_replays.loads.count(replay_id("outside", 1)), 0u);
    // The failed second game sets the archive error, yet the first game still counts as a recorded
    // deck.
    EXPECT_EQ(view->coverage.archive_error, "Some recorded game decks could not be read.");
    EXPECT_EQ(view->coverage.recorded_game_decks, 1u);
    ASSERT_EQ(view->performance.colours.size(), 1u);
    EXPECT_EQ(view->performance.colours[0].key, "U");  // game one's deck, read from the store
    // Lands are left out of the card rows by default, so Island is missing here although it still
    // counts in the deck shape.
    ASSERT_EQ(view->cards.size(), 1u);
    EXPECT_EQ(view->cards[0].name, "Opt");
    EXPECT_EQ(view->deck_shape.average_lands, 17.0);
    EXPECT_EQ(view->summary.matches, 1u);

    // A listing warning reaches the profile as its archive error.
    m_replays.warning = "1 recording could not be read";
    // Game two of the inside match still fails to load in this run, so the check also shows that
    // the listing's warning goes before the unreadable deck message.
    const auto warned = load_personal_profile(*m_engine, m_replays.reader(), {});
    EXPECT_EQ(warned->coverage.archive_error, "1 recording could not be read");
}

TEST_F(ProfileCommandTest, Failures) {
    // A start of 2 and an end of 1 are refused before the engine or the store is asked.
    EXPECT_EQ(load_personal_profile(*m_engine, m_replays.reader(),
                                    ProfileFilter{.from_ms = 2, .to_ms = 1})
                  .error(),
              "Profile filter from_ms must not be later than to_ms");
    m_replays.list_failure = "Replay storage is unavailable";
    EXPECT_EQ(load_personal_profile(*m_engine, m_replays.reader(), {}).error(),
              "Replay storage is unavailable");
    m_replays.list_failure.reset();
    ReplayReader throwing = m_replays.reader();
    // The store throws instead of returning an error. The caller gets the general message and not
    // the exception's text.
    throwing.list = []() -> tavo_base::Result<replay_store::ReplayListing> {
        throw std::runtime_error("disk on fire");
    };
    EXPECT_EQ(load_personal_profile(*m_engine, throwing, {}).error(), "Personal profile lookup failed");

    // The exception leaves the block while the guard is held, after which the engine refuses the
    // next lock. This step stays last because the earlier ones need an engine that can be locked.
    try {
        auto guard = m_engine->lock();
        throw std::runtime_error("a holder failed midway");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(load_personal_profile(*m_engine, m_replays.reader(), {}).error(),
              "Companion state is unavailable");
}

TEST_F(ProfileCommandTest, CommandsThroughTheRegistry) {
    tavo_shell::CommandRegistry registry;
    auto tasks = std::make_shared<TaskPool>(1);
    register_history_commands(registry, HistoryCommandContext{.engine = m_engine,
                                                              .replays = m_replays.reader(),
                                                              .tasks = tasks});
    // The history command shares the registry and shows both matches, since no filter applies to
    // it.
    const auto history = testing::call_command(registry, "get_match_history", {}, "dashboard");
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ((*history)["matches"], 2);

    struct Call {
        const char* window;
        nlohmann::json args;
        std::optional<std::string> error;  // none: a profile
    };
    // The second call breaks two rules, the window and the filter type, and expects the filter's
    // message: arguments are read before the window is checked. Column 22 is the closing quote of
    // "yes" in the text {"include_lands":"yes"}.
    const std::vector<Call> calls{
        {"main", {{"filter", {{"set", "LCI"}}}}, "Replay access is reserved for the companion dashboard"},
        {"main", {{"filter", {{"include_lands", "yes"}}}},
         "invalid args `filter` for command `get_personal_profile`: invalid type: string \"yes\", "
         "expected a boolean at line 1 column 22"},
        {"dashboard", {{"filter", nullptr}}, std::nullopt},
        {"dashboard", nlohmann::json::object(), std::nullopt},
        {"dashboard", {{"filter", {{"from_ms", 3}, {"to_ms", 2}}}},
         "Profile filter from_ms must not be later than to_ms"},
    };
    for (const Call& call : calls) {
        // The responder captures these locals by reference and may run on the pool's thread, hence
        // the lock around each access until the answer has arrived.
        std::mutex mutex;
        std::optional<tavo_shell::Answer> answer;
        registry.call(tavo_shell::Invocation("get_personal_profile", call.args, call.window),
                      tavo_shell::Responder("get_personal_profile",
                                            [&](tavo_shell::Answer a) {
                                                std::lock_guard lock(mutex);
                                                answer = std::move(a);
                                            }),
                      "get_personal_profile");
        // Waiting here keeps the captured locals alive until the responder has written to them.
        ASSERT_TRUE(testing::wait_until([&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        }));
        if (call.error) {
            ASSERT_FALSE(*answer) << call.args.dump();
            EXPECT_EQ(answer->error(), *call.error);
        } else {
            ASSERT_TRUE(*answer) << answer->error();
            EXPECT_EQ((**answer)["schema_version"], 1);
            // A null filter and a missing one must give the same default scope: no set and no
            // lands.
            EXPECT_EQ((**answer)["scope"]["include_lands"], false);
            EXPECT_TRUE((**answer)["scope"]["set"].is_null());
        }
    }
}

}  // namespace
}  // namespace tavo_overlay_lib::personal_profile::profile_command_tests
