/*
 * Drives the registered IPC commands by name, the way a page would, and checks their answers,
 * error texts and side effects. Each test first builds the table over a fake shell, a real engine
 * and the catalog service of the fixture, then sends commands through the shell's registry. The
 * tests reach the same engine directly, to plant drafts or errors and to read back state. Catalog
 * data comes from a local test server and a cache folder, so request counts show whether a command
 * went to the network.
 */
#include "app/runtime/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/engine/engine_test_support.hpp"
#include "app/runtime/core_context_test_support.hpp"
#include "app/runtime/runtime_test_support.hpp"
#include "app/shell/fake_shell.hpp"
#include "base/testing.hpp"
#include "draft/catalog/client_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

namespace catalog_testing = tavo_draft::catalog::testing;
using testing::call_command;

using testing::core_context;

// The table is not registered in the constructor: a test calls register_table() itself, after it
// has prepared the server or the cache, and `engine` is null until then.
class CommandTableTest : public testing::EngineTest {
  protected:
    // The engine is shared with the table, so a change made through `engine` is seen by the next
    // command. The client lambda keeps `this`, which holds because the fixture outlives its shell.
    // `environment` is not named here and so keeps its default, which reads the process
    // environment.
    void register_table(std::optional<std::filesystem::path> game_database = std::nullopt) {
        engine = std::make_shared<SharedEngine>(make_engine());
        register_command_table(
            shell.commands(),
            CommandContext{
                .shell = shell,
                .engine = engine,
                .catalog = *m_catalog,
                .emitter = m_catalog_env.emitter("app"),
                .history_client = [this] { return client(); },
                .game_database = [game_database] { return game_database; },
                .views = {},
                .version = core_context().package.version,
            });
    }
    // Each call builds a separate client over the same folder, so what one client stores there, a
    // later one can find. That is how a test fills the cache before a command reads it.
    tavo_draft::catalog_client::CatalogClient client() {
        return catalog_testing::test_client(m_dir / "catalog", server, key,
                                            catalog_testing::builtin_of(builtin, key));
    }
    tavo_shell::Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                            const std::string& window = "main") {
        return call_command(shell.commands(), command, std::move(args), window);
    }
    // Counts the scripts that contain the text, not its occurrences: two scripts naming an event
    // once each give 2. The window must exist, as its pointer is used unchecked.
    std::size_t scripts_with(const std::string& label, const std::string& text) {
        const auto& scripts = shell.window(label)->scripts;
        return static_cast<std::size_t>(std::count_if(scripts.begin(), scripts.end(), [&](const auto& s) {
            return s.find(text) != std::string::npos;
        }));
    }

    tavo_shell::FakeShell shell{core_context()};
    std::shared_ptr<SharedEngine> engine;
    catalog_testing::TestKey key;
    catalog_testing::CatalogServer server;
    // Must stay below `key`, because members are initialised in order of declaration and this one
    // is published with that key.
    catalog_testing::Publication builtin = catalog_testing::publish(key, 5, {{"FRA", 1}});
};

TEST_F(CommandTableTest, names_and_arguments_are_checked_before_any_work) {
    register_table();
    // One letter more than a real command, which shows that names are matched whole and not by
    // prefix.
    EXPECT_EQ(call("get_snapshotx").error(), "Command get_snapshotx not found");
    EXPECT_EQ(call("get_draft_replay").error(),
              "invalid args `id` for command `get_draft_replay`: command get_draft_replay missing "
              "required key id");
    // `code` is present here, so the error has to name the second argument, in the camel-case
    // spelling the page sends.
    EXPECT_EQ(call("get_catalog_history_snapshot", {{"code", "FRA"}}).error(),
              "invalid args `sourceRevision` for command `get_catalog_history_snapshot`: command "
              "get_catalog_history_snapshot missing required key sourceRevision");
    const auto version = call("get_version");
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(version->get<std::string>().starts_with("v" + core_context().package.version.text()));
}

// The table is registered before the variable is set, so a value read at registration would fail
// the first check. The second call within the scope shows that reading the tab does not use it up.
TEST_F(CommandTableTest, snapshot_reads_the_initial_tab_on_every_call) {
    register_table();
    {
        tavo_base::testing::ScopedEnv tab("TAVO_OVERLAY_INITIAL_TAB", "history");
        EXPECT_EQ((*call("get_snapshot"))["overlay_tab"], "history");
        EXPECT_EQ((*call("get_snapshot"))["overlay_tab"], "history");
    }
    // With the variable unset the tab is JSON null, not an empty string or a missing choice of
    // some default.
    tavo_base::testing::ScopedEnv unset("TAVO_OVERLAY_INITIAL_TAB", nullptr);
    EXPECT_TRUE((*call("get_snapshot"))["overlay_tab"].is_null());
}

// Walks one id through the lookup's outcomes: blank, unknown, found, and then hidden by a journal
// error.
TEST_F(CommandTableTest, draft_history_and_replay) {
    register_table();
    auto history = call("get_draft_history");
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(*history, nlohmann::json({{"drafts", nlohmann::json::array()}, {"error", nullptr}}));
    EXPECT_EQ(call("get_draft_replay", {{"id", " \t "}}).error(), "invalid draft id");
    EXPECT_EQ(call("get_draft_replay", {{"id", "d-1"}}).error(), "unknown draft id");
    // The lock is a temporary that ends with this statement. Keeping it in a variable would leave
    // the engine locked when the next command asks for it.
    engine->lock()->journal.drafts().emplace_back().id = "d-1";
    auto record = call("get_draft_replay", {{"id", "d-1"}});
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ((*record)["id"], "d-1");
    // The id is matched exactly as sent: surrounding blanks make another id.
    EXPECT_EQ(call("get_draft_replay", {{"id", " d-1"}}).error(), "unknown draft id");
    // Record d-1 is still in the journal, so the next check proves that the error is looked at
    // before the records are searched.
    engine->lock()->journal_error = "draft store load failed: corrupt JSON: at 1:1";
    EXPECT_EQ(call("get_draft_replay", {{"id", "d-1"}}).error(),
              "draft store load failed: corrupt JSON: at 1:1");
    // The history command still succeeds and carries the error as a field, where the replay
    // command fails with it.
    EXPECT_EQ((*call("get_draft_history"))["error"], "draft store load failed: corrupt JSON: at 1:1");
}

TEST_F(CommandTableTest, history_snapshot_arguments_are_validated) {
    // The server runs although no request is expected: the zero at the end then means that none
    // was made, not that none could arrive.
    server.start();
    register_table();
    const std::string good = catalog_testing::revision(1);
    // The first three rows break only the code (lower case, one letter, nine letters) and the last
    // two only the revision (one character short, 64 capitals), so each error has a single cause.
    const struct {
        std::string code, revision, error;
    } cases[] = {
        {"fra", good, "invalid catalog code"},
        {"F", good, "invalid catalog code"},
        {"ABCDEFGHI", good, "invalid catalog code"},
        {"FRA", good.substr(1), "invalid historical source_revision"},
        {"FRA", std::string(64, 'A'), "invalid historical source_revision"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("get_catalog_history_snapshot", {{"code", c.code}, {"sourceRevision", c.revision}})
                      .error(),
                  c.error)
            << c.code << " " << c.revision;
    }
    EXPECT_EQ(server.requests(), 0u);
}

// Fills the cache online first, then asks the command for the same set with no game database to
// consult.
TEST_F(CommandTableTest, history_snapshot_without_game_database_is_the_cached_native_one) {
    const auto current = catalog_testing::publish(key, 6, {{"FRA", 2}});
    server.serve(current);
    server.start();
    {
        // This client lives only in this block; what the command finds later comes from the folder
        // it filled.
        auto online = client();
        ASSERT_TRUE(online.load_shared_set("FRA").has_value());
        ASSERT_TRUE(online.load_current_native_set("FRA").has_value());
    }
    register_table();
    // Taken after the warm-up, so its own requests are not held against the command.
    const std::size_t requests = server.requests();
    auto out = call("get_catalog_history_snapshot",
                    {{"code", "FRA"}, {"sourceRevision", catalog_testing::revision(2)}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(server.requests(), requests) << "the cache alone answers";
    // A JSON object yields its keys in alphabetical order, so the list checks the complete set of
    // fields: one added or dropped fails it.
    std::vector<std::string> keys;
    for (const auto& [k, v] : out->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"catalog_revision", "code", "freshness", "metadata",
                                              "power", "read_only", "source", "source_revision",
                                              "status"}));
    EXPECT_EQ((*out)["source"], "cache");
    EXPECT_EQ((*out)["status"], "offline/cache");
    EXPECT_EQ((*out)["freshness"], "Unknown");
    EXPECT_EQ((*out)["read_only"], true);
    EXPECT_EQ((*out)["code"], "FRA");
    EXPECT_EQ((*out)["source_revision"], catalog_testing::revision(2));
    EXPECT_TRUE((*out)["power"].is_object());
    EXPECT_TRUE((*out)["metadata"].is_object());
    EXPECT_FALSE((*out)["catalog_revision"].get<std::string>().empty());
    // A revision the cache does not hold: the native loader's text, never the shared one's.
    EXPECT_EQ(call("get_catalog_history_snapshot",
                   {{"code", "FRA"}, {"sourceRevision", catalog_testing::revision(9)}})
                  .error(),
              "historical native snapshot missing");
}

// Both calls report a refresh in progress, so the answers alone cannot tell them apart. The job
// count does: two calls, one job.
TEST_F(CommandTableTest, refresh_during_a_refresh_starts_none) {
    register_table();
    EXPECT_EQ((*call("get_catalog"))["refreshing"], false);
    const auto first = call("refresh_catalog");
    const auto second = call("refresh_catalog");
    EXPECT_EQ((*first)["refreshing"], true);
    EXPECT_EQ((*second)["refreshing"], true);
    EXPECT_EQ(m_catalog_env.job_count(), 1u);
}

// Starts without a dashboard window to see the refusal, then creates one and opens the panel twice
// to see that a repeat does the full work again.
TEST_F(CommandTableTest, open_gameplay_panel_shows_focuses_and_emits) {
    register_table();
    EXPECT_EQ(call("open_gameplay_panel").error(), "Companion window is unavailable");
    // The window is looked for before the engine is touched, so a refused call leaves the view
    // unset.
    EXPECT_FALSE(engine->lock()->companion_view.has_value());

    tavo_shell::WindowConfig dashboard;
    dashboard.label = "dashboard";
    dashboard.visible = false;
    ASSERT_TRUE(shell.create_window(dashboard).has_value());
    // The event reaches a window as a script only if that window listens for it, so the dashboard
    // subscribes before the panel is opened.
    ASSERT_TRUE(call_command(shell.plugin("event"), "listen",
                             {{"event", "gameplay-open"}, {"handler", 1}}, "dashboard")
                    .has_value());
    // Drops the calls made while setting up, leaving only those of the two openings.
    shell.clear_calls();
    for (int i = 0; i < 2; ++i) {
        const auto opened = call("open_gameplay_panel", nlohmann::json::object(), "main");
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_TRUE(opened->is_null());
    }
    // Emitted events wait as posted work; counting the scripts before this runs would miss them.
    shell.run_posted();
    EXPECT_EQ(scripts_with("dashboard", "gameplay-open"), 2u);
    std::vector<std::string> window_calls;
    for (const auto& c : shell.calls()) {
        // Script evaluations are filtered out, as they belong to event delivery and would disturb
        // the strict show, focus order compared below.
        if (!c.starts_with("eval ")) window_calls.push_back(c);
    }
    EXPECT_EQ(window_calls, (std::vector<std::string>{"show dashboard", "focus dashboard",
                                                       "show dashboard", "focus dashboard"}));
    EXPECT_EQ(engine->lock()->companion_view, "gameplay");
    EXPECT_EQ((*call("get_snapshot"))["companion_view"], "gameplay");
}

}  // namespace
}  // namespace tavo_overlay_lib
