/*
 * Checks which snapshot a draft gets for a set and format, and which requests mark a set as wanted
 * or leave a pending join. `start` scripts a manifest and bundled snapshots for a fake client and
 * builds the service, which then answers lookups from what it loaded while being constructed. A
 * refresh happens just where a test asks for one through the environment. The match of a catalog
 * with a limited event and the relabelling function are tested without a service.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing.hpp"
#include "draft/service/catalog_service.hpp"
#include "draft/service/limited_event.hpp"
#include "draft/service/service_test_support.hpp"

namespace tavo_draft::remote_catalog {
namespace {

using nlohmann::json;
using testing::entry;
using testing::FakeClient;
using testing::FakeEnvironment;
using testing::FakeState;
using testing::manifest;
using testing::snapshot;

TEST(CatalogMatchesLimitedEvent, MatchesTheSetAndItsLimitedFormats) {
    // A `Limited` catalog matches draft formats, `Sealed` and its own name, whatever the case of
    // the set code, but not `Constructed`. A `PremierDraft` catalog matches that format, again
    // without regard to case, and not `QuickDraft`.
    sim::PowerCatalog catalog;
    catalog.set = "LCI";
    catalog.format = "Limited";
    EXPECT_TRUE(sim::catalog_matches_limited_event(catalog, "lci", "QuickDraft"));
    EXPECT_TRUE(sim::catalog_matches_limited_event(catalog, "LCI", "Sealed"));
    EXPECT_TRUE(sim::catalog_matches_limited_event(catalog, "LCI", "limited"));
    EXPECT_FALSE(sim::catalog_matches_limited_event(catalog, "LCI", "Constructed"));
    EXPECT_FALSE(sim::catalog_matches_limited_event(catalog, "MKM", "QuickDraft"));
    catalog.format = "PremierDraft";
    EXPECT_TRUE(sim::catalog_matches_limited_event(catalog, "LCI", "premierdraft"));
    EXPECT_FALSE(sim::catalog_matches_limited_event(catalog, "LCI", "QuickDraft"));
}

// A service whose manifest lists BLB (PremierDraft, QuickDraft), LCI (QuickDraft only) and a
// retired MKM; snapshots are given per test.
class CatalogLookupTest : public ::testing::Test {
  protected:
    void start(std::vector<Snapshot> loaded) {
        m_state->manifest = manifest(1, {entry("BLB"), entry("LCI", {.formats = {"QuickDraft"}}),
                                         entry("MKM", {.status = "retired"})});
        // Answers have to be in place before the service is built, since its constructor loads the
        // snapshots. A set without an answer starts with no snapshot.
        for (const Snapshot& s : loaded) m_state->answer("bundled_snapshot", s);
        m_service =
            std::make_unique<CatalogService>(std::make_unique<FakeClient>(m_state), m_env.hooks());
    }
    bool refresh_due() { return m_env.starts_job(*m_service); }

    std::shared_ptr<FakeState> m_state = std::make_shared<FakeState>();
    FakeEnvironment m_env;
    std::unique_ptr<CatalogService> m_service;
};

TEST_F(CatalogLookupTest, AListedSetWithoutSnapshotGivesNoneAndBecomesWantedAtOnce) {
    start({});
    // The first request is due because nothing has been refreshed yet, and it stamps the time, so
    // the second is not. Looking up BLB then adds it to the wanted sets and clears the stamp,
    // which makes a refresh due at once.
    ASSERT_TRUE(refresh_due());
    ASSERT_FALSE(refresh_due());
    EXPECT_FALSE(m_service->lookup_snapshot("BLB", "PremierDraft", false).has_value());
    EXPECT_EQ(m_service->wanted(), (std::set<std::string>{"BLB"}));
    EXPECT_TRUE(refresh_due());
    // A listed set that does not offer the format marks nothing unless confirmed.
    EXPECT_FALSE(m_service->lookup_snapshot("LCI", "PremierDraft", false).has_value());
    EXPECT_FALSE(m_service->lookup_snapshot("MKM", "PremierDraft", true).has_value());
    EXPECT_EQ(m_service->wanted(), (std::set<std::string>{"BLB"}));
}

TEST_F(CatalogLookupTest, UnlistedSetsAreWantedOnlyForLimitedOrConfirmedWellFormedCodes) {
    start({});
    struct Case {
        std::string set;
        std::string format;
        bool confirmed;
        bool wanted;
    };
    // The cases share one service whose wanted sets only grow, so the unconfirmed OTJ case has to
    // come before the confirmed one. `dsk` and the nine letters of `ABCDEFGHI` are no catalog
    // codes, which confirmation does not override. `premierdraft` lacks the exact text `Draft`, so
    // unconfirmed it marks nothing.
    const std::vector<Case> cases = {
        {"DSK", "PremierDraft", false, true},  {"FDN", "Sealed", false, true},
        {"OTJ", "Constructed", false, false},  {"OTJ", "Constructed", true, true},
        {"dsk", "PremierDraft", true, false},  {"ABCDEFGHI", "PremierDraft", true, false},
        {"TDM", "premierdraft", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(m_service->lookup_snapshot(c.set, c.format, c.confirmed).has_value());
        EXPECT_EQ(m_service->wanted().contains(c.set), c.wanted) << c.set << " " << c.format;
    }
}

TEST_F(CatalogLookupTest, ASnapshotIsServedOnlyWhenManifestAndSnapshotAgreeOnTheFormat) {
    // BLB's snapshot is outdated (no PremierDraft); LCI's offers a format the manifest dropped.
    start({snapshot(entry("BLB", {.formats = {"QuickDraft"}}), "bundled"),
           snapshot(entry("LCI", {.formats = {"QuickDraft", "PremierDraft"}}), "bundled")});
    // The manifest offers PremierDraft for BLB, so its outdated snapshot is withheld and not
    // relabelled, even for a confirmed draft. For LCI it is the other way round: the snapshot
    // offers the format, the manifest does not, and that is refused as well.
    EXPECT_FALSE(m_service->lookup_snapshot("BLB", "PremierDraft", true).has_value());
    const auto quick = m_service->lookup_snapshot("BLB", "QuickDraft", false);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->catalog.format, "Limited");
    EXPECT_FALSE(m_service->lookup_snapshot("LCI", "PremierDraft", true).has_value());
}

TEST_F(CatalogLookupTest, AConfirmedDraftGetsARelabelledCopyAndThePublishedOneStays) {
    start({snapshot(entry("LCI", {.formats = {"QuickDraft"}}), "bundled")});
    const auto relabelled = m_service->lookup_snapshot("LCI", "PremierDraft", true);
    ASSERT_TRUE(relabelled.has_value());
    EXPECT_EQ(relabelled->catalog.format, "PremierDraft");
    // Name and id survive the relabelling. Figures taken from games, such as `avg_seen`, are
    // cleared, and of the raw evidence just `source_scores` is left.
    const Rating& rating = relabelled->ratings.at(11);
    EXPECT_EQ(rating.name, "Card 11");
    EXPECT_EQ(rating.mtga_id, 11u);
    EXPECT_FALSE(rating.avg_seen.has_value());
    EXPECT_FALSE(rating.game_count.has_value());
    EXPECT_EQ(relabelled->catalog.raw_evidence.at(11),
              (json{{"source_scores", json::array({{{"grade", "B"}}})}}));
    const auto published = m_service->published_snapshot("LCI");
    EXPECT_EQ(published->catalog.format, "Limited");
    EXPECT_TRUE(published->ratings.at(11).avg_seen.has_value());
    EXPECT_EQ(relabelled->catalog.catalog_revision, published->catalog.catalog_revision);
    EXPECT_FALSE(m_service->lookup_snapshot("LCI", "PremierDraft", false).has_value());
}

void expect_same_snapshot(const Snapshot& got, const Snapshot& want, const std::string& edit) {
    EXPECT_EQ(got.set, want.set) << edit;
    EXPECT_EQ(got.power_text, want.power_text) << edit;
    EXPECT_EQ(got.metadata_text, want.metadata_text) << edit;
    EXPECT_EQ(got.source, want.source) << edit;
    EXPECT_EQ(got.ratings, want.ratings) << edit;
    EXPECT_EQ(got.attrs, want.attrs) << edit;
    EXPECT_EQ(got.catalog.set, want.catalog.set) << edit;
    EXPECT_EQ(got.catalog.format, want.catalog.format) << edit;
    EXPECT_EQ(got.catalog.catalog_revision, want.catalog.catalog_revision) << edit;
    EXPECT_EQ(got.catalog.power, want.catalog.power) << edit;
    EXPECT_EQ(got.catalog.raw_evidence, want.catalog.raw_evidence) << edit;
    EXPECT_EQ(got.catalog.evidence, want.catalog.evidence) << edit;
}

// A lookup into the pinned snapshot leaves what `lookup_snapshot` gives: a pinned snapshot that
// differs in any field is replaced, an equal one is kept as it is (its catalog's stamp with it),
// and where no snapshot fits none is left.
TEST_F(CatalogLookupTest, ALookupIntoThePinnedSnapshotLeavesWhatALookupGives) {
    start({snapshot(entry("BLB"), "bundled"),
           snapshot(entry("LCI", {.formats = {"QuickDraft"}}), "bundled")});
    const std::optional<Snapshot> fresh = m_service->lookup_snapshot("BLB", "PremierDraft", false);
    ASSERT_TRUE(fresh.has_value());
    std::optional<Snapshot> pinned;
    m_service->lookup_snapshot_into(pinned, "BLB", "PremierDraft", false);
    ASSERT_TRUE(pinned.has_value());
    expect_same_snapshot(*pinned, *fresh, "none");
    // An equal stamp after the second lookup shows that the pinned snapshot was not assigned
    // again. Comparing the contents could not show this, since a fresh copy would have the same
    // ones.
    const std::uint64_t stamp = pinned->catalog.stamp.value();
    m_service->lookup_snapshot_into(pinned, "BLB", "PremierDraft", false);
    EXPECT_EQ(pinned->catalog.stamp.value(), stamp);

    // Each entry changes one field. If the service's comparison passed over that field, the edited
    // snapshot would count as equal, stay pinned and fail the check below. The lookup restores the
    // snapshot each time, so every edit starts from the published contents.
    const std::vector<std::pair<std::string, std::function<void(Snapshot&)>>> edits = {
        {"set", [](Snapshot& s) { s.set.formats.emplace_back("Sealed"); }},
        {"power_text", [](Snapshot& s) { s.power_text += " "; }},
        {"metadata_text", [](Snapshot& s) { s.metadata_text += " "; }},
        {"source", [](Snapshot& s) { s.source = "marker"; }},
        {"ratings", [](Snapshot& s) { s.ratings.at(11).name = "Other"; }},
        {"attrs", [](Snapshot& s) { s.attrs[999] = strategy::CardAttr{}; }},
        {"catalog set", [](Snapshot& s) { s.catalog.set = "XXX"; }},
        {"catalog format", [](Snapshot& s) { s.catalog.format = "PremierDraft"; }},
        {"revision", [](Snapshot& s) { s.catalog.catalog_revision += "x"; }},
        {"power", [](Snapshot& s) { s.catalog.power[11] = 42; }},
        {"raw evidence", [](Snapshot& s) { s.catalog.raw_evidence[11] = json{{"x", 1}}; }},
        {"evidence", [](Snapshot& s) { s.catalog.evidence[999] = sim::CatalogEvidence{}; }},
    };
    for (const auto& [name, edit] : edits) {
        edit(*pinned);
        m_service->lookup_snapshot_into(pinned, "BLB", "PremierDraft", false);
        ASSERT_TRUE(pinned.has_value()) << name;
        expect_same_snapshot(*pinned, *fresh, name);
    }

    // A confirmed draft of a set without the format gets the relabelled copy.
    m_service->lookup_snapshot_into(pinned, "LCI", "PremierDraft", true);
    const std::optional<Snapshot> relabelled = m_service->lookup_snapshot("LCI", "PremierDraft", true);
    ASSERT_TRUE(pinned.has_value() && relabelled.has_value());
    expect_same_snapshot(*pinned, *relabelled, "relabelled");
    EXPECT_EQ(pinned->catalog.format, "PremierDraft");
    // Without confirmation there is no PremierDraft for LCI, so the copy pinned a moment ago has
    // to go and not stay behind.
    m_service->lookup_snapshot_into(pinned, "LCI", "PremierDraft", false);
    EXPECT_FALSE(pinned.has_value());
}

TEST(ConfirmedDraftSnapshot, RelabelsOnlyLimitedOrSameFormatCatalogsOfTheSet) {
    const Snapshot limited = snapshot(entry("LCI", {.formats = {"QuickDraft"}}), "cache");
    // The entry offers QuickDraft while PremierDraft is asked for, so relabelling is tried. It
    // needs a catalog of format `Limited` or already `PremierDraft`; a `QuickDraft` catalog is
    // refused, as are an empty format, another set and a retired entry.
    Snapshot quick = limited;
    quick.catalog.format = "QuickDraft";
    EXPECT_FALSE(confirmed_draft_snapshot(quick, "LCI", "PremierDraft").has_value());
    EXPECT_FALSE(confirmed_draft_snapshot(limited, "LCI", "").has_value());
    EXPECT_FALSE(confirmed_draft_snapshot(limited, "BLB", "PremierDraft").has_value());
    Snapshot retired = limited;
    retired.set.status = "retired";
    EXPECT_FALSE(confirmed_draft_snapshot(retired, "LCI", "PremierDraft").has_value());
    Snapshot premier = limited;
    premier.catalog.format = "PremierDraft";
    EXPECT_TRUE(confirmed_draft_snapshot(premier, "LCI", "PremierDraft").has_value());
    // The entry offers the format: unchanged.
    const auto same = confirmed_draft_snapshot(limited, "LCI", "QuickDraft");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->ratings, limited.ratings);
    Snapshot raw = limited;
    // Card 12 has an object without `source_scores`, which shrinks to an empty object. Card 13 has
    // a plain number, which is no object and stays 4.
    raw.catalog.raw_evidence[12] = json{{"grade", "C"}};
    raw.catalog.raw_evidence[13] = json(4);
    const auto reduced = confirmed_draft_snapshot(raw, "LCI", "PremierDraft");
    ASSERT_TRUE(reduced.has_value());
    EXPECT_EQ(reduced->catalog.raw_evidence.at(12), json::object());
    EXPECT_EQ(reduced->catalog.raw_evidence.at(13), json(4));
}

TEST_F(CatalogLookupTest, PrioritizeJoinStoresDraftJoinsOfMissingSets) {
    start({snapshot(entry("BLB"), "bundled")});
    ASSERT_TRUE(refresh_due());
    m_service->prioritize_join("BLB", "PremierDraft");  // already loaded
    EXPECT_FALSE(m_service->pending_join().has_value());
    // `draft` fails on its case, `Sealed` is no draft format and `dsk` is no catalog code. Each is
    // turned away before a join is stored or a refresh requested, so the job count stays 0.
    for (const auto& [set, format] : std::vector<std::pair<std::string, std::string>>{
             {"DSK", "draft"}, {"DSK", "Sealed"}, {"dsk", "PremierDraft"}}) {
        m_service->prioritize_join(set, format);
        EXPECT_FALSE(m_service->pending_join().has_value()) << set << " " << format;
    }
    EXPECT_EQ(m_env.job_count(), 0u);
    m_service->prioritize_join("DSK", "Draft");
    EXPECT_EQ(m_service->pending_join(), (Join{"DSK", "Draft"}));
    EXPECT_EQ(m_env.job_count(), 1u);  // the pending join made the request due
    // There is one slot for a join, so FDN replaces DSK. The first job has not run yet and the
    // refreshing flag is still set, so this request starts no second job.
    m_service->prioritize_join("FDN", "PremierDraft");
    EXPECT_EQ(m_service->pending_join(), (Join{"FDN", "PremierDraft"}));
    // The waiting job holds the service's `this`, so it has to run while the fixture's service
    // still exists.
    m_env.run_jobs();
}

}  // namespace
}  // namespace tavo_draft::remote_catalog
