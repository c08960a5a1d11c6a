// The program end to end under Xvfb: the real shell, start-up, Engine, catalog service and log
// watcher, with HOME in a temporary folder and TAVO_LOG_PATH at a log that grows by the sample
// LCI draft's lines. A page in "main" listens for "draft-update" as the overlay does; the draft
// journal on disk must hold the whole draft. Nothing reaches the network: the catalog client
// points at the harness's loopback sink and the card API knows no card.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/card_sources/arena_location.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/engine_test_support.hpp"
#include "app/runtime/log_watcher_start.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/support_dir.hpp"
#include "app/runtime/ui_snapshot.hpp"
#include "app/shell/page_test_harness.hpp"
#include "base/testing.hpp"
#include "draft/builtin/builtin_data.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/service/catalog_service.hpp"

namespace {

using nlohmann::json;
namespace remote_catalog = tavo_draft::remote_catalog;
namespace overlay = tavo_overlay_lib;

// Stands in for the overlay page: records every draft view it is sent, with its arrival time.
const char* const k_listening_page = R"(<!doctype html><html><head><meta charset="utf-8"><script>
const T = window.__TAVO__;
window.__views = [];
T.event.listen('draft-update', (e) => {
  const v = e.payload || {};
  window.__views.push({ at: performance.now(), label: v.pick_label, pending: v.pack_pending,
                        cards: Array.isArray(v.cards) ? v.cards.length : -1 });
}).then(() => { window.__listening = true; });
</script></head><body>main</body></html>)";

std::vector<std::string> sample_lines() {
    std::istringstream in(tavo_base::testing::read_source_file("testdata/sample-lci-draft.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "Pack 1 Pick 1" for a pack line of the sample ("SelfPack":1,"SelfPick":1); empty otherwise.
std::string pack_label(const std::string& line) {
    if (line.find("Draft.Notify") == std::string::npos) return {};
    const auto number = [&](const char* key) {
        const std::size_t at = line.find(key);
        return at == std::string::npos ? 0 : std::stoi(line.substr(at + std::string(key).size()));
    };
    return fmt::format("Pack {} Pick {}", number("\"SelfPack\":"), number("\"SelfPick\":"));
}

class EndToEnd : public tavo_shell::PageTest {
  protected:
    EndToEnd() : PageTest(false) {}

    void SetUp() override {
        add_file("/index.html", k_listening_page);
        PageTest::SetUp();
        if (HasFatalFailure()) return;
        std::ofstream(m_log).flush();  // the game has started but written nothing yet
    }

    // The start-up's threads outlive the shell: close their road to it first, as the program
    // does when its loop ends.
    void TearDown() override {
        if (m_runtime) m_runtime->shutdown();
        PageTest::TearDown();
    }

    overlay::SetupDeps deps() {
        // An https origin on the loopback sink: every catalog request fails without leaving.
        const std::string sink = loopback_url("");
        const tavo_draft::catalog_client::ClientSettings client{
            .base_url = "https://" + sink.substr(std::string("http://").size()),
            .public_key = std::string(tavo_draft::builtin::publisher_key())};
        EXPECT_TRUE(remote_catalog::configure_service(remote_catalog::ServiceSettings{
            .catalog_dir = overlay::support_dir() / "catalog",
            .game_database = overlay::arena_card_database,
            .client = client,
        }));
        return overlay::SetupDeps{
            .support_dir = overlay::support_dir(),
            .log_path = overlay::log_path(),
            .make_engine = [] {
                return overlay::Engine::create(overlay::EngineServices{
                    .support_dir = overlay::support_dir(),
                    .catalog = remote_catalog::service(),
                    .card_api = std::make_unique<overlay::testing::NoCardApi>(),
                    .ratings_loader = [](std::string_view, std::string_view)
                        -> tavo_base::Result<tavo_draft::RatingsMap> {
                        return tavo_base::fail("offline");
                    },
                });
            },
            .catalog = &remote_catalog::service(),
            .start_catalog_refresh = remote_catalog::start_auto_refresh,
            .history_client =
                [client] {
                    return tavo_draft::catalog_client::CatalogClient(
                        overlay::support_dir() / "catalog", tavo_draft::catalog::bundled_manifest,
                        client);
                },
            .game_database = overlay::arena_card_database,
            .analytics = {},
            .views = overlay::engine_snapshot_views(),
            .start_log_watcher =
                [](overlay::EmitFn emit, std::shared_ptr<overlay::SharedEngine> engine,
                   std::shared_ptr<overlay::replay_store::ReplayStore> store,
                   std::filesystem::path log_path) {
                    return overlay::start_log_watcher(std::move(emit), std::move(engine),
                                                      std::move(store), std::move(log_path));
                },
        };
    }

    void append(const std::string& line) {
        std::ofstream out(m_log, std::ios::app | std::ios::binary);
        out << line << '\n';
    }

    json views() {
        auto got = run_js("main", "return window.__views;");
        return got ? *got : json::array();
    }

    std::shared_ptr<overlay::Runtime> m_runtime;
    tavo_base::testing::TempDir m_home;
    tavo_base::testing::ScopedEnv m_home_env{"HOME", m_home.path().c_str()};
    std::filesystem::path m_log = m_home / "Player.log";
    tavo_base::testing::ScopedEnv m_log_env{"TAVO_LOG_PATH", m_log.c_str()};
    tavo_base::testing::ScopedEnv m_debug_env{"TAVO_OVERLAY_DEBUG", nullptr};
    tavo_base::testing::ScopedEnv m_dashboard_env{"MTGA_DASHBOARD_OPEN", nullptr};
};

TEST_F(EndToEnd, sample_draft_reaches_the_overlay_and_the_journal) {
    ASSERT_TRUE(shell().create_configured_windows().has_value());
    WebKitWebView* main = shell().web_view("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(main); }, "the main page", 60));
    ASSERT_TRUE(wait_js("main", "window.__listening === true", 60));
    auto runtime = overlay::setup(shell(), overlay::SetupEnvironment{}, deps());
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    m_runtime = *runtime;

    std::vector<std::string> labels;
    std::vector<double> waits_ms;
    for (const std::string& line : sample_lines()) {
        const std::string label = pack_label(line);
        const std::size_t before = views().size();
        const auto start = std::chrono::steady_clock::now();
        append(line);
        if (label.empty()) continue;
        labels.push_back(label);
        // Each pack's ranked view reaches the page before the next line is written. The Engine
        // is asked first: while the watcher ranks a pack the pages' commands wait for the Engine,
        // so a script in the page could not answer before that.
        const bool ranked = run_until(
            [&] {
                auto engine = m_runtime->engine->lock();
                return engine->last_draft_view && engine->last_draft_view->pick_label == label;
            },
            "the Engine's view of " + label, labels.size() == 1 ? 600 : 120);
        ASSERT_TRUE(ranked) << label;
        const bool arrived = run_until(
            [&] {
                const json got = views();
                for (std::size_t i = before; i < got.size(); ++i) {
                    if (got[i].value("label", "") == label && got[i].value("pending", true) == false &&
                        got[i].value("cards", -1) > 0) {
                        return true;
                    }
                }
                return false;
            },
            "the draft view of " + label, 120);
        ASSERT_TRUE(arrived) << label;
        waits_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ASSERT_EQ(labels.size(), 42u);
    EXPECT_EQ(labels.front(), "Pack 1 Pick 1");
    EXPECT_EQ(labels.back(), "Pack 3 Pick 14");
    std::sort(waits_ms.begin(), waits_ms.end());
    std::printf("pack line -> page: median %.0f ms, worst %.0f ms over %zu packs\n",
                waits_ms[waits_ms.size() / 2], waits_ms.back(), waits_ms.size());

    // The journal on disk holds the finished draft with every pick.
    json file;
    const bool complete = run_until(
        [&] {
            std::ifstream in(overlay::support_dir() / "draft-history.json");
            if (!in) return false;
            file = json::parse(in, nullptr, false);
            if (!file.is_object() || !file["drafts"].is_array() || file["drafts"].size() != 1) {
                return false;
            }
            return file["drafts"][0].value("status", "") == "completed";
        },
        "the completed draft in draft-history.json", 60);
    ASSERT_TRUE(complete) << file.dump().substr(0, 2000);
    const json& draft = file["drafts"][0];
    EXPECT_EQ(draft["event_name"], "PremierDraft_LCI_20231212");
    EXPECT_EQ(draft["set"], "LCI");
    EXPECT_EQ(draft["pick_count"], 42);
    ASSERT_EQ(draft["decisions"].size(), 42u);
    for (std::size_t i = 0; i < 42; ++i) {
        const json& decision = draft["decisions"][i];
        EXPECT_EQ(decision["pack_number"], i / 14 + 1) << i;
        EXPECT_EQ(decision["pick_number"], i % 14 + 1) << i;
        EXPECT_EQ(decision["chosen"].size(), 1u) << i;
        EXPECT_TRUE(decision["advice"].is_object()) << i;
    }
}

}  // namespace
