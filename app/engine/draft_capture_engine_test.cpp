// The Engine side of the draft journal: capture with advice, completion and its build, the
// retained build, the saved deck, the pending-pack recovery and the tracking resets.

#include "app/engine/draft_capture_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "app/engine/engine_test_support.hpp"
#include "base/files.hpp"
#include "base/testing.hpp"
#include "draft/builtin/bundled_catalog.hpp"

namespace tavo_overlay_lib::draft_capture_engine_tests {
namespace {

// Drives a real Engine through the draft journal and checks what ends up in memory, on disk and in
// its notices. The helpers make pack and pick events for one event name, and draft_picks feeds
// them straight into record_draft_observation to set up a recorded draft "D". CaptureTest runs
// without a known set, so builds for LCI fail there; LciCaptureTest serves the built-in snapshot,
// so views and builds succeed. Many tests run in stages on one engine, each stage relying on the
// state the last one left, so their order matters.
constexpr const char* k_lci = "PremierDraft_LCI_20231212";

// Pack and pick numbers count from 0 here, so pack(ids, 0, 0) is shown as "Pack 1 Pick 1". An
// empty event name stands for a pack whose log line named no event.
tavo_log::Event pack(std::vector<std::uint32_t> ids, std::uint32_t pack_number,
                     std::uint32_t pick_number, std::string event_name = k_lci) {
    tavo_log::Pack p;
    p.pack_number = pack_number;
    p.pick_number = pick_number;
    p.event_name = std::move(event_name);
    p.card_ids = std::move(ids);
    return p;
}

// Uses the same event name as pack() does by default, so a pick joins the draft its pack opened.
tavo_log::Event pick(std::uint32_t id, std::uint32_t pack_number, std::uint32_t pick_number) {
    tavo_log::Pick p;
    p.pack_number = pack_number;
    p.pick_number = pick_number;
    p.event_name = k_lci;
    p.card_ids = {id};
    return p;
}

// The pointer leads into the journal's own list and may go stale when the journal changes, so the
// tests fetch it again after recording more. Null means no such draft.
const draft_replay::DraftRecord* record_of(const Engine& engine, const std::string& id) {
    for (const auto& record : engine.journal.drafts()) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

// An Engine whose catalog service knows no set.
class CaptureTest : public testing::EngineTest {
  protected:
    // A recorded draft "D" of the ids, one pick each, with its packs seen.
    void draft_picks(Engine& engine, const std::vector<std::uint32_t>& ids) {
        // Each pack offers the whole list and the pick at step i takes ids[i]. For two ids that is
        // pack, pick of the first, pack, pick of the second, which leaves a pool with both. A
        // failed ASSERT here ends just this helper, not the test that called it.
        for (std::uint32_t i = 0; i < ids.size(); ++i) {
            ASSERT_TRUE(engine.record_draft_observation(pack(ids, 0, i), "D", false, std::nullopt));
            ASSERT_TRUE(engine.record_draft_observation(pick(ids[i], 0, i), "D", false, std::nullopt));
        }
    }
};

// An Engine whose catalog service serves the built-in LCI snapshot.
class LciCaptureTest : public CaptureTest {
  protected:
    // Must run before a test makes its engine, which the fixture's constructor guarantees.
    LciCaptureTest() { serve_builtin_lci(); }
};

// Sends two packs of one draft through on_arena_draft, first as live and then as backlog. The flag
// in the second argument decides whether the view is stored as advice.
TEST_F(LciCaptureTest, LivePacksRecordTheirViewAsAdviceCatchingUpRecordsNone) {
    Engine engine = make_engine();
    engine.set_replaying(false);
    const std::vector<std::uint32_t> ids = lci_ids(14);
    tavo_log::DraftEvent live{.event = pack(ids, 0, 0), .draft_id = "D", .authoritative_pack = true};
    auto [view, changed] = engine.on_arena_draft(live, true);
    ASSERT_TRUE(view);
    EXPECT_TRUE(changed);
    EXPECT_EQ(engine.pinned_drafts.recorded_draft_id, "D");
    const draft_replay::DraftRecord* record = record_of(engine, "D");
    ASSERT_NE(record, nullptr);
    // A pack alone opens a decision; no pick has been made yet.
    ASSERT_EQ(record->decisions.size(), 1u);
    ASSERT_TRUE(record->decisions[0].advice);
    EXPECT_EQ(record->decisions[0].advice->kind, "captured");
    // The view shown, as far as the draft review reads it: its top card and its verdicts.
    const std::optional<nlohmann::json> shown = json_of_text(view->to_json_text());
    ASSERT_TRUE(shown && (*shown)["cards"].size() > 1);
    const nlohmann::json stored = record->decisions[0].advice->view;
    // The journal keeps a cut-down view: of all the cards shown just the first is stored, and the
    // pick label is dropped.
    EXPECT_EQ(stored["cards"], nlohmann::json::array({(*shown)["cards"][0]}));
    EXPECT_EQ(stored["pick_verdict"], (*shown)["pick_verdict"]);
    EXPECT_FALSE(stored.contains("pick_label"));

    // The same draft read while catching up: recorded, without advice.
    tavo_log::DraftEvent backlog{.event = pack(ids, 0, 1), .draft_id = "D", .authoritative_pack = true};
    EXPECT_TRUE(engine.on_arena_draft(backlog, false).second);
    record = record_of(engine, "D");
    ASSERT_EQ(record->decisions.size(), 2u);
    EXPECT_FALSE(record->decisions[1].advice);
    EXPECT_EQ(record->source, draft_replay::DraftSource::Live);  // made live first
}

// Three rounds on one journal file: a plain staged save, a save after the file changed underneath,
// and a save that is refused. Each round adds one pack to draft "D", so the count of decisions
// shows whether the change was kept.
TEST_F(LciCaptureTest, DeferredSaveWaitsForTheFinishAndAFailedOnePutsTheJournalBack) {
    Engine engine = make_engine();
    engine.set_replaying(false);
    const std::vector<std::uint32_t> ids = lci_ids(14);
    const std::filesystem::path path = engine.journal.path();
    const auto live = [&](std::uint32_t pick_number) {
        return tavo_log::DraftEvent{.event = pack(ids, 0, pick_number), .draft_id = "D",
                                    .authoritative_pack = true};
    };
    auto [view, changed] = engine.on_arena_draft(live(0), true, Engine::JournalSave::Deferred);
    ASSERT_TRUE(view);
    EXPECT_TRUE(changed);
    ASSERT_NE(record_of(engine, "D"), nullptr);  // changed in memory only
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(engine.pinned_drafts.recorded_draft_id);
    engine.finish_journal_save();
    // The draft was proven by an authoritative pack, but its id is pinned only now that the save
    // has gone through.
    EXPECT_EQ(engine.pinned_drafts.recorded_draft_id, "D");
    const auto written = tavo_base::read_file(path, 1u << 24);
    ASSERT_TRUE(written) << written.error();
    // The journal must know the exact bytes it wrote.
    EXPECT_EQ(engine.journal.known_file_bytes(), *written);

    // Another copy of the program writes its own draft before the save: the save takes that
    // draft in and keeps the pick.
    draft_replay::DraftRecord other;
    other.id = "E";
    // Replaces the file with a store that holds "E" alone, so "D" now exists just in this engine's
    // memory. A save that simply overwrote the file would lose "E", and one that reloaded it would
    // lose "D".
    ASSERT_TRUE(tavo_base::write_atomic(path, *draft_replay::write_store_file({other}, std::nullopt)));
    EXPECT_TRUE(engine.on_arena_draft(live(1), true, Engine::JournalSave::Deferred).second);
    engine.finish_journal_save();
    EXPECT_EQ(engine.journal_error, std::nullopt);
    ASSERT_EQ(record_of(engine, "D")->decisions.size(), 2u);
    ASSERT_NE(record_of(engine, "E"), nullptr);
    // Reads the file through a fresh journal, which proves that the merged list was written and
    // not merely held in memory.
    TAVO_ASSERT_OK_AND_ASSIGN(const draft_replay::DraftReplayJournal on_disk,
                              draft_replay::DraftReplayJournal::create(path));
    EXPECT_EQ(on_disk.drafts(), std::as_const(engine.journal).drafts());

    // A newer program's file is never overwritten: the save refuses and the pick is undone.
    ASSERT_TRUE(tavo_base::write_atomic(path, R"({"version":2,"drafts":[]})"));
    EXPECT_TRUE(engine.on_arena_draft(live(2), true, Engine::JournalSave::Deferred).second);
    // The third decision is in memory before the save, so the count of 2 further down can come
    // only from the failed save taking it back.
    ASSERT_EQ(record_of(engine, "D")->decisions.size(), 3u);
    ::testing::internal::CaptureStderr();
    engine.finish_journal_save();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(record_of(engine, "D")->decisions.size(), 2u);
    const std::string refused =
        "draft store save failed: existing store is an unsupported newer version 2; refusing overwrite";
    EXPECT_EQ(engine.journal_error, refused);
    EXPECT_EQ(err, "[draft-replay] " + refused + "\n");
}

// Follows journal_error through its life: set by a refused pack, kept by an apply that changes
// nothing, cleared by the next saved change.
TEST_F(CaptureTest, UnknownCardsArePlaceholdersAndJournalErrorsAreKeptUntilTheNextSave) {
    Engine engine = make_engine();
    engine.draft_event_name = k_lci;
    ASSERT_TRUE(engine.record_draft_observation(pack({424242}, 0, 0, ""), "D", true, std::nullopt));
    const draft_replay::DraftRecord* record = record_of(engine, "D");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->event_name, k_lci);  // the empty name took the current event's
    ASSERT_TRUE(record->decisions[0].pack);
    EXPECT_EQ(record->decisions[0].pack->front(), draft_replay::ReplayCard::unknown(424242));

    ::testing::internal::CaptureStderr();
    // Pack number 64 is outside the range the journal accepts. The error must come back to the
    // caller, stay in journal_error and be printed once.
    const auto failed = engine.record_draft_observation(pack({1}, 64, 0), "D", true, std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    const std::string text = "draft observation coordinate exceeds bounded journal limits";
    EXPECT_EQ(failed.error(), text);
    EXPECT_EQ(engine.journal_error, text);
    EXPECT_EQ(err, "[draft-replay] " + text + "\n");
    // The handled event reports the failed record as a journal change.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(engine.journal_draft_event({.event = pack({1}, 70, 0), .draft_id = "D"}, false,
                                           true, std::nullopt));
    (void)::testing::internal::GetCapturedStderr();
    // An unchanged apply keeps the error; the next saved change clears it.
    ASSERT_TRUE(engine.record_draft_observation(pack({424242}, 0, 0), "D", true, std::nullopt));
    EXPECT_TRUE(engine.journal_error);
    // The pick is new to the record, so this apply changes and saves the journal and thereby
    // clears the error.
    ASSERT_TRUE(engine.record_draft_observation(pick(424242, 0, 0), "D", true, std::nullopt));
    EXPECT_FALSE(engine.journal_error);
    // A request gives no observation: nothing changes.
    const auto none = engine.record_draft_observation(tavo_log::Request{}, "D", true, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, draft_replay::ApplyResult{});
}

// Walks through three failures in turn: no draft id, an id the journal does not hold, and a
// recorded draft without a catalog. The first two empty the pool, while the third keeps it for a
// later try.
TEST_F(CaptureTest, CompletionFailuresLeaveANotice) {
    Engine engine = make_engine();
    engine.activity = "draft";
    // Filled beforehand so that the failure is seen to clear it.
    engine.pool_ids = {1, 2};
    EXPECT_FALSE(engine.complete_recorded_draft(std::nullopt, false));
    EXPECT_EQ(engine.draft_build_error, k_no_recorded_draft);
    EXPECT_EQ(engine.activity, "draft-summary");
    EXPECT_TRUE(engine.pool_ids.empty());

    engine.activity = "deck";
    EXPECT_FALSE(engine.complete_recorded_draft("nope", true));
    EXPECT_EQ(engine.draft_build_error, k_recorded_draft_not_found);
    EXPECT_EQ(engine.activity, "deck");  // a live match keeps its activity

    // No signed catalog for the set: the catalog's notice, the draft waits for its build.
    draft_picks(engine, {87391, 87135});
    // A view left from drafting, which completion must drop even though no build comes of it.
    engine.last_draft_view = DraftView{};
    EXPECT_FALSE(engine.complete_recorded_draft("D", false));
    EXPECT_EQ(engine.draft_build_error, "no compatible signed catalog snapshot for LCI/PremierDraft");
    EXPECT_EQ(engine.pending_build_draft_id, "D");
    std::vector<std::uint32_t> pool = engine.pool_ids;
    // Sorted because the test is about which cards are in the pool, not their order.
    std::sort(pool.begin(), pool.end());
    EXPECT_EQ(pool, (std::vector<std::uint32_t>{87135, 87391}));
    EXPECT_EQ(engine.draft_event_name, k_lci);
    EXPECT_FALSE(engine.last_draft_view);
    const draft_replay::DraftRecord* record = record_of(engine, "D");
    ASSERT_NE(record, nullptr);
    // Completed without a build: the mark is set before the summary is tried and is not taken
    // back.
    EXPECT_EQ(record->status, draft_replay::DraftStatus::Completed);
    EXPECT_FALSE(record->build);
}

// Completes a five-card draft, then asks for its retained build three ways: refused during a draft
// or match, served from the record, and computed again after the build is removed.
TEST_F(LciCaptureTest, CompletionStoresTheReanalysisAndTheTrayShowsIt) {
    Engine engine = make_engine();
    const std::vector<std::uint32_t> ids = lci_ids(5);
    draft_picks(engine, ids);
    // Parked by hand to show that a successful completion clears it.
    engine.pinned_drafts.parked_pack = pack(ids, 1, 0);
    // The engine gets the snapshot directly, as no pack went through on_arena_draft here to look
    // it up.
    engine.pinned_drafts.live_snapshot = m_lci;
    const std::optional<DraftDeckSummary> summary = engine.complete_recorded_draft("D", false);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->set, "LCI");
    EXPECT_EQ(summary->pool_size, 5u);
    EXPECT_EQ(summary->catalog_revision, m_lci.catalog.catalog_revision);
    EXPECT_EQ(engine.activity, "draft-summary");
    EXPECT_FALSE(engine.draft_build_error);
    EXPECT_FALSE(engine.pinned_drafts.parked_pack);
    ASSERT_TRUE(engine.draft_summary_payload);
    const draft_replay::DraftRecord* record = record_of(engine, "D");
    ASSERT_TRUE(record && record->build);
    EXPECT_EQ(record->build->kind, "reanalysis");
    EXPECT_EQ(record->build->view, *engine.draft_summary_payload);
    EXPECT_EQ(record->build->view["capture_complete"], record->final_pool_complete);

    // The tray: nothing during a draft or a live match.
    engine.activity = "draft";
    EXPECT_FALSE(engine.show_retained_draft_build());
    // Still false, so the refusal came before any flag was changed.
    EXPECT_FALSE(engine.force_show);
    engine.activity = "";
    engine.match_tracker.in_game = true;
    EXPECT_FALSE(engine.show_retained_draft_build());
    engine.match_tracker.in_game = false;

    // The stored build of an incomplete final pool is shown marked so.
    ASSERT_FALSE(record->final_pool_complete);
    // Both are set against the expected outcome, so the values checked below can come only from
    // the call.
    engine.draft_summary_payload.reset();
    engine.user_hidden = true;
    const std::optional<nlohmann::json> shown = engine.show_retained_draft_build();
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["capture_complete"], false);
    EXPECT_EQ((*shown)["set"], "LCI");
    EXPECT_EQ(engine.draft_summary_payload, shown);
    EXPECT_FALSE(engine.user_hidden);
    EXPECT_TRUE(engine.force_show);
    EXPECT_EQ(engine.activity, "draft-summary");

    // A completed record without a build is recomputed (and gets its build).
    engine.journal.drafts().front().build.reset();
    const std::optional<nlohmann::json> recomputed = engine.show_retained_draft_build();
    ASSERT_TRUE(recomputed);
    EXPECT_EQ((*recomputed)["pool_size"], 5);
    EXPECT_EQ(engine.pinned_drafts.last_lookup_set, "LCI");
    EXPECT_TRUE(record_of(engine, "D")->build);
}

// The first stage has an empty journal and must replace an old payload with a notice. The second
// calls draft_summary_for_capture directly, so no record is needed.
TEST_F(CaptureTest, TrayWithoutACompletedDraftAndAColourlessPool) {
    Engine engine = make_engine();
    engine.draft_summary_payload = nlohmann::json::object();
    EXPECT_FALSE(engine.show_retained_draft_build());
    EXPECT_EQ(engine.draft_build_error, k_no_retained_build);
    EXPECT_EQ(engine.activity, "draft-summary");
    EXPECT_FALSE(engine.draft_summary_payload);

    // Cards of a set no catalog knows, unknown to the card store: a colourless 17-land build.
    engine.draft_event_name = "PremierDraft_QQQ_20990101";
    // Three cards without known metadata yield no build option, so the summary takes its colours
    // and lands from fallback_build_option.
    engine.pool_ids = {11, 12, 13};
    const std::optional<DraftDeckSummary> summary = engine.draft_summary_for_capture(true);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->colors, "");
    EXPECT_EQ(summary->land_count, 17u);
    EXPECT_EQ(summary->basic_lands, (std::vector<BasicLandPlan>{{"Wastes", 17}}));
    EXPECT_TRUE(summary->capture_complete);

    const DraftBuildOption fallback = fallback_build_option(40);
    EXPECT_EQ(fallback.archetype, "Midrange");
    EXPECT_EQ(fallback.health, "Needs tuning");
    EXPECT_EQ(fallback.confidence, 40);
    // Nothing fills the curve or the power total, so they stay at zero and empty.
    EXPECT_EQ(fallback.curve, (std::array<std::uint32_t, 6>{}));
    EXPECT_FALSE(fallback.power_total);

    // An empty pool gives no summary at all, not even the fallback.
    engine.pool_ids.clear();
    EXPECT_FALSE(engine.draft_summary_for_capture(true));
}

// The second card keeps a quantity of 1 throughout. So 2 gives the three ids 5, 5, 9, then 4095
// gives exactly 4096 ids and passes, and 4096 gives 4097 and fails.
TEST(RecordedPoolIds, RepeatsEachCardByItsQuantityUpToTheReviewLimit) {
    std::vector<draft_replay::ReplayCard> pool{draft_replay::ReplayCard::unknown(5),
                                               draft_replay::ReplayCard::unknown(9)};
    pool[0].qty = 2;
    EXPECT_EQ(*recorded_pool_ids(pool), (std::vector<std::uint32_t>{5, 5, 9}));
    pool[0].qty = 4095;
    EXPECT_EQ(recorded_pool_ids(pool)->size(), 4096u);
    pool[0].qty = 4096;
    EXPECT_EQ(recorded_pool_ids(pool).error(), "recorded draft pool exceeds the review limit");
}

// The same line is offered four times: refused in a draft, refused in a game, taken once both are
// over, and then reported as no change.
TEST_F(CaptureTest, SavedBuildIsKeptOutsideDraftsAndMatches) {
    Engine engine = make_engine();
    engine.draft_event_name = k_lci;
    // The course carries the same event name as draft_event_name, which observe_saved_build passes
    // along when it looks for the deck.
    const std::string line = std::string(R"({"Courses":[{"InternalEventName":")") + k_lci +
                             R"(","CurrentModule":"CreateMatch","CourseDeck":{"MainDeck":[{"cardId":100,"quantity":2}]}}]})";
    engine.activity = "draft";
    EXPECT_FALSE(engine.observe_saved_build(line));
    engine.activity = "";
    engine.match_tracker.in_game = true;
    EXPECT_FALSE(engine.observe_saved_build(line));
    engine.match_tracker.in_game = false;
    EXPECT_TRUE(engine.observe_saved_build(line));
    EXPECT_EQ(engine.saved_deck, (std::map<std::uint32_t, std::uint32_t>{{100, 2}}));
    EXPECT_FALSE(engine.observe_saved_build(line));  // the same deck again
}

// Parks packs by hand and calls resume_pending_pack with and without a snapshot. The second value
// of its result tells whether the journal changed.
TEST_F(LciCaptureTest, ParkedPacksResumeUnderTheCurrentEvent) {
    Engine engine = make_engine();
    const std::vector<std::uint32_t> ids = lci_ids(14);
    auto& pinned = engine.pinned_drafts;
    engine.activity = "draft";
    engine.draft_event_name = k_lci;

    // Another event's parked pack stays parked.
    pinned.parked_pack = pack(ids, 0, 0, "QuickDraft_LCI_20240101");
    EXPECT_FALSE(engine.resume_pending_pack(m_lci));
    EXPECT_TRUE(pinned.parked_pack);

    // A pack without name, parked while replaying: re-run, not recorded.
    pinned.parked_pack = pack(ids, 0, 0, "");
    pinned.parked_while_live = false;
    auto resumed = engine.resume_pending_pack(m_lci);
    ASSERT_TRUE(resumed);
    EXPECT_FALSE(resumed->second);
    EXPECT_EQ(resumed->first.pick_label, "Pack 1 Pick 1");
    EXPECT_FALSE(pinned.parked_pack);
    ASSERT_TRUE(engine.last_draft_view);
    EXPECT_EQ(pinned.last_lookup_set, "LCI");
    EXPECT_EQ(pinned.last_lookup_event, k_lci);
    // The pack was parked while replaying, so the view is shown but no draft is recorded.
    EXPECT_TRUE(engine.journal.drafts().empty());

    // Parked while live: re-run and recorded with its view.
    pinned.parked_pack = pack(ids, 0, 1, "");
    pinned.parked_while_live = true;
    resumed = engine.resume_pending_pack(m_lci);
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(resumed->second);
    ASSERT_EQ(engine.journal.drafts().size(), 1u);
    // The first decision in the journal is this pack's, since the resume before it recorded
    // nothing.
    EXPECT_TRUE(engine.journal.drafts()[0].decisions[0].advice);

    // No snapshot: nothing; outside a draft the parked pack goes.
    pinned.parked_pack = pack(ids, 0, 2, "");
    pinned.parked_with_proof = true;
    // Proof alone is not enough: the parked pack must also name its event. The next line gives it
    // the name, and the answer turns true.
    EXPECT_TRUE(engine.confirmed_draft_for_recovery() == false);  // its name is still empty
    pinned.parked_pack = pack(ids, 0, 2);
    EXPECT_TRUE(engine.confirmed_draft_for_recovery());
    EXPECT_FALSE(engine.resume_pending_pack(std::nullopt));
    EXPECT_TRUE(pinned.parked_pack);
    for (const char* activity : {"deck", "syncing"}) {
        // Parked anew in each round because the round before drops it. The snapshot is on offer,
        // so the activity alone causes the drop.
        pinned.parked_pack = pack(ids, 0, 2);
        pinned.parked_with_proof = true;
        engine.activity = activity;
        EXPECT_FALSE(engine.resume_pending_pack(m_lci));
        EXPECT_FALSE(pinned.parked_pack) << activity;
        EXPECT_FALSE(pinned.parked_with_proof);
    }
}

// Sets up a completed draft whose build is still due, then lets a snapshot arrive. The second
// stage shows that the same wait is given up when the activity has moved on.
TEST_F(LciCaptureTest, PendingBuildCompletesOnceACatalogArrives) {
    Engine engine = make_engine();
    draft_picks(engine, lci_ids(3));
    // Marks the draft through the journal itself, so no build is made along the way.
    ASSERT_TRUE(engine.journal.mark_completed("D", ""));
    engine.activity = "draft-summary";
    engine.draft_event_name = k_lci;
    engine.pending_build_draft_id = "D";
    // Pinned by hand: draft_picks goes past journal_draft_event, which would otherwise pin the id.
    engine.pinned_drafts.recorded_draft_id = "D";
    EXPECT_TRUE(engine.confirmed_draft_for_recovery());
    EXPECT_TRUE(engine.snapshot_for_draft_recovery());
    // There is no parked pack, so no draft view comes back. The build is completed as a side
    // effect, which the next three lines check.
    EXPECT_FALSE(engine.resume_pending_pack(m_lci));
    EXPECT_FALSE(engine.pending_build_draft_id);
    EXPECT_TRUE(engine.draft_summary);
    EXPECT_TRUE(record_of(engine, "D")->build);

    // Dropped once the summary is no longer on screen.
    engine.pending_build_draft_id = "D";
    engine.activity = "draft";
    EXPECT_FALSE(engine.resume_pending_pack(m_lci));
    EXPECT_FALSE(engine.pending_build_draft_id);
}

// The first half fills the session's fields, resets them and checks which survive. The second half
// moves the engine in and out of a tracking error and checks the activity it returns to.
TEST_F(CaptureTest, ResetsAndTrackingRecovery) {
    Engine engine = make_engine();
    auto& pinned = engine.pinned_drafts;
    // Each field gets a value that differs from its empty state, or a field the reset forgot would
    // pass unnoticed. A new session field should be added both here and to the checks below.
    engine.saved_deck = std::map<std::uint32_t, std::uint32_t>{{1, 1}};
    engine.last_deck_view = DeckView{};
    engine.last_draft_view = DraftView{};
    engine.draft_summary = DraftDeckSummary{};
    engine.draft_summary_payload = nlohmann::json::object();
    engine.pending_build_draft_id = "D";
    engine.draft_build_error = "x";
    pinned.live_snapshot = tavo_draft::catalog::Snapshot{};
    pinned.last_lookup_set = "LCI";
    pinned.last_lookup_event = k_lci;
    pinned.known_identity = std::pair<std::string, std::string>("D", k_lci);
    pinned.recorded_draft_id = "D";
    pinned.pending_join = std::pair<std::string, std::string>("D", k_lci);
    pinned.parked_pack = pack({1}, 0, 0);
    pinned.parked_while_live = pinned.parked_with_proof = true;
    pinned.sim_snapshot = tavo_draft::catalog::Snapshot{};
    engine.tracking_error = "lost";
    engine.pool_ids = {1};
    engine.seen_packs = {SeenDraftPack{}};
    engine.draft_event_name = k_lci;
    engine.activity = "draft";
    engine.force_show = engine.awaiting_full_state = engine.user_hidden = true;
    engine.journal_error = "kept";
    engine.companion_view = "gameplay";
    engine.set_replaying(false);

    engine.reset_log_session();
    // The fields are joined with "or", so a failure says that something was left over but not
    // which field.
    EXPECT_FALSE(engine.saved_deck || engine.last_deck_view || engine.last_draft_view ||
                 engine.draft_summary || engine.draft_summary_payload ||
                 engine.pending_build_draft_id || engine.draft_build_error || engine.tracking_error);
    EXPECT_FALSE(pinned.live_snapshot || pinned.last_lookup_set || pinned.last_lookup_event ||
                 pinned.known_identity || pinned.recorded_draft_id || pinned.pending_join ||
                 pinned.parked_pack || pinned.parked_while_live || pinned.parked_with_proof);
    EXPECT_TRUE(engine.pool_ids.empty() && engine.seen_packs.empty() &&
                engine.draft_event_name.empty() && engine.activity.empty());
    EXPECT_FALSE(engine.force_show || engine.awaiting_full_state);
    // Kept: the journal error, the user's flags, the practice draft, the replaying flag.
    EXPECT_EQ(engine.journal_error, "kept");
    EXPECT_TRUE(engine.user_hidden);
    EXPECT_EQ(engine.companion_view, "gameplay");
    EXPECT_TRUE(pinned.sim_snapshot);
    EXPECT_FALSE(engine.replaying());

    // The second argument says whether a full game state must be awaited. With false the error and
    // the "syncing" activity are set and the flag stays down; with true the state chain is marked
    // broken as well.
    engine.mark_tracking_error("gap", false);
    EXPECT_EQ(engine.tracking_error, "gap");
    EXPECT_FALSE(engine.awaiting_full_state);
    EXPECT_EQ(engine.activity, "syncing");
    engine.mark_tracking_error("gap", true);
    EXPECT_TRUE(engine.awaiting_full_state);
    EXPECT_FALSE(engine.match_tracker.state_chain_intact);

    // Recovery picks the activity from what is left: nothing gives an empty one, a draft notice
    // gives "draft", and a running game gives "deck".
    engine.recover_tracking();  // no game, view or notice
    EXPECT_EQ(engine.activity, "");
    EXPECT_FALSE(engine.tracking_error || engine.awaiting_full_state);
    engine.mark_tracking_error("gap", false);
    engine.draft_build_error = "notice";
    engine.recover_tracking();
    EXPECT_EQ(engine.activity, "draft");
    engine.mark_tracking_error("gap", false);
    engine.match_tracker.in_game = true;
    engine.recover_tracking();
    EXPECT_EQ(engine.activity, "deck");
    engine.mark_tracking_error("gap", true);
    // Moves the activity off "syncing" by hand, so recovery finds one it must not replace.
    engine.activity = "deck";
    engine.recover_tracking();  // only the error and the flag
    EXPECT_EQ(engine.activity, "deck");
    EXPECT_FALSE(engine.tracking_error || engine.awaiting_full_state);
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_capture_engine_tests
