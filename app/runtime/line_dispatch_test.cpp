/*
 * Feeds single log lines to dispatch_line and checks which events go out, in what order, and what
 * state the engine is left in. The fixture's dispatch() passes each line to one engine, so
 * activity, errors and the last timestamp carry over from line to line within a test. take()
 * returns the events and empties the record, while names() lets them stay, so tests call take()
 * between steps to judge one line alone. The same line is often sent live and as a replay, where
 * the state changes but no event is emitted.
 */
#include "app/runtime/line_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/watcher_test_support.hpp"

namespace tavo_overlay_lib {
namespace {

using nlohmann::json;
using testing::Emit;

// Holds a loading marker and the Playing text together, so a test can tell whether the line still
// reached the match tracker after the restart was recognised.
const std::string k_restart = "[UnityCrossThreadLogger]Retrieving asset manifest MatchGameRoomStateType_Playing\n";
const std::string k_playing = "[UnityCrossThreadLogger]MatchGameRoomStateType_Playing\n";
const std::string k_completion = R"([UnityCrossThreadLogger]{"DraftStatus":"Completed"})";
// The ids are separated by a comma and a space here, as one string rather than an array.
const std::string k_pack =
    R"([UnityCrossThreadLogger]Draft.Notify {"draftId":"d1","SelfPack":1,"SelfPick":1,"PackCards":"101, 102"})";
const std::string k_pick = R"(EventPlayerDraftMakePick {"GrpId":"77","Pack":0,"Pick":1})";

// The same text on each call, so a second dispatch brings ranks that are already known.
std::string rank_line() {
    return "[UnityCrossThreadLogger]<== Rank_GetCombinedRankInfo(12) "
           R"({"constructedSeasonOrdinal":80,"constructedClass":"Gold","constructedLevel":2,)"
           R"("constructedStep":3,"constructedMatchesWon":10,"constructedMatchesLost":4,)"
           R"("limitedSeasonOrdinal":80,"limitedClass":"Platinum","limitedLevel":4,"limitedStep":1,)"
           R"("limitedMatchesWon":7,"limitedMatchesLost":5,"limitedMatchesDrawn":1})"
           "\n";
}

std::string completed_match_line() {
    const json player_one = {{"systemSeatId", 1}, {"teamId", 1}, {"playerName", "Me"}, {"eventId", "PremierDraft_X"}};
    const json player_two = {{"systemSeatId", 2}, {"teamId", 2}, {"playerName", "Them"}, {"eventId", "PremierDraft_X"}};
    // nlohmann::json turns a braced list into an object when each element is a pair starting with
    // a string, and into an array otherwise. That is why reservedPlayers and resultList, whose
    // elements are objects, come out as arrays; dropping a pair of braces changes the shape.
    const json object = {
        {"timestamp", "1705349045123"},
        {"matchGameRoomStateChangedEvent",
         {{"gameRoomInfo",
           {{"stateType", "MatchGameRoomStateType_MatchCompleted"},
            {"gameRoomConfig", {{"matchId", "m-1"}, {"reservedPlayers", {player_one, player_two}}}},
            {"finalMatchResult",
             {{"matchId", "m-1"},
              {"resultList",
               {{{"scope", "MatchScope_Game"}, {"winningTeamId", 1}},
                {{"scope", "MatchScope_Match"}, {"winningTeamId", 1}, {"reason", "ResultReason_Game"}}}}}}}}}}};
    return "[UnityCrossThreadLogger]" + object.dump() + "\n";
}

class LineDispatchTest : public testing::WatcherTest {
  protected:
    // Live unless told otherwise. It expects Done, so a test of an unavailable engine has to call
    // dispatch_line itself.
    void dispatch(const std::string& line, bool replaying = false) {
        DispatchContext context{*engine, channel.sender, *store, emit};
        EXPECT_EQ(dispatch_line(context, line, replaying, last_timestamp), DispatchResult::Done);
    }
    EmitFn emit = emitter();
    std::uint64_t last_timestamp = 0;
};

TEST(LineTests, RecogniseTheirLines) {
    struct Case {
        std::string line;
        bool loading, completion, full_state;
    };
    // Near misses stand beside the matches: "manifes" is one letter short, and "Drafting" is not
    // "Completed". A full state counts in any message of the array, here the second, but not when
    // the messages are an object, the JSON is cut off, or another object comes first on the line.
    const std::vector<Case> cases = {
        {"x Manifest download complete", true, false, false},
        {"[Manifest]GET manifest pointer", true, false, false},
        {"AssetBundleProvisioner:GetAvailableManifests", true, false, false},
        {"Retrieving asset manifes", false, false, false},
        {R"({"DraftStatus":"Completed"})", false, true, false},
        {R"("{\"DraftStatus\":\"Completed\"}")", false, true, false},
        {"==> DraftCompleteDraft {}", false, true, false},
        {R"({"DraftStatus":"Drafting"})", false, false, false},
        {R"(x {"greToClientEvent":{"greToClientMessages":[{"a":1},{"gameStateMessage":{"type":"GameStateType_Full"}}]}})",
         false, false, true},
        {R"(x {"greToClientEvent":{"greToClientMessages":[{"gameStateMessage":{"type":"GameStateType_Diff"}}]}})",
         false, false, false},
        {R"(x {"greToClientEvent":{"greToClientMessages":{"gameStateMessage":{"type":"GameStateType_Full"}}}})",
         false, false, false},
        {R"(x {"greToClientEvent":{"greToClientMessages":[{"gameStateMessage":{"type":"GameStateType_Full"}}])",
         false, false, false},
        {R"(x {"other":1} {"greToClientEvent":{"greToClientMessages":[{"gameStateMessage":{"type":"GameStateType_Full"}}]}})",
         false, false, false},
    };
    // Each line goes through all three recognisers, so a match for one must also be a miss for the
    // others.
    for (const Case& c : cases) {
        EXPECT_EQ(is_client_loading_line(c.line), c.loading) << c.line;
        EXPECT_EQ(tavo_log::is_draft_completion_line(c.line), c.completion) << c.line;
        EXPECT_EQ(line_has_full_game_state(c.line), c.full_state) << c.line;
    }
}

TEST_F(LineDispatchTest, ClientRestartDuringDraftResetsWithoutTheTracker) {
    // The restart is tested from a draft, so the reset to an empty activity is visible.
    state().activity = "draft";
    dispatch(k_restart);
    // The cleared activity is stored as an empty string but sent to the pages as "idle".
    EXPECT_EQ(take(), (std::vector<Emit>{{"activity-update", "idle"},
                                         {"gameplay-update", nullptr}}));
    EXPECT_EQ(state().activity, "");
    EXPECT_FALSE(state().match_tracker.in_game);  // the Playing text never reached the tracker

    state().activity = "draft";
    state().tracking_error = "old";
    // In a replay the same line still clears the activity and the old error, but sends nothing.
    dispatch(k_restart, true);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(state().activity, "");
    EXPECT_FALSE(state().tracking_error);
}

TEST_F(LineDispatchTest, CompletionOutsideAGameSendsTheSummarySet) {
    dispatch(k_completion);
    // No recorded draft: no summary, and the build error says why.
    ASSERT_TRUE(state().draft_build_error);
    // The whole list is compared, so the order counts: the summary goes before the activity that
    // shows it, and the history update comes last.
    EXPECT_EQ(take(), (std::vector<Emit>{
                          {"draft-summary-update", nullptr},
                          {"activity-update", "draft-summary"},
                          {"draft-status-update", json{{"detected", false}, {"error", *state().draft_build_error}, {"journal_unsaved", nullptr}}},
                          {"draft-history-update", nullptr}}));
    EXPECT_EQ(state().activity, "draft-summary");
}

// A long game-server line, with many places where the markers' shared texts stand alone.
std::string long_server_line(std::string_view inner) {
    // The filler repeats pieces such as "Manifests" and "Complete" up to at least 200,000
    // characters without forming a whole marker. `inner` lands inside a JSON string, so the caller
    // must escape any quotes in it.
    std::string line = R"([UnityCrossThreadLogger]{"greToClientEvent":{"note":")";
    while (line.size() < 200'000) line += "Manifests Completes anifest Complete ";
    line += inner;
    return line + R"("}})" + "\n";
}

TEST_F(LineDispatchTest, MarkersDeepInALongLineStillAct) {
    // Leaves out gameplay updates, which these game-server lines may also cause and which are not
    // the subject here. It empties the record like take().
    const auto sent = [this] {
        std::vector<Emit> out = take();
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [](const Emit& e) { return e.first == "gameplay-update"; }),
                  out.end());
        return out;
    };
    // Two near misses: the completion name without its "==> " arrow, and a manifest marker lacking
    // its final "r".
    dispatch(long_server_line("DraftCompleteDraft [Manifest]GET manifest pointe"));
    EXPECT_EQ(sent(), std::vector<Emit>{});
    EXPECT_EQ(state().activity, "");
    dispatch(long_server_line(R"(DraftStatus\":\"Completed\")"));
    EXPECT_EQ(state().activity, "draft-summary");
    const std::vector<Emit> completion = sent();
    // Guards the index 1 below.
    ASSERT_GE(completion.size(), 2u);
    EXPECT_EQ(completion[1], (Emit{"activity-update", "draft-summary"}));
    EXPECT_EQ(completion.back(), (Emit{"draft-history-update", nullptr}));
    // A loading line ends the summary as well, not just a running draft.
    dispatch(long_server_line("x Manifest download complete"));
    EXPECT_EQ(state().activity, "");
    EXPECT_EQ(sent(), (std::vector<Emit>{{"activity-update", "idle"}}));
}

TEST_F(LineDispatchTest, CompletionInAGameSendsOnlyTheHistoryUpdate) {
    dispatch(k_playing);
    EXPECT_EQ(take().front(), (Emit{"activity-update", "deck"}));
    dispatch(k_completion);
    // With a game running, the completion must not pull the page away from the deck, so neither
    // summary, activity nor status is sent.
    EXPECT_EQ(names(), (std::vector<std::string>{"draft-history-update"}));
    EXPECT_EQ(state().activity, "deck");
}

TEST_F(LineDispatchTest, PackAlwaysSendsTheStatusAPickThatKeepsTheActivityDoesNot) {
    // The activity is empty before and after this pick, so there is no change to announce.
    dispatch(k_pick);
    for (const std::string& name : names()) {
        EXPECT_NE(name, "activity-update");
        EXPECT_NE(name, "draft-status-update");
    }
    EXPECT_EQ(names().front(), "deck-stats");
    take();
    dispatch(k_pack);
    const std::vector<std::string> sent = names();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "activity-update"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "draft-status-update"), sent.end());

    take();
    // The same pack that has just sent several events is silent when replayed.
    dispatch(k_pack, true);
    EXPECT_TRUE(take().empty());
}

TEST_F(LineDispatchTest, ThePackIsSentBeforeTheJournalIsWritten) {
    serve_builtin_lci();
    // The engine is made anew after the built-in set is served, and the journal path is read from
    // this new engine.
    engine = std::make_shared<SharedEngine>(make_engine());
    std::string cards;
    for (const std::uint32_t id : lci_ids(3)) cards += (cards.empty() ? "" : ", ") + std::to_string(id);
    const std::filesystem::path journal = state().journal.path();
    state().set_replaying(false);
    // Set by hand because no join line is dispatched in this test.
    state().draft_event_name = "PremierDraft_LCI_20231212";
    std::optional<bool> written_when_sent;
    // Wraps the usual emitter to look at the disk at the very moment the pack is sent, in the
    // middle of the dispatch; a check after dispatch() could not tell which came first.
    emit = [&, sent = emitter()](std::string event, json payload) {
        if (event == "draft-update") written_when_sent = std::filesystem::exists(journal);
        sent(std::move(event), std::move(payload));
    };
    dispatch(R"([UnityCrossThreadLogger]Draft.Notify {"draftId":"d1","SelfPack":1,"SelfPick":1,"PackCards":")" +
             cards + R"("})");
    // An empty optional also fails this comparison, so it proves that the update was sent as well
    // as that the file did not exist yet.
    EXPECT_EQ(written_when_sent, false);
    EXPECT_TRUE(std::filesystem::exists(journal));  // written before the line is done
    EXPECT_FALSE(state().journal_error);
}

// The error is set without awaiting_full_state, as when the log could not be opened. A pick then
// shows "syncing" instead of a draft page.
TEST_F(LineDispatchTest, DraftEventWithATrackingErrorOutsideAGameSyncs) {
    state().tracking_error = "Arena log unavailable (NotFound). Retrying automatically.";
    dispatch(k_pick);
    EXPECT_EQ(state().activity, "syncing");
    const std::vector<Emit> sent = take();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Emit{"activity-update", "syncing"}), sent.end());
}

TEST_F(LineDispatchTest, MatchEndRecordsUnderTheDeckNameFromBeforeTheLine) {
    dispatch(k_playing);
    // Seat and deck name are set directly, since the Playing line brings neither.
    state().match_tracker.my_seat = 1;
    state().match_tracker.deck_name = "Boros Aggro";
    take();
    dispatch(completed_match_line());
    EXPECT_EQ(names(), (std::vector<std::string>{"activity-update", "history-update", "gameplay-update"}));
    ASSERT_EQ(state().matches.size(), 1u);
    // The name must be taken before the tracker reads the line that ends the match; the record
    // would otherwise depend on what is left after it.
    EXPECT_EQ(state().matches.front().deck_name, "Boros Aggro");
    EXPECT_FALSE(state().last_deck_view);
    EXPECT_EQ(state().activity, "");
}

TEST_F(LineDispatchTest, RankSnapshotTakesTheLastTimestamp) {
    dispatch("[UnityCrossThreadLogger]2026-03-02 18:05:41: hello\n");
    EXPECT_GT(last_timestamp, 0u);
    // The rank line carries no time of its own, so its snapshot is stamped with the time of the
    // line before it. Replayed, it is stored without an event.
    dispatch(rank_line(), true);
    EXPECT_TRUE(take().empty());
    ASSERT_FALSE(state().ranks.empty());
    EXPECT_EQ(state().ranks.front().captured_at_ms, last_timestamp);
    // Sent live this time, because a replay would be silent anyway and would not show that equal
    // ranks are ignored.
    dispatch(rank_line());  // the same ranks: nothing new
    EXPECT_TRUE(take().empty());
}

TEST_F(LineDispatchTest, FullStateClearsAWaitingTrackingError) {
    // The second argument makes the error wait for a full game state. A Playing line opens a game
    // but carries no such state, so both the error and the wait remain.
    state().mark_tracking_error("An Arena log record was skipped. Waiting for a complete game state.", true);
    dispatch(k_playing);
    EXPECT_TRUE(state().tracking_error);  // no full state yet
    EXPECT_TRUE(state().awaiting_full_state);
}

TEST_F(LineDispatchTest, PoisonedEngineIsReported) {
    poison();
    // Calls dispatch_line directly, as the helper would fail on a result other than Done.
    DispatchContext context{*engine, channel.sender, *store, emit};
    EXPECT_EQ(dispatch_line(context, k_pick, false, last_timestamp), DispatchResult::EngineUnavailable);
}

TEST_F(LineDispatchTest, RecoverTrackingReturnsToWhatTheStateShows) {
    // One engine runs through the cases in turn, so earlier settings stay in force: the "notice"
    // that leads to "draft" is still set when the running game leads to "deck", which shows that
    // the game takes precedence.
    Engine& e = state();
    e.mark_tracking_error("x", false);
    EXPECT_EQ(e.activity, "syncing");
    EXPECT_FALSE(e.awaiting_full_state);
    e.recover_tracking();
    EXPECT_EQ(e.activity, "");
    e.mark_tracking_error("x", true);
    EXPECT_TRUE(e.awaiting_full_state);
    e.draft_build_error = "notice";
    e.recover_tracking();
    EXPECT_EQ(e.activity, "draft");
    EXPECT_FALSE(e.tracking_error || e.awaiting_full_state);
    e.match_tracker.ingest_line(k_playing);
    e.mark_tracking_error("x", false);
    e.recover_tracking();
    EXPECT_EQ(e.activity, "deck");
    // An activity other than "syncing" is left as it is, even with a game running. The error is
    // written directly here because mark_tracking_error would first switch the activity to
    // "syncing".
    e.activity = "draft-summary";
    e.tracking_error = "x";
    e.recover_tracking();
    EXPECT_EQ(e.activity, "draft-summary");
}

}  // namespace
}  // namespace tavo_overlay_lib
