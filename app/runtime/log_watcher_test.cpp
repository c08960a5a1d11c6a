/*
 * Checks the log watcher against real files in a temporary directory, without starting a thread or
 * waiting out a pause. The first tests are pure: they write a log and compare the offset where the
 * catch-up would start, or check the error texts and the reranking of a draft view. The watcher
 * tests then drive one object by hand, open_step before poll_step, or call run with a sleep
 * callback that records the pause and ends the loop by returning false. What a step did is read
 * from two places, the events collected by the emitter and the Engine state, which tests also fill
 * beforehand to stand for earlier activity. The last tests replace the thread start with a
 * function that keeps the thread's body, so the body can be run in place or left unrun.
 */
#include "app/runtime/log_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/log_watcher_start.hpp"
#include "app/runtime/support_dir.hpp"
#include "app/runtime/watcher_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::log_watcher_tests {
namespace {

using nlohmann::json;
using testing::Emit;
using namespace std::chrono_literals;

constexpr std::uint64_t k_kib = 1024;
// The bare room state name counts as a running match wherever it stands in a line, so tests can
// put any text before it, or none.
const std::string k_playing = "MatchGameRoomStateType_Playing";

// Truncates, so each call leaves exactly these bytes; a test that must keep what an open watcher
// has already read uses append_file instead.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
// Grows the same file in place, so an open tailer sees new bytes after its position and not a
// replaced log.
void append_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}
// A filler of whole lines, `bytes` long.
std::string filler(std::uint64_t bytes) {
    // A newline goes on every hundredth byte and also on the last one, so text put after the
    // filler starts a line of its own. For 1024 bytes that gives ten lines of 100 and a last one
    // of 24. Zero bytes give an empty string.
    std::string out(bytes, 'x');
    for (std::size_t i = 99; i < out.size(); i += 100) out[i] = '\n';
    if (!out.empty()) out.back() = '\n';
    return out;
}

class ReplayStartTest : public ::testing::Test {
  protected:
    ReplayStart start_of(const std::string& bytes) {
        write_file(path, bytes);
        return recent_match_replay_start(path, bytes.size());
    }
    tavo_base::testing::TempDir temp;
    // Built from temp, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    std::filesystem::path path = temp.path() / "Player.log";
};

TEST_F(ReplayStartTest, WithoutARunningMatch) {
    // 500 KiB is less than the 1 MiB fallback, so the whole log is read and no first line is
    // dropped. The 3 MiB log below starts at 3 - 1 = 2 MiB, probably inside a line, which is why
    // skip_partial is set there.
    EXPECT_EQ(start_of(filler(500 * k_kib)), (ReplayStart{0, false}));
    EXPECT_EQ(start_of(filler(3 * 1024 * k_kib)), (ReplayStart{2 * 1024 * k_kib, true}));
    // An unreadable file falls back on the reported length.
    EXPECT_EQ(recent_match_replay_start(temp.path() / "missing", 5 * 1024 * k_kib),
              (ReplayStart{4 * 1024 * k_kib, true}));
}

TEST_F(ReplayStartTest, DeckLineCloseEnoughStartsTheCatchUp) {
    const std::string head = filler(10 * k_kib);
    const std::string deck = "==> Event_SetDeck {\"deckCards\":[1,2]}\n";
    const std::string playing = "state " + k_playing + "\n";
    const std::string tail = filler(k_kib);
    // The deck line starts about 100 KiB before the playing line, inside the 256 KiB limit, so it
    // wins. With the 300 KiB gap below it is too far away, and the start falls on the playing line
    // itself.
    EXPECT_EQ(start_of(head + deck + filler(100 * k_kib) + playing + tail).offset, head.size());
    const std::string far = filler(300 * k_kib);
    EXPECT_EQ(start_of(head + deck + far + playing + tail).offset,
              head.size() + deck.size() + far.size());
    // The key without its quotes does not count.
    EXPECT_EQ(start_of(head + "deckCards\n" + playing).offset, head.size() + 10);
    // The start is the first byte of a found line, so there is no partial line to discard;
    // dropping one would lose the deck line itself.
    EXPECT_FALSE(start_of(head + deck + playing).skip_partial);
}

TEST_F(ReplayStartTest, PlayingInTheFirstLineOfTheWindow) {
    EXPECT_EQ(start_of(k_playing + "\n" + filler(k_kib)), (ReplayStart{0, false}));
    // A log longer than the window: its first line starts mid-line at the window start.
    const std::string big = std::string(100, 'y') + k_playing + filler(k_replay_window_bytes - 30);
    // The marker is 30 bytes long, so the log is 100 + 30 + window - 30 bytes, 100 more than the
    // window. The window therefore opens exactly on the marker, with no newline between it and the
    // 'y' bytes before. The search for the line's start must stop at the window's edge, and
    // skip_partial stays false because discarding that line would discard the marker.
    EXPECT_EQ(start_of(big), (ReplayStart{big.size() - k_replay_window_bytes, false}));
}

// The window is read in pieces: every piece size finds the same start, wherever the marker,
// the deck key and the newlines before them fall against the pieces' edges.
TEST_F(ReplayStartTest, EveryPieceSizeFindsTheSameStart) {
    const std::string head = filler(10 * k_kib);
    const std::string deck = "==> Event_SetDeck {\"deckCards\":[1,2]}\n";
    const std::string playing = "state " + k_playing + "\n";
    const std::string tail = filler(k_kib);
    // The lead is measured from the start of the deck line to the start of the playing line, so
    // the deck line's own 38 bytes count: 38 + 262106 = 262144 is exactly the limit and still
    // accepted. The next filler makes it 262145, which is refused.
    const std::string within = filler(k_deck_lead_limit_bytes - deck.size());
    const std::string beyond = filler(k_deck_lead_limit_bytes - deck.size() + 1);
    // Only the logger's prefix with a date and time: this is the kind of line that moves the start
    // one line further back when it stands directly before a join or a first draft line.
    const std::string stamp = "[UnityCrossThreadLogger]12/14/2023 7:02:00 PM\n";
    const std::string join =
        "[UnityCrossThreadLogger]==> Event_Join {\"id\":\"5cc5186b\",\"request\":"
        "\"{\\\"EventName\\\":\\\"PremierDraft_LCI_20231212\\\"}\"}\n";
    const std::string notify =
        "[UnityCrossThreadLogger]Draft.Notify {\"draftId\":\"cb9d\",\"SelfPick\":1,"
        "\"SelfPack\":1,\"PackCards\":\"87280,87439\"}\n";
    const std::string pick =
        "[UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {\"id\":\"7e23\",\"request\":"
        "\"{\\\"DraftId\\\":\\\"cb9d\\\",\\\"GrpIds\\\":[87439],\\\"Pack\\\":1,"
        "\\\"Pick\\\":1}\"}\n";
    // A pick report with its key inside twice-escaped JSON. It has to be recognized as a draft
    // line in that form, since one case below has it as the oldest trace of the draft.
    const std::string report =
        "[UnityCrossThreadLogger]==> LogBusinessEvents {\"id\":\"9e37\",\"request\":"
        "\"{\\\"Payload\\\":\\\"{\\\\\\\"PickGrpId\\\\\\\":87439}\\\"}\"}\n";
    struct Case {
        const char* name;
        std::string log;
        ReplayStart start;
    };
    // The expected offsets are sums of the parts before the chosen line. The 37 in the text line
    // case is the length of the "Client ready" line with its newline: the start is the join after
    // it, because that line carries no time. In the case without a join the start is the stamp, so
    // the time line rule holds for a first draft line too.
    const std::vector<Case> cases = {
        {"deck line near", head + deck + filler(3 * k_kib) + playing + tail, {head.size(), false}},
        {"deck line at the lead limit", head + deck + within + playing + tail,
         {head.size(), false}},
        {"deck line one byte past it", head + deck + beyond + playing + tail,
         {head.size() + deck.size() + beyond.size(), false}},
        {"deck line first, at the limit", deck + within + playing, {0, false}},
        {"deck line first, one byte past", deck + beyond + playing,
         {deck.size() + beyond.size(), false}},
        {"last of two running matches", head + playing + deck + playing + tail,
         {head.size() + playing.size(), false}},
        {"deck key after the playing line", head + playing + deck, {head.size(), false}},
        {"no running match", head + deck + tail, {0, false}},
        {"playing line first", playing + tail, {0, false}},
        {"playing without a newline", head + "state " + k_playing, {head.size(), false}},
        // The course's draft before the match: from its join, with the time stamp line before.
        {"join and draft before the deck line",
         head + stamp + join + notify + pick + deck + filler(3 * k_kib) + playing + tail,
         {head.size(), false}},
        {"join without a time stamp line", head + join + notify + pick + deck + playing,
         {head.size(), false}},
        {"a text line before the join is no time stamp",
         head + "[UnityCrossThreadLogger]Client ready\n" + join + notify + deck + playing,
         {head.size() + 37, false}},
        {"the last of two joins", head + join + notify + filler(2 * k_kib) + join + deck + playing,
         {head.size() + join.size() + notify.size() + 2 * k_kib, false}},
        {"no join: the window's first draft line",
         head + stamp + notify + pick + filler(k_kib) + notify + deck + playing,
         {head.size(), false}},
        {"older pick reports without a join", head + report + notify + deck + playing,
         {head.size(), false}},
        {"a join after the running match does not count", head + deck + playing + join + tail,
         {head.size(), false}},
        {"a draft without a deck line", head + join + notify + filler(k_kib) + playing,
         {head.size(), false}},
    };
    std::vector<std::size_t> pieces = {4096, k_replay_piece_bytes};
    // Sizes 64 to 100 in steps of one shift the pieces' edges a little further each time, so
    // markers and newlines get cut at many different places. 64 is the smallest size allowed; the
    // 30-byte marker can then lie across two pieces but not three.
    for (std::size_t piece = 64; piece <= 100; ++piece) pieces.push_back(piece);
    for (const Case& c : cases) {
        // Written once for each case, since only the piece size changes between the reads.
        write_file(path, c.log);
        for (const std::size_t piece : pieces) {
            EXPECT_EQ(recent_match_replay_start(path, c.log.size(), piece), c.start)
                << c.name << ", pieces of " << piece << " bytes";
        }
    }
}

TEST(LogUnavailable, ErrorKinds) {
    const std::vector<std::pair<int, std::string_view>> kinds = {
        {ENOENT, "NotFound"},      {EACCES, "PermissionDenied"}, {EPERM, "PermissionDenied"},
        {EISDIR, "IsADirectory"},  {ENOTDIR, "NotADirectory"},   {EINTR, "Interrupted"},
        {EIO, "Uncategorized"},
    };
    // Each kind must come out the same from the number and from a message ending in the system's
    // description of it, because a failed tailer hands over only text. EIO stands for the errors
    // without a name of their own.
    for (const auto& [error, name] : kinds) {
        EXPECT_EQ(error_kind_name(error), name);
        EXPECT_EQ(error_kind_of_text(std::string("open /x: ") + std::strerror(error)), name);
    }
    // This ending is not an errno description, so the text falls to the general kind.
    EXPECT_EQ(error_kind_of_text("read /x: unexpected end of file"), "Uncategorized");
    EXPECT_EQ(log_unavailable_text("NotFound"),
              "Arena log unavailable (NotFound). Retrying automatically.");
}

TEST(RerankByScore, SortsByScoreAloneAndKeepsTheRest) {
    DraftView view;
    view.pick_label = "Pack 1 Pick 2";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cards are given out of order, and fit_delta is not filled in, so the differences checked
    // below have to come from the reranking.
    for (auto [name, score, base] : std::vector<std::tuple<std::string, double, double>>{
             {"Low", 1.0, 0.5}, {"High", 3.0, 3.0}, {"Mid", 2.0, 1.5}, {"Odd", nan, 1.0}}) {
        tavo_draft::Suggestion card;
        card.name = name;
        card.score = score;
        card.base_score = base;
        view.cards.push_back(card);
    }
    rerank_view_by_score(view, {}, {});
    // The numbers are in score order; the NaN card compares equal to everything and stays.
    EXPECT_EQ(view.cards.size(), 4u);
    std::vector<std::string> order;
    for (const auto& card : view.cards) {
        // The odd card is left out because its place is not promised, only that it is still among
        // the four.
        if (!std::isnan(card.score)) order.push_back(card.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"High", "Mid", "Low"}));
    for (const auto& card : view.cards) {
        // NaN is not equal even to itself, so comparing the odd card's difference would fail
        // whatever the code did.
        if (!std::isnan(card.score)) {
            EXPECT_EQ(card.fit_delta, card.score - card.base_score);
        }
    }
    EXPECT_EQ(view.pick_label, "Pack 1 Pick 2");
    // No verdict was set above, so a text here shows that it was computed again.
    EXPECT_FALSE(view.pick_verdict.empty());
}

class LogWatcherTest : public testing::WatcherTest {
  protected:
    LogWatcher make_watcher() {
        // The sender is moved out of the fixture, so a test that builds a second watcher must not
        // count on replays arriving through it. No locate function is given, so each open attempt
        // uses this same path.
        return LogWatcher(engine, store, std::move(channel.sender), emitter(), log);
    }
    // Only a path: no file exists until a test writes one, and the tests of a missing log depend
    // on that.
    std::filesystem::path log = m_dir / "Player.log";
};

TEST_F(LogWatcherTest, MissingLogRetriesEveryTwoSecondsWithoutActivity) {
    LogWatcher watcher = make_watcher();
    std::vector<std::chrono::milliseconds> sleeps;
    // The first call returns true and lets the loop try again, the second returns false and ends
    // it. That makes two open attempts, each with one gameplay update and no activity update.
    watcher.run([&](std::chrono::milliseconds pause) {
        sleeps.push_back(pause);
        return sleeps.size() < 2;
    });
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
    EXPECT_EQ(names(), (std::vector<std::string>{"gameplay-update", "gameplay-update"}));
    EXPECT_EQ(state().tracking_error, "Arena log unavailable (NotFound). Retrying automatically.");
    // Failed opens do not use up the catch-up: it is still pending, so the first successful poll
    // runs silently.
    EXPECT_TRUE(state().replaying());

    // The log appears: the first good poll clears the error.
    write_file(log, "hello\n");
    take();
    EXPECT_EQ(watcher.open_step(), WatchNext::PollNow);
    EXPECT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    EXPECT_FALSE(state().tracking_error);
    EXPECT_FALSE(state().replaying());
}

// A FIFO at the log's path would block the reading thread in open() for ever: it is refused at
// once with the retry's message, and a folder is named as one.
TEST_F(LogWatcherTest, ALogPathThatIsNotARegularFileIsRetriedWithoutBlocking) {
    const struct {
        // Must return void, because ASSERT_EQ leaves the enclosing function with a plain return.
        std::function<void(const std::filesystem::path&)> make;
        const char* error;
    } cases[] = {
        {[](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "Arena log unavailable (Uncategorized). Retrying automatically."},
        {[](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "Arena log unavailable (IsADirectory). Retrying automatically."},
    };
    for (const auto& c : cases) {
        // Clears what the previous case made at the same path; on the first pass there is nothing
        // to remove, which is no error.
        std::filesystem::remove_all(log);
        c.make(log);
        LogWatcher watcher = make_watcher();
        EXPECT_EQ(watcher.open_step(), WatchNext::SleepOpen);
        EXPECT_EQ(state().tracking_error, c.error);
    }
}

// Without TAVO_LOG_PATH each retry looks for the game's log again: the game installed under Wine
// while Tavo waits is followed from the next retry on.
TEST_F(LogWatcherTest, MissingLogIsSearchedForAgainOnEachRetry) {
    const std::filesystem::path home = m_dir / "home";
    // Both variables have to be set before log_path() is called below, so that the search stays
    // inside the test's directory instead of the home of whoever runs the tests.
    const tavo_base::testing::ScopedEnv env_home("HOME", home.c_str());
    const tavo_base::testing::ScopedEnv unset("TAVO_LOG_PATH", nullptr);
    std::ostringstream said;
    // The stream for the follower's messages is declared before the watcher and so outlives it.
    LogWatcher watcher(engine, store, std::move(channel.sender), emitter(), log_path(),
                       game_log_follower(log_path(), said));
    int sleeps = 0;
    watcher.run([&](std::chrono::milliseconds) { return ++sleeps < 2; });
    EXPECT_FALSE(watcher.is_open());
    EXPECT_EQ(state().tracking_error, "Arena log unavailable (NotFound). Retrying automatically.");

    const std::filesystem::path wine =
        home / ".wine/drive_c/users/alice/AppData/LocalLow/Wizards Of The Coast/MTGA/Player.log";
    // Created only after two failed attempts, so the path cannot have been known when the watcher
    // was built; the next open has to find it.
    std::filesystem::create_directories(wine.parent_path());
    write_file(wine, "hello\n");
    take();
    EXPECT_EQ(watcher.open_step(), WatchNext::PollNow);
    EXPECT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    EXPECT_FALSE(state().tracking_error);
    const std::string text = said.str();
    // The text is compared from the first "following" message to the end, so the message must
    // appear once and be the last thing said. If it is absent, substr throws on the npos position
    // and the test fails.
    EXPECT_EQ(text.substr(text.find("[watcher] following")), "[watcher] following " + wine.string() + "\n");
}

TEST_F(LogWatcherTest, CatchUpInAGameSendsOneConsolidatedSet) {
    write_file(log, "[UnityCrossThreadLogger]==> Event_SetDeck {\"Deck\":{\"deckCards\":[1,1,2]}}\n"
                    "[UnityCrossThreadLogger]" + k_playing + "\nnoise\n");
    LogWatcher watcher = make_watcher();
    // Planted as the remains of an earlier draft: a catch-up that ends in a match must drop it.
    state().last_draft_view = DraftView{};
    ASSERT_EQ(watcher.open_step(), WatchNext::PollNow);
    EXPECT_TRUE(watcher.replaying());
    EXPECT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    EXPECT_FALSE(watcher.replaying());
    ASSERT_TRUE(state().last_deck_view);
    // The order counts as well as the content: the view first, then the activity, the gameplay
    // state and the draft status. The three log lines cause no events of their own.
    EXPECT_EQ(take(), (std::vector<Emit>{
                          {"deck-update", json(state().last_deck_view->to_ordered_json())},
                          {"activity-update", "deck"},
                          {"gameplay-update", nullptr},
                          {"draft-status-update", json{{"detected", false}, {"error", nullptr}, {"journal_unsaved", nullptr}}}}));
    EXPECT_FALSE(state().last_draft_view);
    EXPECT_FALSE(state().replaying());

    // Nothing new while live: the status step only, then a 500 ms pause, no event.
    EXPECT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    EXPECT_TRUE(take().empty());
}

// Tavo started while the match after a draft runs: the catch-up reaches back to the draft's join,
// so the draft is recorded whole, with its packs, although it ended before the match began.
TEST_F(LogWatcherTest, StartedDuringTheMatchAfterADraftRecordsThatDraft) {
    std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/testdata/sample-lci-draft.log",
                     std::ios::binary);
    ASSERT_TRUE(in);
    std::ostringstream draft;
    draft << in.rdbuf();
    // The filler puts more than 256 KiB before the draft, so its beginning is found through the
    // join line and not because the log is short. If the catch-up started at the deck line near
    // the end, the journal would hold no packs.
    write_file(log, "[UnityCrossThreadLogger]earlier session\n" + filler(300 * k_kib) + draft.str() +
                        "[UnityCrossThreadLogger]==> Event_SetDeckV3 {\"id\":\"1\",\"request\":"
                        "\"{\\\"EventName\\\":\\\"PremierDraft_LCI_20231212\\\"}\"}\n"
                        "[UnityCrossThreadLogger]==> Event_SetDeck {\"Deck\":{\"deckCards\":[87439]}}\n"
                        "[UnityCrossThreadLogger]" + k_playing + "\n");
    LogWatcher watcher = make_watcher();
    // The catch-up may need more than one poll, so the loop below runs until the watcher says it
    // has finished.
    ASSERT_EQ(watcher.open_step(), WatchNext::PollNow);
    while (watcher.replaying()) watcher.poll_step();
    const auto& drafts = state().journal.drafts();
    // Stops the test here when the count is wrong, since the checks after it index the first
    // draft.
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].id, "cb9d4cef-4c1d-4e2f-9a3b-1c97f700c7a1");
    EXPECT_EQ(drafts[0].event_name, "PremierDraft_LCI_20231212");
    EXPECT_EQ(drafts[0].decisions.size(), 42u);
    for (const auto& decision : drafts[0].decisions) EXPECT_TRUE(decision.pack);
    EXPECT_TRUE(drafts[0].complete);
    EXPECT_EQ(drafts[0].status, draft_replay::DraftStatus::Completed);
    EXPECT_TRUE(drafts[0].started_at_ms);
}

TEST_F(LogWatcherTest, CatchUpDuringADraftSendsTheViewUnchangedWhenItHasNoCards) {
    write_file(log, "noise\n");
    LogWatcher watcher = make_watcher();
    // Set by hand as if the catch-up had found a draft, since the log holds only noise. The
    // consolidated update then sends the draft view in place of a deck, and reports the draft as
    // detected.
    state().activity = "draft";
    DraftView view;
    view.pick_label = "Pack 1 Pick 1";
    state().last_draft_view = view;
    ASSERT_EQ(watcher.open_step(), WatchNext::PollNow);
    EXPECT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    EXPECT_EQ(take(), (std::vector<Emit>{
                          {"draft-update", json(view.to_ordered_json())},
                          {"activity-update", "draft"},
                          {"gameplay-update", nullptr},
                          {"draft-status-update", json{{"detected", true}, {"error", nullptr}, {"journal_unsaved", nullptr}}}}));
}

TEST_F(LogWatcherTest, SkippedRecordWaitsForAFullGameState) {
    // The bytes ff and fe cannot occur in valid UTF-8, so the second line is skipped as a record.
    // The space after the escape is needed: 'b' and 'a' are hexadecimal digits and would otherwise
    // be taken into it.
    write_file(log, "good\n\xff\xfe bad\n");
    LogWatcher watcher = make_watcher();
    ASSERT_EQ(watcher.open_step(), WatchNext::PollNow);
    watcher.poll_step();
    const std::vector<Emit> sent = take();
    // Only the first two events are fixed here; others may follow in the same poll. The assertion
    // guards the indexing below.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Emit{"activity-update", "syncing"}));
    EXPECT_EQ(sent[1].first, "gameplay-update");
    EXPECT_EQ(state().tracking_error, std::string(k_skipped_record_error));
    EXPECT_TRUE(state().awaiting_full_state);

    // A good poll does not clear it; a full game state does.
    append_file(log, "[UnityCrossThreadLogger]" + k_playing + "\n");
    watcher.poll_step();
    EXPECT_TRUE(state().tracking_error);
    // The type GameStateType_Full is what ends the wait. The playing line above was read without
    // trouble and still left the error standing, unlike a log-unavailable error, which the next
    // good poll removes.
    append_file(log,
                R"(x {"greToClientEvent":{"greToClientMessages":[{"type":"GREMessageType_GameStateMessage","systemSeatIds":[1],"gameStateMessage":{"type":"GameStateType_Full","gameStateId":1}}]}})"
                "\n");
    watcher.poll_step();
    EXPECT_FALSE(state().tracking_error);
    EXPECT_FALSE(state().awaiting_full_state);
}

TEST_F(LogWatcherTest, FailedPollSyncsAndRetriesTheSameTailer) {
    write_file(log, "hello\n");
    LogWatcher watcher = make_watcher();
    ASSERT_EQ(watcher.open_step(), WatchNext::PollNow);
    ASSERT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    take();
    // The hook is shared by every tailer in the process. Its text ends like a real system error,
    // so the watcher can derive PermissionDenied from it.
    tavo_log::tailing::testing_hooks::before_read = []() -> tavo_base::Result<void> {
        return tavo_base::fail(std::string("read Player.log: ") + std::strerror(EACCES));
    };
    append_file(log, "more\n");
    const WatchNext failed = watcher.poll_step();
    // Removed before any check, with the result kept in a variable, so that the next poll and
    // later tests read normally again.
    tavo_log::tailing::testing_hooks::before_read = nullptr;
    // The short poll pause, not the two seconds of a failed open: the tailer is kept, and the next
    // poll tries it again.
    EXPECT_EQ(failed, WatchNext::SleepPoll);
    EXPECT_EQ(take(), (std::vector<Emit>{{"activity-update", "syncing"},
                                         {"gameplay-update", nullptr}}));
    EXPECT_EQ(state().tracking_error,
              "Arena log unavailable (PermissionDenied). Retrying automatically.");
    EXPECT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    // The good poll restores the activity that "syncing" had covered, and the gameplay update
    // carries the cleared error.
    EXPECT_EQ(take(), (std::vector<Emit>{{"activity-update", "idle"},
                                         {"gameplay-update", nullptr}}));
}

TEST_F(LogWatcherTest, RotationWhileLiveResetsAndCatchesUpSilently) {
    write_file(log, filler(4 * k_kib));
    LogWatcher watcher = make_watcher();
    ASSERT_EQ(watcher.open_step(), WatchNext::PollNow);
    ASSERT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    take();
    // The activity and the error belong to the old log; the checks at the end show that the
    // rotation wiped both and that the new log's running match set the activity afresh.
    state().activity = "draft";
    state().draft_build_error = "old";
    // Replaced by a shorter log holding a running match.
    std::filesystem::remove(log);
    // The new log is 55 bytes against the old 4096, so the position already read lies past its
    // end. One poll then does the reset, the catch-up and the consolidated update. No deck update
    // is among the events, because this log has no deck line.
    write_file(log, "[UnityCrossThreadLogger]" + k_playing + "\n");
    EXPECT_EQ(watcher.poll_step(), WatchNext::SleepPoll);
    EXPECT_EQ(names(), (std::vector<std::string>{"activity-update", "gameplay-update",
                                                 "draft-status-update"}));
    EXPECT_EQ(state().activity, "deck");
    EXPECT_FALSE(state().draft_build_error);
    EXPECT_FALSE(watcher.replaying());
}

// An exception inside the watcher thread (here the replay worker's start throws, of a standard
// type and of another) ends that thread with a line instead of the process.
TEST_F(LogWatcherTest, AnExceptionInTheThreadEndsOnlyTheThread) {
    const EmitFn emit = [](std::string, json) {};
    struct Case {
        std::function<void()> thrower;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("no more threads"); },
         "[watcher] the log watcher stopped (no more threads); the game log is no longer followed\n"},
        {[] { throw 42; },
         "[watcher] the log watcher stopped (an unknown exception); the game log is no longer "
         "followed\n"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, because the start function below tells its two calls apart by
        // whether this is still empty.
        std::function<void()> body;
        // The first call comes from start_log_watcher and stores the thread's body. The second
        // comes from inside that body, for the replay worker, and throws there.
        const ThreadStart start = [&](std::function<void()> b) -> tavo_base::Result<void> {
            if (body) c.thrower();
            body = std::move(b);
            return {};
        };
        ASSERT_TRUE(start_log_watcher(emit, engine, store, log, start).has_value());
        ::testing::internal::CaptureStderr();
        // Runs the thread's work on the test's own thread. The exception must be caught inside:
        // leaving a real thread's function, it would end the whole process.
        body();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(LogWatcherTest, PoisonedEngineEndsTheWatcher) {
    write_file(log, "hello\n");
    LogWatcher watcher = make_watcher();
    ASSERT_EQ(watcher.open_step(), WatchNext::PollNow);
    // Done after the open succeeded, so the watcher meets the lost Engine with a tailer already in
    // hand.
    poison();
    int sleeps = 0;
    // The watcher must stop before its first pause. The limit of five only keeps the test from
    // running for ever if it does not.
    watcher.run([&](std::chrono::milliseconds) { return ++sleeps < 5; });
    EXPECT_EQ(sleeps, 0);
}

TEST_F(LogWatcherTest, StartReportsAThreadThatCannotBeMade) {
    const EmitFn emit = [](std::string, json) {};
    const ThreadStart refuse = [](std::function<void()>) -> tavo_base::Result<void> {
        return tavo_base::fail("no threads");
    };
    EXPECT_EQ(start_log_watcher(emit, engine, store, log, refuse).error(), "no threads");
    EXPECT_FALSE(start_log_watcher(emit, nullptr, store, log, refuse).has_value());
    std::function<void()> body;
    // Keeps the body without running it: the start reports success as soon as the thread is made,
    // before any of its work is done.
    const ThreadStart keep = [&](std::function<void()> b) -> tavo_base::Result<void> {
        body = std::move(b);
        return {};
    };
    EXPECT_TRUE(start_log_watcher(emit, engine, store, log, keep).has_value());
    EXPECT_TRUE(body);
}

}  // namespace
}  // namespace tavo_overlay_lib::log_watcher_tests
