/*
 * Drives the set_draft_run_link command end to end, then checks its validation step alone. The
 * fixture fills an Engine with three drafts and two runs, keeps the replays in memory and
 * registers the command on a real registry and task pool. link() sends a request and blocks until
 * the answer arrives, while a hook in the replay reader acts at the moment the profile is
 * computed. The tests then compare the answer, the stored link, the journal file and the emitted
 * events. Hooks are changed between requests, because the profile reads them while a request runs.
 */
#include "app/draft_replay/draft_run_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "app/draft_replay/draft_commands.hpp"
#include "app/draft_replay/recompute.hpp"
#include "app/engine/engine_test_support.hpp"
#include "app/history/history_test_support.hpp"
#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using draft_replay::DraftRecord;
using draft_replay::ReplayCard;
using history_testing::replay_id;

// Used by the drafts and the matches alike, so a difference in event name cannot be what refuses a
// pairing.
const std::string k_event = "PremierDraft_LCI_20240101";

// A completed draft taking the cards 1, 2 and 3 (named as the card store names them).
DraftRecord drafted(const std::string& id) {
    // The decisions get no pack, so recompute_record finds no end pick and leaves
    // final_pool_complete false although the status is Completed. SetUp therefore has to set that
    // flag by hand for the drafts that should be linkable.
    DraftRecord record;
    record.id = id;
    record.event_name = k_event;
    record.status = draft_replay::DraftStatus::Completed;
    const char* names[] = {"Opt", "Shock", "Duress"};
    // The pick number doubles as the arena id, while the names start at index 0: pick 2 becomes
    // card 2 with names[1], "Shock".
    for (std::uint32_t pick = 1; pick <= 3; ++pick) {
        ReplayCard card = ReplayCard::unknown(pick);
        card.name = names[pick - 1];
        draft_replay::DraftDecision decision;
        decision.pack_number = 1;
        decision.pick_number = pick;
        decision.chosen = {card};
        record.decisions.push_back(decision);
    }
    draft_replay::recompute_record(record);
    return record;
}

class DraftRunLinkTest : public testing::EngineTest {
protected:
    void SetUp() override {
        engine = std::make_shared<SharedEngine>(make_engine());
        {
            // The inner block releases the Engine mutex before the command is registered; requests
            // need the same lock later.
            auto guard = engine->lock();
            // Card 4 is in the card store but in no draft's pool, so run-big is tested with a
            // known card that was not drafted, not with an unknown one.
            const std::vector<tavo_cards::MinCard> rows{
                {.arena_id = 1, .name = "Opt", .colors = "U", .type_line = "Instant", .rarity = "common", .image = std::nullopt},
                {.arena_id = 2, .name = "Shock", .colors = "R", .type_line = "Instant", .rarity = "common", .image = std::nullopt},
                {.arena_id = 3, .name = "Duress", .colors = "B", .type_line = "Sorcery", .rarity = "common", .image = std::nullopt},
                {.arena_id = 4, .name = "Not Drafted", .colors = "G", .type_line = "Instant", .rarity = "common", .image = std::nullopt}};
            ASSERT_TRUE(guard->card_db.upsert_min(rows));
            TAVO_ASSERT_OK(guard->journal.merge_records({drafted("draft-1"), drafted("draft-2"), drafted("draft-3")}));
            // Known whole, as a full capture would be; draft-3 stays partial.
            guard->journal.drafts()[0].final_pool_complete = true;
            guard->journal.drafts()[1].final_pool_complete = true;
            // The two flags were changed directly on the records in memory. Persisting them makes
            // the file agree, so a later byte comparison starts from the state the tests rely on.
            TAVO_ASSERT_OK(guard->journal.persist());
            // run-1 uses two drafted cards; run-big also a card no draft took.
            guard->matches = {
                history_testing::match("m1", k_event, 2000, true, RunIdentitySource::AuthoritativeCourse, "run-1"),
                history_testing::match("m2", k_event, 3000, true, RunIdentitySource::AuthoritativeCourse, "run-big")};
        }
        // The deck of m1 holds cards 1 and 2, which fit in the pool of 1, 2 and 3. The deck of m2
        // holds card 4, which does not.
        add_game("m1", {{1, 1}, {2, 1}});
        add_game("m2", {{1, 1}, {4, 1}});
        register_draft_commands(registry, DraftCommandContext{.import = {}, .run_link = RunLinkContext{
            .engine = engine,
            .replays = reader(),
            .tasks = &tasks,
            .emit = [this](std::string event, nlohmann::json payload) {
                // The emitter can run on a pool thread while the test thread reads the list, hence
                // the mutex. Tests read emitted() straight after link(), so they also depend on
                // the event being sent before the answer.
                std::lock_guard lock(mutex);
                events.push_back(event + " " + payload.dump());
            },
        }});
    }
    void add_game(const std::string& match_id, std::map<std::uint32_t, std::uint32_t> deck) {
        // One header serves both the listing and the game, so an id that list() returns can be
        // found again by load().
        const auto header = history_testing::meta(replay_id(match_id, 1), 1);
        listing.push_back(header);
        games.emplace(header.id, history_testing::game(header, {{}, deck}));
    }
    // The replay store in memory; `during_profile` runs while the profile lists it, off the
    // Engine mutex, as a live capture would.
    personal_profile::ReplayReader reader() {
        return personal_profile::ReplayReader{
            .list = [this]() -> tavo_base::Result<replay_store::ReplayListing> {
                ++profiles;
                if (during_profile) during_profile();
                if (list_failure) return tavo_base::fail(*list_failure);
                return replay_store::ReplayListing{.replays = listing, .error = std::nullopt};
            },
            .load = [this](const std::string& id) -> tavo_base::Result<tavo_log::replay::ReplayGame> {
                // An id without a game answers an error, as a damaged file would, instead of an
                // empty game.
                const auto it = games.find(id);
                if (it == games.end()) return tavo_base::fail("Replay file is unreadable");
                return it->second;
            },
        };
    }
    // Makes the asynchronous command look synchronous: the responder fulfils a promise and the
    // caller waits on its future. The window defaults to the dashboard because other windows are
    // refused.
    tavo_shell::Answer link(nlohmann::json args, const std::string& window = "dashboard") {
        std::promise<tavo_shell::Answer> answer;
        auto done = answer.get_future();
        registry.call(tavo_shell::Invocation("set_draft_run_link", std::move(args), window),
                      tavo_shell::Responder("set_draft_run_link",
                                            [&answer](tavo_shell::Answer a) { answer.set_value(std::move(a)); }),
                      "set_draft_run_link");
        // The time limit turns a command that fails to answer into a test failure instead of a
        // hang.
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return tavo_base::fail("no answer");
        }
        return done.get();
    }
    // Gives nullopt both for a draft without a link and for an id the journal does not hold, so a
    // test that expects no link cannot tell the two apart.
    std::optional<std::string> linked(const std::string& id) {
        auto guard = engine->lock();
        for (const DraftRecord& record : guard->journal.drafts()) {
            if (record.id == id) return record.linked_run_id;
        }
        return std::nullopt;
    }
    std::vector<std::string> emitted() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::string journal_bytes() { return tavo_base::read_file(file("draft-history.json"), 1 << 24).value_or(""); }
    // Throws while the guard is alive, so the guard is released during stack unwinding. That marks
    // the Engine as poisoned, and the exception itself ends here.
    void poison() {
        try {
            auto guard = engine->lock();
            throw std::runtime_error("a holder failed midway");
        } catch (const std::runtime_error&) {
        }
    }

    std::shared_ptr<SharedEngine> engine;
    std::vector<tavo_log::replay::ReplayMeta> listing;
    std::map<std::string, tavo_log::replay::ReplayGame> games;
    std::optional<std::string> list_failure;
    std::function<void()> during_profile;
    std::atomic<int> profiles = 0;
    std::mutex mutex;
    std::vector<std::string> events;
    // Members are destroyed in reverse order: first the registry with its commands, then the pool,
    // then the state its jobs use. Moving the pool above the events, the mutex or the replay maps
    // would let a running job outlive what it touches.
    TaskPool tasks{2};
    tavo_shell::CommandRegistry registry;
};

// Walks one run through its life: refused from the wrong window, linked, linked again without
// effect, withheld from a second draft, unlinked, and then given to that second draft. The steps
// build on each other, so their order matters.
TEST_F(DraftRunLinkTest, LinksACandidateAndRemovesTheLink) {
    const nlohmann::json request{{"draftId", "draft-1"}, {"runId", "run-1"}};
    TAVO_EXPECT_ERROR_TEXT(link(request, "main"), "Replay access is reserved for the companion dashboard");
    EXPECT_EQ(profiles, 0);

    // value_or(nullptr) turns an error answer into JSON null, which equals neither true nor false,
    // so a refusal fails the comparison here and in the checks below.
    EXPECT_EQ(link(request).value_or(nullptr), true);
    EXPECT_EQ(linked("draft-1"), "run-1");
    EXPECT_NE(journal_bytes().find(R"("linked_run_id": "run-1")"), std::string::npos);
    EXPECT_EQ(emitted(), std::vector<std::string>{"draft-history-update null"});
    // Already linked to that run (now "confirmed"): nothing changes, nothing is announced.
    EXPECT_EQ(link(request).value_or(nullptr), false);
    EXPECT_EQ(emitted().size(), 1u);
    // The run is claimed by draft-1, so draft-2 is not offered it.
    TAVO_EXPECT_ERROR_TEXT(link({{"draftId", "draft-2"}, {"runId", "run-1"}}), std::string(k_not_a_candidate));

    // The count is taken after the refused request for draft-2, which did compute a profile, so
    // the later comparison covers the removals alone.
    const int before = profiles;
    EXPECT_EQ(link({{"draftId", "draft-1"}, {"runId", nullptr}}).value_or(nullptr), true);
    EXPECT_FALSE(linked("draft-1"));
    // A removed link leaves no key in the file, not a key with a null value.
    EXPECT_EQ(journal_bytes().find("linked_run_id"), std::string::npos);
    EXPECT_EQ(emitted().size(), 2u);
    // A missing runId means the same as a null one. With no link left to remove the answer is
    // false, and no further event is sent.
    EXPECT_EQ(link({{"draftId", "draft-1"}}).value_or(nullptr), false);
    EXPECT_EQ(emitted().size(), 2u);
    EXPECT_EQ(profiles, before);  // removing a link computes no profile

    // Freed again, the run can go to the other draft.
    EXPECT_EQ(link({{"draftId", "draft-2"}, {"runId", "run-1"}}).value_or(nullptr), true);
    EXPECT_EQ(linked("draft-2"), "run-1");
}

// Runs through the ways a request can be refused and compares the file and the events once at the
// end, so a single stray write in any step would show. An empty runId counts as a run that is not
// offered, not as a request to remove the link.
TEST_F(DraftRunLinkTest, RefusalsLeaveTheJournal) {
    const std::string bytes = journal_bytes();
    struct Case {
        nlohmann::json args;
        std::string window;
        std::string error;
    };
    const std::string refused(k_not_a_candidate);
    const Case cases[] = {
        {{{"draftId", "draft-9"}, {"runId", "run-1"}}, "dashboard", "Unknown draft id"},
        {{{"draftId", "draft-1"}, {"runId", "run-big"}}, "dashboard", refused},
        {{{"draftId", "draft-1"}, {"runId", ""}}, "dashboard", refused},
        {{{"draftId", "draft-1"}, {"runId", "run-elsewhere"}}, "dashboard", refused},
        {{{"draftId", "draft-3"}, {"runId", "run-1"}}, "dashboard", refused},  // incomplete pool
        // Unreadable arguments are refused before the window is looked at.
        {{{"runId", "run-1"}}, "main",
         "invalid args `draftId` for command `set_draft_run_link`: command set_draft_run_link missing required key draftId"},
        {{{"draftId", "draft-1"}, {"runId", 7}}, "dashboard",
         "invalid args `runId` for command `set_draft_run_link`: invalid type: integer `7`, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        TAVO_EXPECT_ERROR_TEXT(link(c.args, c.window), c.error);
    }

    // The profile's own failure is the answer.
    list_failure = "Replay storage is unavailable";
    TAVO_EXPECT_ERROR_TEXT(link({{"draftId", "draft-1"}, {"runId", "run-1"}}), "Replay storage is unavailable");
    list_failure.reset();
    // An exception out of the profile becomes a fixed sentence; its own text, "disk on fire", does
    // not reach the answer.
    during_profile = [] { throw std::runtime_error("disk on fire"); };
    TAVO_EXPECT_ERROR_TEXT(link({{"draftId", "draft-1"}, {"runId", "run-1"}}), "Personal profile lookup failed");
    during_profile = {};

    // A task the pool cannot take.
    TaskPool full(0, 0);
    // A second registry is needed because the fixture's commands already hold the working pool.
    tavo_shell::CommandRegistry refusing;
    register_draft_commands(refusing, DraftCommandContext{.import = {}, .run_link = RunLinkContext{
        .engine = engine, .replays = reader(), .tasks = &full, .emit = {}}});
    // Nothing waits here: the refusal has to arrive on the calling thread before call() returns,
    // otherwise the optional is still empty at the assertion. The request removes a link, so no
    // profile failure can take the place of the pool's refusal.
    std::optional<tavo_shell::Answer> answer;
    refusing.call(tavo_shell::Invocation("set_draft_run_link", {{"draftId", "draft-1"}, {"runId", nullptr}}, "dashboard"),
                  tavo_shell::Responder("set_draft_run_link", [&answer](tavo_shell::Answer a) { answer = std::move(a); }),
                  "set_draft_run_link");
    ASSERT_TRUE(answer);
    TAVO_EXPECT_ERROR_TEXT(*answer, "Draft association save failed");

    EXPECT_EQ(journal_bytes(), bytes);
    EXPECT_TRUE(emitted().empty());
}

// Covers both ways the snapshot can go stale: the record differs, or it is gone. In both cases the
// command must drop its result instead of writing over the newer state.
TEST_F(DraftRunLinkTest, RecordChangedWhileValidating) {
    const std::string bytes = journal_bytes();
    during_profile = [this] {
        // The hook can take the Engine mutex only because the profile is computed without it;
        // holding the lock there would block this request.
        auto guard = engine->lock();
        guard->journal.drafts()[0].notes.push_back("late live change");
    };
    TAVO_EXPECT_ERROR_TEXT(link({{"draftId", "draft-1"}, {"runId", "run-1"}}), std::string(k_draft_changed));
    EXPECT_FALSE(linked("draft-1"));

    // Removed while the profile is computed (after its copy of the journal).
    during_profile = [this] {
        auto guard = engine->lock();
        guard->journal.drafts().erase(guard->journal.drafts().begin());
    };
    TAVO_EXPECT_ERROR_TEXT(link({{"draftId", "draft-1"}, {"runId", "run-1"}}), std::string(k_draft_changed));
    // The hooks changed the journal in memory without persisting it, so equal bytes show that the
    // refused links did not save it either.
    EXPECT_EQ(journal_bytes(), bytes);
    EXPECT_TRUE(emitted().empty());
}

TEST_F(DraftRunLinkTest, PoisonedEngine) {
    // Poisoned while the profile is computed, then at the snapshot.
    during_profile = [this] { poison(); };
    TAVO_EXPECT_ERROR_TEXT(link({{"draftId", "draft-1"}, {"runId", "run-1"}}), "Companion state is unavailable");
    // The poison from the first request lasts. This request removes a link, which computes no
    // profile, so it fails on the lock and not through the hook.
    TAVO_EXPECT_ERROR_TEXT(link({{"draftId", "draft-1"}, {"runId", nullptr}}), "Companion state is unavailable");
    EXPECT_TRUE(emitted().empty());
}

// Feeds hand-made views to the validation without Engine or journal. Both runs are listed as
// candidates in every view, so a refusal of run-1 or run-2 must come from the status, the pool
// flag or the existing link.
TEST(DraftRunLinkValidation, OnlyAnOfferedRunOfALinkableDraft) {
    using draft_association::DraftView;
    const auto view = [](std::string_view status, bool complete, std::optional<std::string> link) {
        DraftView out;
        out.draft_id = "d";
        out.status = std::string(status);
        out.pool_complete = complete;
        out.linked_run_id = std::move(link);
        for (const char* run : {"run-1", "run-2"}) {
            draft_association::RunCandidate candidate;
            candidate.run_id = run;
            out.candidates.push_back(candidate);
        }
        return out;
    };
    struct Case {
        DraftView view;
        std::string run;
        bool allowed;
    };
    const Case cases[] = {
        {view(draft_association::k_suggested, true, std::nullopt), "run-2", true},
        {view(draft_association::k_ambiguous, true, std::nullopt), "run-1", true},
        {view(draft_association::k_confirmed, true, "run-1"), "run-1", true},
        {view(draft_association::k_confirmed, true, "run-1"), "run-2", false},  // switch needs an unlink first
        {view(draft_association::k_suggested, false, std::nullopt), "run-1", false},
        {view(draft_association::k_suggested, true, std::nullopt), "run-3", false},
        {view(draft_association::k_suggested, true, std::nullopt), "", false},
        {view(draft_association::k_incomplete_pool, true, std::nullopt), "run-1", false},
        {view(draft_association::k_missing_metadata, true, std::nullopt), "run-1", false},
        {view(draft_association::k_no_compatible_run, true, std::nullopt), "run-1", false},
        {view(draft_association::k_conflict, true, "run-1"), "run-1", false},
        {view(draft_association::k_outside_scope, true, "run-1"), "run-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view.status + " " + c.run);
        draft_association::ConversionView conversion;
        // A second draft with the same candidates and a suggested status comes first in the list.
        // A validation that took the first entry instead of matching the id would accept refused
        // cases such as the conflict one.
        DraftView other = c.view;
        other.draft_id = "x";
        other.status = std::string(draft_association::k_suggested);
        conversion.drafts = {other, c.view};
        const auto checked = validate_draft_run_link(conversion, "d", c.run);
        if (c.allowed) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            TAVO_EXPECT_ERROR_TEXT(checked, std::string(k_not_a_candidate));
        }
    }
    // An empty conversion lists no draft at all, which gets its own sentence, distinct from a
    // listed draft that does not offer the run.
    TAVO_EXPECT_ERROR_TEXT(validate_draft_run_link({}, "d", "run-1"), std::string(k_unknown_draft_association));
}

}  // namespace
}  // namespace tavo_overlay_lib
