/*
 * Runs the catalog service against a scripted client and a controllable environment. Tests put
 * manifests and answers into a shared state, then build the service, which already reads its
 * manifest and loads snapshots while it is being constructed, so what startup should find has to
 * be scripted first. Later passes are driven directly with `refresh_once`, or through queued jobs
 * that run when the test says so. Results are read back from the recorded client calls, the
 * published snapshots, the JSON view and the emitted events. The closing tests use the real client
 * with a refusing transport, the process-wide instance and real threads.
 */
#include "draft/service/catalog_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "base/testing.hpp"
#include "cards/card_testing.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/service/service_test_support.hpp"

namespace tavo_draft::remote_catalog {
namespace {

using namespace std::chrono_literals;
using testing::entry;
using testing::FakeClient;
using testing::FakeEnvironment;
using testing::FakeState;
using testing::manifest;
using testing::snapshot;

using Calls = std::vector<std::string>;
using nlohmann::json;

// A game card database holding the one card of `bindable_snapshot`.
class GameDatabase {
  public:
    // The database writer is a local, so it is gone before a test hands the path to the service.
    GameDatabase() {
        tavo_cards::testing::GameDb game(m_path);
        // Tests look for id 701 in a snapshot's ratings to tell that it was bound to this
        // database. The name has to stay equal to the one in `shared_snapshot`.
        game.card(701, "o1oG", "5", 2, "Hopeful Sprout", "Creature", "Elf");
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    // Declared before `m_path`, whose initializer uses it; members are initialized in declaration
    // order.
    tavo_base::testing::TempDir m_dir;
    std::filesystem::path m_path = m_dir / "Raw_CardDatabase_test.mtga";
};

// A shared snapshot of `code` that binds against `GameDatabase`, or (`bindable` false) does not.
Snapshot shared_snapshot(std::string_view code, bool bindable = true) {
    // The row carries the id 3000000001, not 701, so 701 can appear in the ratings only after
    // binding. "Unknown Card" has no match in the database, which makes the binding fail.
    Snapshot out = testing::browser_snapshot(
        {{3000000001u, bindable ? "Hopeful Sprout" : "Unknown Card", "G"}}, code);
    // A fixed label lets a test check that binding leaves the source alone.
    out.source = "cache";
    return out;
}

// The client is owned by the service, so the fixture keeps its own reference to the state behind
// it. That is how a test can change answers and read calls after construction.
class CatalogServiceTest : public ::testing::Test {
  protected:
    std::unique_ptr<CatalogService> make_service() {
        // Every service made in one test works on the same state and environment, so calls and
        // answers carry over from one to the next.
        return std::make_unique<CatalogService>(std::make_unique<FakeClient>(m_state),
                                                m_env.hooks());
    }

    std::shared_ptr<FakeState> m_state = std::make_shared<FakeState>();
    FakeEnvironment m_env;
};

// Each set gets its first usable answer at a different step: AAA at the cached shared snapshot,
// BBB at the cached native one because its shared one does not bind, CCC at the last good shared
// one, DDD at the built-in one. EEE has no answer at all and FFF is retired.
TEST_F(CatalogServiceTest, StartupTriesCachedSharedThenNativeThenLastGoodThenBuiltIn) {
    GameDatabase game;
    // Set before the service is built, because the shared snapshots are bound during construction.
    m_env.game_database = game.path();
    m_state->manifest = manifest(5, {entry("AAA"), entry("BBB"), entry("CCC"), entry("DDD"),
                                     entry("EEE"), entry("FFF", {.status = "retired"})});
    m_state->answer("load_cached_shared_set", shared_snapshot("AAA"));
    m_state->answer("load_cached_shared_set", shared_snapshot("BBB", false));
    m_state->answer("load_cached_set", snapshot(entry("BBB"), "cache"));
    m_state->answer("load_last_good_shared_set", shared_snapshot("CCC"));
    m_state->answer("bundled_snapshot", snapshot(entry("DDD"), "bundled"));

    const auto service = make_service();
    // A set's calls stop at its first usable answer, so BBB never reaches the last good step. FFF
    // causes no calls at all.
    EXPECT_EQ(m_state->take_calls(),
              (Calls{"manifest", "load_cached_shared_set AAA", "load_cached_shared_set BBB",
                     "load_cached_set BBB", "load_cached_shared_set CCC", "load_cached_set CCC",
                     "load_last_good_shared_set CCC", "load_cached_shared_set DDD",
                     "load_cached_set DDD", "load_last_good_shared_set DDD", "bundled_snapshot DDD",
                     "load_cached_shared_set EEE", "load_cached_set EEE",
                     "load_last_good_shared_set EEE", "bundled_snapshot EEE"}));
    const auto bound = service->published_snapshot("AAA");
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(bound->source, "cache");  // the input's label, not the binding's
    EXPECT_TRUE(bound->ratings.contains(701));
    EXPECT_EQ(service->published_snapshot("BBB")->source, "cache");
    // Id 11 comes from the native snapshot, which needs no binding. Finding it proves that the
    // unbindable shared snapshot was not published in its place.
    EXPECT_TRUE(service->published_snapshot("BBB")->ratings.contains(11));
    EXPECT_TRUE(service->published_snapshot("CCC")->ratings.contains(701));
    EXPECT_EQ(service->published_snapshot("DDD")->source, "bundled");
    EXPECT_FALSE(service->published_snapshot("EEE").has_value());
    EXPECT_FALSE(service->published_snapshot("FFF").has_value());
    // No binding is recorded at start, so the first pass binds again.
    EXPECT_FALSE(service->binding("AAA").has_value());
}

TEST_F(CatalogServiceTest, StartupWithoutGameDatabaseSkipsSharedSnapshots) {
    m_state->manifest = manifest(5, {entry("AAA")});
    // This answer is there to be ignored: without a database path there is nothing to bind to, so
    // neither the cached nor the last good shared snapshot is asked for.
    m_state->answer("load_cached_shared_set", shared_snapshot("AAA"));
    const auto service = make_service();
    EXPECT_EQ(m_state->take_calls(),
              (Calls{"manifest", "load_cached_set AAA", "bundled_snapshot AAA"}));
}

TEST_F(CatalogServiceTest, StartupFallsBackToTheBuiltInManifestAndStopsWithoutOne) {
    m_state->bundled_manifest = manifest(2, {entry("AAA")});
    // No ordinary manifest is scripted, so generation 2 can come only from the built-in one.
    EXPECT_EQ(make_service()->view()["generation"], 2);
    m_state->bundled_manifest = tavo_base::fail("broken");
    // The exit is checked in a child process, so ending with code 101 does not stop the test run.
    EXPECT_EXIT(make_service(), ::testing::ExitedWithCode(101),
                "signed fallback catalog must be valid");
}

// Nothing is published here, so no set is left out for being loaded already, and the results
// depend on order and eligibility alone.
TEST(PreloadPlan, JoinFirstThenWantedAscendingThenActiveDraftSetsWithoutRepeats) {
    Published published;
    published.manifest =
        manifest(1, {entry("BLB"), entry("DSK"), entry("FRA"), entry("MKM"),
                     entry("SOS", {.formats = {"Sealed"}}), entry("OLD", {.status = "retired"})});
    // OLD is retired and ZZZ is not listed, so neither may be planned although both are wanted.
    const std::set<std::string> wanted = {"DSK", "BLB", "OLD", "ZZZ"};
    const std::vector<std::string> active = {"MKM", "SOS", "BLB", "FRA"};
    // The join puts FRA first, the wanted sets add BLB and DSK, and the active list adds only MKM:
    // SOS offers no draft format, and BLB and FRA are in the plan already.
    EXPECT_EQ(published.preload_plan(active, wanted, Join{"FRA", "PremierDraft"}, std::nullopt),
              (std::vector<std::string>{"FRA", "BLB", "DSK", "MKM"}));
    // A join for a format the set does not offer is not planned first.
    EXPECT_EQ(published.preload_plan(active, {}, Join{"FRA", "TradDraft"}, std::nullopt),
              (std::vector<std::string>{"MKM", "BLB", "FRA"}));
    // A wanted set is planned even without a draft format.
    EXPECT_EQ(published.preload_plan({}, {"SOS"}, std::nullopt, std::nullopt),
              (std::vector<std::string>{"SOS"}));
}

TEST(PreloadPlan, ASetNeedsLoadingUnlessItsSnapshotIsCurrentAndBoundToThePath) {
    Published published;
    const catalog::CatalogSet listed = entry("BLB");
    published.manifest = manifest(1, {listed});
    const std::filesystem::path db = "/games/Raw_CardDatabase_a.mtga";
    // `change` edits the set stored with the loaded snapshot, while the manifest keeps the listed
    // one. `needs` is whether that difference must cause a reload.
    struct Case {
        const char* what;
        std::function<void(catalog::CatalogSet&)> change;
        bool needs;
    };
    // Only differences that affect the data count, so a renamed set stays current. Formats are
    // compared in order, so swapping two of them is enough to make a snapshot stale, as is a
    // changed hash of any of the four files.
    const std::vector<Case> cases = {
        {"current", [](catalog::CatalogSet&) {}, false},
        {"name only", [](catalog::CatalogSet& s) { s.name = "Renamed"; }, false},
        {"source revision",
         [](catalog::CatalogSet& s) { s.source_revision = testing::revision(9); }, true},
        {"formats order", [](catalog::CatalogSet& s) { std::swap(s.formats[0], s.formats[1]); },
         true},
        {"native power", [](catalog::CatalogSet& s) { s.native.power.sha256[0] = 'c'; }, true},
        {"native metadata", [](catalog::CatalogSet& s) { s.native.metadata.sha256[0] = 'c'; },
         true},
        {"browser power", [](catalog::CatalogSet& s) { s.browser.power.sha256[0] = 'c'; }, true},
        {"browser metadata", [](catalog::CatalogSet& s) { s.browser.metadata.sha256[0] = 'c'; },
         true},
    };
    for (const Case& c : cases) {
        // Starting from a new copy keeps the change of one case from leaking into the next.
        catalog::CatalogSet loaded = listed;
        c.change(loaded);
        published.snapshots.insert_or_assign("BLB", snapshot(loaded, "cache"));
        EXPECT_EQ(published.needs_load("BLB", std::nullopt, false, std::nullopt), c.needs)
            << c.what;
    }
    // Puts an up-to-date snapshot back, since the last case left a stale one. From here on the
    // binding decides.
    published.snapshots.insert_or_assign("BLB", snapshot(listed, "cache"));
    // No binding is recorded yet, so a current snapshot still has to be loaded again once a
    // database path is given.
    EXPECT_TRUE(published.needs_load("BLB", std::nullopt, false, db));
    // This names the same file, but paths are compared element by element and the extra "." makes
    // them differ. A binding counts only for the exact path it was recorded with.
    published.bindings["BLB"] = "/games/./Raw_CardDatabase_a.mtga";
    EXPECT_TRUE(published.needs_load("BLB", std::nullopt, false, db));
    published.bindings["BLB"] = db;
    EXPECT_FALSE(published.needs_load("BLB", std::nullopt, false, db));
    EXPECT_FALSE(published.needs_load("BLB", std::string("Sealed"), false, std::nullopt));
    // With the snapshot gone, the requested format matters: BLB offers PremierDraft and
    // QuickDraft, so asking for Sealed causes no load.
    published.snapshots.clear();
    EXPECT_FALSE(published.needs_load("BLB", std::string("Sealed"), false, std::nullopt));
    EXPECT_TRUE(published.needs_load("BLB", std::string("QuickDraft"), true, std::nullopt));
    // A set missing from the manifest is not loaded, even though it has no snapshot.
    EXPECT_FALSE(published.needs_load("XYZ", std::nullopt, false, std::nullopt));
}

TEST_F(CatalogServiceTest, ViewListsManifestSetsWithTheirLoadedSnapshots) {
    // The loaded snapshot has source revision 1 while the manifest lists 2. The view must
    // therefore show BLB as available with revision 1 and an update pending.
    catalog::CatalogSet old = entry("BLB", {.source = 1});
    m_state->manifest = manifest(
        7, {entry("DSK", {.status = "retired"}), entry("BLB", {.source = 2}), entry("MKM")});
    m_state->answer("bundled_snapshot", snapshot(old, "bundled"));
    const auto service = make_service();
    // A simulator load under an older manifest that lists the set as compatible publishes
    // nothing, so the retired set stays unavailable.
    m_state->refreshed = manifest(6, {entry("DSK")});
    m_state->answer("load_current_native_set", snapshot(entry("DSK"), "remote"));
    // The load itself succeeds and returns its snapshot to the caller; only publishing is
    // withheld, because generation 6 is older than the service's 7.
    TAVO_ASSERT_OK(service->load_for_sim("DSK", "PremierDraft"));
    ASSERT_FALSE(service->published_snapshot("DSK").has_value());

    const json view = service->view();
    // Both sides are dumped from parsed JSON, whose object keys are sorted, so key order in the
    // literal does not matter. The order of the sets does: it has to follow the manifest.
    EXPECT_EQ(
        view.dump(),
        json::parse(R"({"generation":7,"last_error":null,"published_at":"2026-11-24T16:44:28Z",
                  "refreshing":false,"sets":[
                  {"available":false,"card_count":2,"catalog_revision":null,"code":"DSK",
                   "compatible":false,"formats":["PremierDraft","QuickDraft"],"minimum_schema":1,
                   "name":"Test Set","recommended":true,"released":"2026-11-24",
                   "required_capabilities":["limited-v1"],"source":null,"source_revision":null,
                   "status":"retired","update_pending":false},
                  {"available":true,"card_count":2,"catalog_revision":"rev-BLB-0001","code":"BLB",
                   "compatible":true,"formats":["PremierDraft","QuickDraft"],"minimum_schema":1,
                   "name":"Test Set","recommended":true,"released":"2026-11-24",
                   "required_capabilities":["limited-v1"],"source":"bundled",
                   "source_revision":")" +
                    testing::revision(1) + R"(","status":"reviewed","update_pending":true},
                  {"available":false,"card_count":2,"catalog_revision":null,"code":"MKM",
                   "compatible":true,"formats":["PremierDraft","QuickDraft"],"minimum_schema":1,
                   "name":"Test Set","recommended":true,"released":"2026-11-24",
                   "required_capabilities":["limited-v1"],"source":null,"source_revision":null,
                   "status":"reviewed","update_pending":false}]})")
            .dump());
}

// ---- Refresh passes ----

TEST_F(CatalogServiceTest, ALowerGenerationIsNotAdoptedAndAdoptionDropsUnlistedSets) {
    m_state->manifest = manifest(5, {entry("BLB"), entry("DSK"), entry("MKM")});
    for (const char* code : {"BLB", "DSK", "MKM"}) {
        m_state->answer("bundled_snapshot", snapshot(entry(code), "bundled"));
    }
    const auto service = make_service();

    // Adopting this list would drop DSK and MKM. Generation 4 is below 5, so the service keeps
    // both its manifest and its snapshots.
    m_state->refreshed = manifest(4, {entry("BLB")});
    service->refresh_once(std::nullopt);
    EXPECT_EQ(service->view()["generation"], 5);
    EXPECT_TRUE(service->published_snapshot("DSK").has_value());

    // DSK is still listed but retired, and MKM is missing. Both lose their snapshots once
    // generation 6 is adopted.
    m_state->refreshed = manifest(6, {entry("BLB"), entry("DSK", {.status = "retired"})});
    service->refresh_once(std::nullopt);
    const json view = service->view();
    EXPECT_EQ(view["generation"], 6);
    EXPECT_TRUE(service->published_snapshot("BLB").has_value());
    EXPECT_FALSE(service->published_snapshot("DSK").has_value());
    EXPECT_FALSE(service->published_snapshot("MKM").has_value());
    // The retired DSK keeps its row in the view, without a snapshot behind it.
    EXPECT_EQ(view["sets"][1]["available"], false);
}

TEST_F(CatalogServiceTest, APassLoadsPlannedSetsThenAtMostFourActiveDraftSets) {
    // An empty manifest means that startup loads nothing, so every load seen later belongs to the
    // pass.
    m_state->manifest = manifest(1, {});
    const auto service = make_service();
    std::vector<catalog::CatalogSet> sets;
    for (const char* code : {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "WWW"}) {
        sets.push_back(entry(code));
        m_state->answer("load_current_native_set", snapshot(entry(code), "remote"));
    }
    m_state->refreshed = manifest(2, sets);
    // The reverse alphabetical order shows that active sets are loaded in the order given, not
    // sorted.
    m_state->active = std::vector<std::string>{"FFF", "EEE", "DDD", "CCC", "BBB", "AAA"};
    (void)service->lookup_snapshot("WWW", "PremierDraft", false);
    // Discards the calls made at startup so that the next check sees the pass alone.
    m_state->take_calls();

    service->refresh_once(std::nullopt);
    // WWW is wanted through the lookup, so it loads before the active sets are even asked for and
    // does not count towards their limit. FFF to CCC use up the four places, leaving BBB and AAA
    // for later.
    EXPECT_EQ(m_state->take_calls(),
              (Calls{"refresh_manifest", "load_current_native_set WWW", "active_draft_sets",
                     "load_current_native_set FFF", "load_current_native_set EEE",
                     "load_current_native_set DDD", "load_current_native_set CCC"}));
    EXPECT_TRUE(service->published_snapshot("CCC").has_value());
    EXPECT_FALSE(service->published_snapshot("BBB").has_value());
    EXPECT_EQ(service->view()["last_error"], nullptr);
}

TEST_F(CatalogServiceTest, OnlyWantedAndJoinedFailuresAreReportedAndACleanPassClearsThem) {
    m_state->manifest = manifest(1, {entry("BLB"), entry("DSK")});
    const auto service = make_service();
    m_state->refreshed = manifest(1, {entry("BLB"), entry("DSK")});
    m_state->active = std::vector<std::string>{"DSK"};
    service->refresh_once(std::nullopt);
    EXPECT_EQ(service->view()["last_error"], nullptr);  // DSK failed, but is only active

    (void)service->lookup_snapshot("BLB", "PremierDraft", false);
    // The lookup has made BLB a wanted set, so a failure to load it now reaches the view.
    service->refresh_once(std::nullopt);
    EXPECT_EQ(service->view()["last_error"], "load_current_native_set BLB failed");

    m_state->answer("load_current_native_set", snapshot(entry("BLB"), "remote"));
    service->refresh_once(std::nullopt);
    // DSK has no answer and fails in this pass too, yet the error is cleared because nobody asked
    // for that set.
    EXPECT_EQ(service->view()["last_error"], nullptr);
}

TEST_F(CatalogServiceTest, AFailedManifestFetchRunsOneStageWithTheRememberedManifest) {
    m_state->manifest = manifest(3, {entry("BLB")});
    const auto service = make_service();
    (void)service->lookup_snapshot("BLB", "PremierDraft", false);
    m_state->answer("load_current_native_set", snapshot(entry("BLB"), "remote"));
    m_state->take_calls();
    service->refresh_once(std::nullopt);
    // There is no `active_draft_sets` call: after a failed fetch the pass loads what is wanted and
    // skips the stage for active sets.
    EXPECT_EQ(m_state->take_calls(),
              (Calls{"refresh_manifest", "manifest", "load_current_native_set BLB"}));
    // BLB loaded successfully, but that does not hide the failed fetch.
    EXPECT_EQ(service->view()["last_error"], "manifest fetch failed");

    // No manifest at all: the error is stored and a pending join dropped.
    m_state->manifest = tavo_base::fail("no manifest");
    service->prioritize_join("DSK", "PremierDraft");
    ASSERT_TRUE(service->pending_join().has_value());
    service->refresh_once(std::nullopt);
    EXPECT_FALSE(service->pending_join().has_value());
    EXPECT_EQ(service->view()["last_error"], "manifest fetch failed");
    // Losing the manifest does not take away snapshots that were published earlier.
    EXPECT_TRUE(service->published_snapshot("BLB").has_value());
}

TEST_F(CatalogServiceTest, WithAGameDatabaseBoundSetsAreRecordedAndNativeOnesReloadEveryPass) {
    GameDatabase game;
    m_state->manifest = manifest(1, {entry("AAA"), entry("BBB")});
    m_state->refreshed = m_state->manifest;
    // The environment has no database at startup, so this shared snapshot is first used by the
    // pass below, which is given a path.
    m_state->answer("load_cached_shared_set", shared_snapshot("AAA"));
    m_state->answer("load_current_native_set", snapshot(entry("BBB"), "remote"));
    const auto service = make_service();
    (void)service->lookup_snapshot("AAA", "PremierDraft", false);
    (void)service->lookup_snapshot("BBB", "PremierDraft", false);

    service->refresh_once(game.path());
    EXPECT_EQ(service->binding("AAA"), game.path());
    // BBB could only be served by a native snapshot, which is published without a binding.
    EXPECT_FALSE(service->binding("BBB").has_value());
    m_state->take_calls();
    service->refresh_once(game.path());
    // AAA is current and bound to this path, so it is skipped. BBB has no binding, so each pass
    // tries the shared steps again and gives it a chance to become bound.
    EXPECT_EQ(m_state->take_calls(),
              (Calls{"refresh_manifest", "load_cached_shared_set BBB", "load_shared_set BBB",
                     "load_current_native_set BBB", "active_draft_sets"}));
}

TEST_F(CatalogServiceTest, LoadCurrentFallsBackAlongItsChainAndReportsTheNativeError) {
    GameDatabase game;
    FakeClient client(m_state);
    // The shared snapshot arrives but does not bind, and the native load has no answer, so the
    // chain goes on to the last good shared snapshot.
    m_state->answer("load_shared_set", shared_snapshot("AAA", false));
    m_state->answer("load_last_good_shared_set", shared_snapshot("AAA"));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto loaded, load_current(client, "AAA", game.path()));
    // The second value tells whether the snapshot was bound to the database.
    EXPECT_TRUE(loaded.second);
    EXPECT_TRUE(loaded.first.ratings.contains(701));
    EXPECT_EQ(m_state->take_calls(),
              (Calls{"load_cached_shared_set AAA", "load_shared_set AAA",
                     "load_current_native_set AAA", "load_last_good_shared_set AAA"}));
    // Later steps fail as well, but the caller is told why the native load failed.
    TAVO_EXPECT_ERROR_TEXT(load_current(client, "ZZZ", game.path()),
                           "load_current_native_set ZZZ failed");
    m_state->answer("bundled_snapshot", snapshot(entry("ZZZ"), "bundled"));
    // Without a path the shared steps drop out, and the built-in snapshot is returned unbound.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto bundled, load_current(client, "ZZZ", std::nullopt));
    EXPECT_FALSE(bundled.second);
    EXPECT_EQ(bundled.first.source, "bundled");
}

// ---- Refresh jobs ----

TEST_F(CatalogServiceTest, RequestsStartOneJobAtATimeAndTheJobEmitsTheFinalView) {
    m_state->manifest = manifest(1, {entry("BLB")});
    m_state->refreshed = m_state->manifest;
    m_state->answer("bundled_snapshot", snapshot(entry("BLB"), "bundled"));
    const auto service = make_service();

    // The job is only queued until `run_jobs`, which keeps the service in its refreshing state for
    // the checks in between.
    service->request_refresh(m_env.emitter("job"), false);
    service->request_refresh(m_env.emitter("second"), true);  // one is running
    ASSERT_EQ(m_env.job_count(), 1u);
    EXPECT_TRUE(service->view()["refreshing"]);
    m_env.run_jobs();
    ASSERT_EQ(m_env.events.size(), 1u);
    // The event carries the first request's handle. The second request was turned away although it
    // was forced, and its handle was not used.
    EXPECT_EQ(m_env.events[0].first, "job:catalog-update");
    EXPECT_EQ(m_env.events[0].second["refreshing"], false);
    // The event is built after the refreshing state has ended, so listeners get the same view as a
    // later caller.
    EXPECT_EQ(m_env.events[0].second, service->view());

    // Not due again for 300 s; forced at any time.
    m_env.advance(299s);
    EXPECT_FALSE(m_env.starts_job(*service));
    m_env.advance(1s);
    EXPECT_TRUE(m_env.starts_job(*service));
    EXPECT_EQ(m_env.events.size(), 1u);  // no handle anywhere: nothing emitted
    // No time has passed since the previous job, so only the force flag can start this one.
    EXPECT_TRUE(m_env.starts_job(*service, true));
}

TEST_F(CatalogServiceTest, AWantedSetWithoutSnapshotShortensTheIntervalTo30Seconds) {
    m_state->manifest = manifest(1, {entry("BLB")});
    m_state->refreshed = m_state->manifest;
    const auto service = make_service();
    (void)service->lookup_snapshot("BLB", "PremierDraft", false);
    // The first request is due at once. BLB stays wanted and unloaded after the job, which selects
    // the short interval for the requests that follow.
    EXPECT_TRUE(m_env.starts_job(*service));  // BLB still fails to load
    m_env.advance(29s);
    EXPECT_FALSE(m_env.starts_job(*service));
    m_env.advance(1s);
    EXPECT_TRUE(m_env.starts_job(*service));

    // A lookup that adds a new wanted set makes the next request due at once.
    (void)service->lookup_snapshot("ZZZ", "PremierDraft", false);
    // The clock has not moved since the last job, so the new wanted set alone makes this request
    // due.
    EXPECT_TRUE(m_env.starts_job(*service));
}

TEST_F(CatalogServiceTest, AutoRefreshKeepsTheFirstHandleForJobsWithoutOne) {
    m_state->manifest = manifest(1, {entry("BLB")});
    m_state->refreshed = m_state->manifest;
    const auto service = make_service();
    service->start_auto_refresh(m_env.emitter("app"));
    service->start_auto_refresh(m_env.emitter("later"));
    ASSERT_EQ(m_env.job_count(), 2u);
    {
        std::lock_guard lock(m_env.mutex);
        // A ticker loops until its sleep throws, so running one here would not return.
        m_env.jobs.clear();  // the tickers are not run here
    }
    // With no handle of its own, the job falls back to the kept one, which must be "app" and not
    // "later".
    service->request_refresh(std::nullopt, true);
    m_env.run_jobs();
    ASSERT_EQ(m_env.events.size(), 1u);
    EXPECT_EQ(m_env.events[0].first, "app:catalog-update");
}

TEST_F(CatalogServiceTest, AutoRefreshAsksAtOnceAndThenEvery30Seconds) {
    m_state->manifest = manifest(1, {entry("BLB")});
    m_state->refreshed = m_state->manifest;
    m_state->answer("bundled_snapshot", snapshot(entry("BLB"), "bundled"));
    // Each sleep moves the fake clock and runs the jobs started meanwhile; the eleventh stops.
    struct Stop {};
    int sleeps = 0;
    ServiceHooks hooks = m_env.hooks();
    // The clock moves before the jobs run, so the first pass runs at 30 s although it was
    // requested at 0 s. The interval therefore has to count from the request: ten sleeps reach 300
    // s, where the second request is due.
    hooks.sleep = [&](std::chrono::seconds duration) {
        EXPECT_EQ(duration, 30s);
        // The exception is the way out of the endless ticker loop. It is thrown before this sleep
        // runs any jobs, so the second pass is still queued at that point.
        if (++sleeps == 11) throw Stop{};
        m_env.advance(duration);
        m_env.run_jobs();
    };
    CatalogService service(std::make_unique<FakeClient>(m_state), hooks);
    service.start_auto_refresh(m_env.emitter("app"));
    std::function<void()> ticker;
    {
        std::lock_guard lock(m_env.mutex);
        ASSERT_EQ(m_env.jobs.size(), 1u);
        // Taken out of the list so that `run_jobs` inside the sleep hook runs refresh jobs and not
        // the ticker itself.
        ticker = std::move(m_env.jobs.front());
        m_env.jobs.clear();
    }
    m_state->take_calls();
    EXPECT_THROW(ticker(), Stop);
    // Runs the second pass, which was requested at 300 s just before the last sleep threw.
    m_env.run_jobs();
    // A pass at once and one 300 s later, each ending with an event.
    std::size_t passes = 0;
    for (const std::string& call : m_state->take_calls()) passes += call == "refresh_manifest";
    EXPECT_EQ(passes, 2u);
    std::vector<std::string> names;
    for (const auto& event : m_env.events) names.push_back(event.first);
    EXPECT_EQ(names, (std::vector<std::string>{"app:catalog-update", "app:catalog-update"}));
}

TEST_F(CatalogServiceTest, TwoRequestsAtOnceStartOneJob) {
    m_state->manifest = manifest(1, {entry("BLB")});
    const auto service = make_service();
    // Holds both threads back until each is ready, so that the two requests really overlap.
    std::barrier start(2);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
        callers.emplace_back([&] {
            start.arrive_and_wait();
            service->request_refresh(std::nullopt, true);
        });
    }
    for (std::thread& caller : callers) caller.join();
    // Both requests are forced, so the interval cannot be what stops one of them. The job is not
    // run before this check, so whichever caller comes second finds a refresh under way.
    EXPECT_EQ(m_env.job_count(), 1u);
    m_env.run_jobs();
    EXPECT_FALSE(service->refreshing());
}

TEST_F(CatalogServiceTest, AJoinPendingBeforeTheFirstStageIsLoadedFirst) {
    m_state->manifest = manifest(1, {entry("BLB"), entry("DSK")});
    m_state->refreshed = m_state->manifest;
    m_state->active = std::vector<std::string>{"BLB"};
    m_state->answer("load_current_native_set", snapshot(entry("DSK"), "remote"));
    const auto service = make_service();
    service->request_refresh(std::nullopt, true);
    service->prioritize_join("DSK", "PremierDraft");  // the job has not run yet
    EXPECT_EQ(m_env.job_count(), 1u);
    m_state->take_calls();
    m_env.run_jobs();
    // DSK is neither wanted nor active and is loaded first only because of the join, which the job
    // picks up when it plans its first stage. BLB has no answer and falls through to the built-in
    // snapshot.
    EXPECT_EQ(m_state->take_calls(),
              (Calls{"refresh_manifest", "load_current_native_set DSK", "active_draft_sets",
                     "load_current_native_set BLB", "bundled_snapshot BLB"}));
    EXPECT_TRUE(service->published_snapshot("DSK").has_value());
    EXPECT_FALSE(service->pending_join().has_value());
}

TEST_F(CatalogServiceTest, AJoinArrivingDuringTheLastStageGetsAFollowUpJob) {
    m_state->manifest = manifest(1, {entry("BLB"), entry("DSK")});
    m_state->refreshed = m_state->manifest;
    m_state->active = std::vector<std::string>{"BLB"};
    m_state->answer("load_current_native_set", snapshot(entry("BLB"), "remote"));
    m_state->answer("load_current_native_set", snapshot(entry("DSK"), "remote"));
    const auto service = make_service();
    service->start_auto_refresh(m_env.emitter("app"));
    {
        std::lock_guard lock(m_env.mutex);
        m_env.jobs.clear();  // the ticker is not run here
    }
    // The join arrives while BLB, the only active set, is being loaded. The last plan is already
    // made by then, so this job cannot take DSK in.
    m_state->on_load = [&](const std::string& call) {
        if (call == "load_current_native_set BLB") service->prioritize_join("DSK", "PremierDraft");
    };
    service->request_refresh(std::nullopt, true);
    m_env.run_jobs();  // the first job, then the follow-up it starts
    // The hook refers to the local `service`, while the state belongs to the fixture and outlives
    // it.
    m_state->on_load = nullptr;
    EXPECT_TRUE(service->published_snapshot("DSK").has_value());
    EXPECT_FALSE(service->pending_join().has_value());
    std::size_t passes = 0;
    for (const std::string& call : m_state->take_calls()) passes += call == "refresh_manifest";
    // One pass for the request and one for the follow-up, each ending with its own event.
    EXPECT_EQ(passes, 2u);
    ASSERT_EQ(m_env.events.size(), 2u);
    // DSK is the second set in the manifest, and the follow-up's event must already show it as
    // loaded.
    EXPECT_EQ(m_env.events[1].second["sets"][1]["available"], true);
}

// The real client with the network out of reach: the built-in catalog serves every set.
catalog_client::CatalogClient offline_client(const std::filesystem::path& dir) {
    // Every request fails inside the transport, so the tests do not depend on the machine's
    // network.
    catalog_client::Transport refuse = [](const tavo_base::http::Request&) {
        return std::expected<tavo_base::http::Response, tavo_base::http::Error>(
            std::unexpect, tavo_base::http::Error{.message = "network unreachable"});
    };
    return catalog_client::CatalogClient(dir, catalog::bundled_manifest, {}, std::move(refuse));
}

TEST(CatalogServiceClient, WithoutNetworkTheBuiltInCatalogIsPublishedAndServed) {
    tavo_base::testing::TempDir dir;
    FakeEnvironment env;
    CatalogService service(std::make_unique<ClientAccess>(offline_client(dir.path())), env.hooks());
    TAVO_ASSERT_OK_AND_ASSIGN(const CatalogManifest builtin, catalog::bundled_manifest());
    const json view = service.view();
    EXPECT_EQ(view["generation"], builtin.generation);
    ASSERT_EQ(view["sets"].size(), builtin.sets.size());
    for (const json& row : view["sets"]) {
        // Each compatible set must have a built-in snapshot, and an incompatible one must not be
        // served.
        EXPECT_EQ(row["available"], row["compatible"]) << row["code"];
        if (row["available"]) {
            EXPECT_EQ(row["source"], "bundled") << row["code"];
        }
    }

    const catalog::CatalogSet& first = builtin.sets.front();
    // The simulator load also has to come through without a network, by falling back to the
    // built-in snapshot.
    TAVO_ASSERT_OK_AND_ASSIGN(const Snapshot loaded,
                              service.load_for_sim(first.code, first.formats.front()));
    EXPECT_EQ(loaded.source, "bundled");
    EXPECT_EQ(loaded.set, first);

    EXPECT_TRUE(env.starts_job(service));
    // The failed fetch is reported, but what is already published stays in use.
    EXPECT_TRUE(
        service.view()["last_error"].get<std::string>().starts_with("catalog request failed"))
        << service.view()["last_error"];
    EXPECT_TRUE(service.published_snapshot(first.code).has_value());
}

TEST(ProcessWideService, IsBuiltFromTheConfiguredSettingsAndNotBefore) {
    // Each exit check runs in a child process, so neither one configures the service for the other
    // or for the rest of the run.
    EXPECT_EXIT((void)service(), ::testing::ExitedWithCode(101),
                "catalog service used before it was configured");
    tavo_base::testing::TempDir dir;
    // The first configuration wins and the second returns false. The exit code is 0 only if that
    // holds, sets are served, and two calls to `service()` return the same instance.
    EXPECT_EXIT(
        {
            ServiceSettings settings;
            settings.catalog_dir = dir / "catalog";
            settings.game_database = [] { return std::optional<std::filesystem::path>(); };
            const bool first = configure_service(settings);
            const bool second = configure_service(settings);
            const bool served = service().view()["sets"].size() > 0 && &service() == &service();
            std::exit(first && !second && served ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Real threads: requests, lookups, joins, views and simulator loads at once. Run under
// ThreadSanitizer, this shows the lock order holds.
TEST(CatalogServiceThreads, ConcurrentCallersShareOneRefreshAtATime) {
    auto state = std::make_shared<FakeState>();
    state->manifest = manifest(1, {entry("BLB"), entry("DSK"), entry("MKM")});
    state->refreshed = state->manifest;
    state->active = std::vector<std::string>{"MKM"};
    for (const char* code : {"BLB", "DSK", "MKM"}) {
        state->answer("load_current_native_set", snapshot(entry(code), "remote"));
    }
    // Guards `jobs`, which both caller threads and running jobs add to when they start a refresh.
    std::mutex threads_mutex;
    std::vector<std::thread> jobs;
    // Atomic because job threads increase it through the emitter.
    std::atomic<int> emitted{0};
    ServiceHooks hooks;
    hooks.start_thread = [&](std::function<void()> job) -> tavo_base::Result<void> {
        std::lock_guard lock(threads_mutex);
        jobs.emplace_back(std::move(job));
        return {};
    };
    CatalogService service(std::make_unique<FakeClient>(state), hooks);
    const EventEmitter emitter = [&](std::string_view, const json&) -> tavo_base::Result<void> {
        ++emitted;
        return {};
    };

    constexpr int k_callers = 4;
    std::barrier start(k_callers);
    std::vector<std::thread> callers;
    for (int i = 0; i < k_callers; ++i) {
        callers.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; ++round) {
                // The callers are shifted against each other, so every round runs all four
                // operations side by side. In round 1, for example, caller 0 looks up while caller
                // 3 requests a refresh. Over 20 rounds each caller performs each operation five
                // times.
                switch ((i + round) % 4) {
                    case 0:
                        service.request_refresh(emitter, true);
                        break;
                    case 1:
                        (void)service.lookup_snapshot("BLB", "PremierDraft", round % 2 == 0);
                        break;
                    case 2:
                        service.prioritize_join("DSK", "QuickDraft");
                        break;
                    default:
                        (void)service.load_for_sim("MKM", "PremierDraft");
                        break;
                }
                (void)service.view();
            }
        });
    }
    // Once the callers are done, only running jobs can start further jobs, which lets the loop
    // below come to an end.
    for (std::thread& caller : callers) caller.join();
    // Jobs may start follow-up jobs; join until none is left.
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard lock(threads_mutex);
            // The threads are moved out under the lock but joined without it. A job that starts a
            // follow-up needs this mutex, so joining while holding it could deadlock.
            batch = std::move(jobs);
            jobs.clear();
        }
        // All earlier jobs have been joined by now, so an empty batch means that nothing is left
        // to start another.
        if (batch.empty()) break;
        for (std::thread& job : batch) job.join();
    }
    // How many of the 20 forced requests start a job depends on timing, since those arriving
    // during a refresh are turned away. Only the lower bound is certain.
    EXPECT_GE(emitted.load(), 1);
    EXPECT_FALSE(service.refreshing());
    // Each set gets here by its own route: BLB is wanted through lookups, DSK is joined, and MKM
    // is active and loaded for the simulator.
    for (const char* code : {"BLB", "DSK", "MKM"}) {
        EXPECT_TRUE(service.published_snapshot(code).has_value()) << code;
    }
}

}  // namespace
}  // namespace tavo_draft::remote_catalog
