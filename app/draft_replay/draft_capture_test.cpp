/*
 * Drives a DraftReplayJournal through sequences of draft observations and compares the records it
 * holds in memory with the bytes it writes to disk. Most tests share a fixture that starts from an
 * empty journal in a fresh temporary directory: observed() builds an observation, apply() feeds it
 * in with a card resolver and optional advice, and record() reads the outcome. Steps within a test
 * depend on order, because an apply works on the records earlier ones left. Refused saves are
 * provoked by putting a store file of a newer version in place, after which the journal must equal
 * its state before the call. Two plain tests cover advice matching and the conversion of log
 * events without a journal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/draft_replay/recompute.hpp"
#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_replay::draft_capture_tests {
namespace {

namespace fs = std::filesystem;
using Kind = DraftObservation::Kind;
using tavo_base::testing::TempDir;

// The journal takes both format and set out of this name: the tests expect "PremierDraft" from the
// part before the first underscore and "LCI" from the part after it.
constexpr const char* k_event = "PremierDraft_LCI_20231212";

// Pack and pick count from 0 here, while records and advice views count from 1, so observed(kind,
// 0, 0, ...) is read back as pick (1, 1). The default id sends calls that name no draft to the
// same record; pass std::nullopt for an anonymous draft.
DraftObservation observed(Kind kind, std::uint32_t pack, std::uint32_t pick,
                          std::vector<std::uint32_t> ids,
                          std::optional<std::string> draft_id = std::string("draft-1")) {
    // The values are positional, so they must follow the field order of DraftObservation. Tests
    // that need a pick report or a start time set that field on the returned object.
    return DraftObservation{kind, pack, pick, std::move(draft_id), k_event, std::move(ids), false,
                            std::nullopt};
}

// The default resolver knows a card by its id alone. Expected cards are built with it too, so a
// stored card that gained a name no longer equals placeholder(id).
ReplayCard placeholder(std::uint32_t id) { return ReplayCard::unknown(id); }

// The result is dereferenced without a check, so call this only once something has written the
// file.
std::string read_text(const fs::path& path) { return *tavo_base::read_file(path, 1 << 26); }

// A file a newer program wrote: every save refuses it.
constexpr std::string_view k_refused =
    "draft store save failed: existing store is an unsupported newer version 2; refusing overwrite";
// Changes the file behind the journal's back, leaving the journal's known bytes as they were. The
// version must stay 2, since k_refused quotes it. The stream is a temporary, so it is closed by
// the end of the statement, before the next save looks at the file.
void write_newer(const fs::path& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << R"({"version":2,"drafts":[]})";
}

class DraftCapture : public ::testing::Test {
protected:
    // The order of these three members matters: path is built from dir and journal from path, and
    // members are initialized in the order they are declared.
    TempDir dir;
    fs::path path = dir.path() / "draft-history.json";
    DraftReplayJournal journal = DraftReplayJournal::empty(path);

    // Observations are live unless a test says otherwise. In the ApplyResult the first flag tells
    // whether a record was created, the second whether anything changed, so {false, true} means an
    // existing record was altered.
    tavo_base::Result<ApplyResult> apply(const DraftObservation& observation, bool live = true,
                                         std::optional<nlohmann::json> advice = std::nullopt,
                                         const CardResolver& resolver = placeholder) {
        return journal.apply_with(observation, live, advice, resolver);
    }
    // Records are indexed in the order they were created. Being const, this picks the drafts()
    // that cannot be used to edit records, and at() throws on a record that is not there instead
    // of reading past the end.
    const DraftRecord& record(std::size_t index = 0) const { return journal.drafts().at(index); }
};

// 63 is the highest coordinate accepted and is stored as 64. The value 4294967295 matters because
// adding 1 to it in 32 bits gives 0, so a limit checked only after the addition would let it
// through.
TEST_F(DraftCapture, CoordinatesAreBounded) {
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult first, apply(observed(Kind::Pack, 63, 63, {1})));
    EXPECT_EQ(first, (ApplyResult{true, true}));
    EXPECT_EQ(record().decisions[0].pack_number, 64u);
    EXPECT_EQ(record().decisions[0].pick_number, 64u);
    EXPECT_EQ(record().id, "draft-1");
    EXPECT_EQ(record().set, "LCI");
    EXPECT_EQ(record().format, "PremierDraft");
    EXPECT_EQ(record().source, DraftSource::Live);

    // Taken after the accepted pack, so the comparison below shows that neither refused
    // observation touched the file.
    const std::string before = read_text(path);
    TAVO_EXPECT_ERROR_TEXT(apply(observed(Kind::Pack, 64, 0, {1})),
                           "draft observation coordinate exceeds bounded journal limits");
    TAVO_EXPECT_ERROR_TEXT(apply(observed(Kind::Pick, 0, 4294967295u, {1})),
                           "draft observation coordinate exceeds bounded journal limits");
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(record().decisions.size(), 1u);
}

// Packs are compared as collections with repeats, whatever their order: {1, 2, 2} equals {2, 1,
// 2}, and the second copy of card 2 is kept, giving three cards.
TEST_F(DraftCapture, RepeatedPackChangesNothingUnlessItAddsCardData) {
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1, 2, 2})));
    ASSERT_EQ(record().decisions[0].pack->size(), 3u);
    // Any save now would be refused: an identical pack must not try one.
    write_newer(path);
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult same, apply(observed(Kind::Pack, 0, 0, {2, 1, 2})));
    EXPECT_EQ(same, (ApplyResult{false, false}));

    // The newer file has to go before the journal starts over, or the first save of the second
    // half would be refused.
    fs::remove(path);
    journal = DraftReplayJournal::empty(path);
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1, 2})));
    // Gives the same ids more data than the default resolver does, which is what makes a repeated
    // pack worth saving.
    const CardResolver named = [](std::uint32_t id) {
        return ReplayCard{id, "Name " + std::to_string(id), "https://img/" + std::to_string(id),
                          std::nullopt, "{R}", 1};
    };
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult enriched,
                              apply(observed(Kind::Pack, 0, 0, {1, 2}), true, std::nullopt, named));
    // The ids match the stored pack, so no record is created, but the cards gained names and the
    // record counts as changed.
    EXPECT_EQ(enriched, (ApplyResult{false, true}));
    EXPECT_EQ(record().decisions[0].pack->at(1).name, "Name 2");
    // known_file_bytes() is what the journal takes the file to hold. It must follow every
    // successful save, or a later one would compare against outdated contents.
    EXPECT_EQ(read_text(path), journal.known_file_bytes());

    // A different pack for the same pick keeps the first and warns once.
    for (int i = 0; i < 2; ++i) TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {3})));
    EXPECT_EQ(record().decisions[0].warnings,
              std::vector<std::string>{"conflicting duplicate pack payload; kept first payload"});
    EXPECT_EQ(record().decisions[0].pack->size(), 2u);
    // Choices follow the same rule as packs: repeating card 1 is accepted without a warning, and
    // card 2 then conflicts and is turned away.
    for (int i = 0; i < 2; ++i) TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {1})));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {2})));
    // The choice is a bare placeholder although card 1 of the pack has a name by now: the pick was
    // resolved with the default resolver, and the pack's data is not carried over to it.
    EXPECT_EQ(record().decisions[0].chosen, std::vector<ReplayCard>{placeholder(1)});
    EXPECT_EQ(record().decisions[0].warnings.back(),
              "conflicting duplicate choice payload; kept first choice");
}

TEST_F(DraftCapture, PickBeforePackIsWarnedAndTakesNoAdvice) {
    // The view names pick (1, 1), exactly the pick observed below, so only the late order can be
    // the reason that no advice is stored.
    const nlohmann::json view = {{"pack_number", 1}, {"pick_number", 1}};
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {5})));
    EXPECT_EQ(record().decisions[0].warnings,
              std::vector<std::string>{"choice observed before pack; pack is missing"});
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult late, apply(observed(Kind::Pack, 0, 0, {5, 6}), true, view));
    // The late pack joins the record the choice created; it does not start a second one.
    EXPECT_EQ(late, (ApplyResult{false, true}));
    const DraftDecision& decision = record().decisions[0];
    EXPECT_EQ(decision.warnings, (std::vector<std::string>{
                                     "choice observed before pack; pack is missing",
                                     "pack observed after choice; historical order was late"}));
    EXPECT_FALSE(decision.advice);
    // Both the count and the final pool come from the choice, so the pack that arrives afterwards
    // must not count the pick again.
    EXPECT_EQ(record().pick_count, 1u);
    EXPECT_EQ(record().final_pool, std::vector<ReplayCard>{placeholder(5)});
}

TEST_F(DraftCapture, AnonymousDraftsAndRestarts) {
    // An id made only of white space is treated as no id at all, so these observations take the
    // anonymous path.
    const auto anonymous = [](Kind kind, std::uint32_t pick, std::vector<std::uint32_t> ids) {
        return observed(kind, 0, pick, std::move(ids), std::string(" \t"));
    };
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult first, apply(anonymous(Kind::Pack, 0, {1, 2})));
    EXPECT_TRUE(first.created);
    EXPECT_EQ(record().id, "fallback-1");
    EXPECT_EQ(record().notes.front(),
              "ambiguous anonymous identity; grouped only within the current live session");
    // The same first pack before any pick continues the record.
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult again, apply(anonymous(Kind::Pack, 0, {2, 1})));
    // {2, 1} is the same pack as {1, 2}, so neither a record nor a save comes of it.
    EXPECT_EQ(again, (ApplyResult{false, false}));
    TAVO_ASSERT_OK(apply(anonymous(Kind::Pick, 0, {1})));
    TAVO_ASSERT_OK(apply(anonymous(Kind::Pack, 1, {2})));
    ASSERT_EQ(journal.drafts().size(), 1u);
    EXPECT_EQ(record().decisions.size(), 2u);

    // A different first pack restarts: the old record is interrupted, a new one starts.
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult restart, apply(anonymous(Kind::Pack, 0, {7, 8})));
    // {7, 8} at the first pick cannot belong to the record whose first pack was {1, 2} and which
    // already has a choice.
    EXPECT_EQ(restart, (ApplyResult{true, true}));
    ASSERT_EQ(journal.drafts().size(), 2u);
    EXPECT_EQ(record(0).status, DraftStatus::Interrupted);
    EXPECT_EQ(record(0).notes.back(), "ambiguous anonymous restart; later first pack kept separately");
    EXPECT_EQ(record(1).id, "fallback-2");
    EXPECT_EQ(journal.active_record_id(), "fallback-2");
    // The counter holds the next number to hand out: fallback-1 and fallback-2 are used, so it
    // stands at 3.
    EXPECT_EQ(journal.fallback_counter(), 3u);

    // A draft id beginning "import-" carries the import's note; catching up marks it imported.
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1}, std::string("import-ab-1")), false));
    // The observation came in with live false, which marks the new record as imported. It is
    // record 2 because the two anonymous records come before it.
    EXPECT_EQ(record(2).source, DraftSource::Imported);
    EXPECT_EQ(record(2).notes.front(),
              "ambiguous anonymous identity; stable file fingerprint and session ordinal used");
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {1}, std::string("import-ab-1")), true));
    EXPECT_EQ(record(2).source, DraftSource::Live);
}

// A join only leaves its trimmed event name in the journal for later observations. It creates no
// record and reports no change, so no file appears.
TEST_F(DraftCapture, JoinNameFillsBlankEventNamesAndIsNotSaved) {
    TAVO_ASSERT_OK_AND_ASSIGN(
        const ApplyResult joined,
        apply(DraftObservation{Kind::DraftJoin, 0, 0, std::nullopt, "  QuickDraft_BLB_20240801 ", {},
                               false, std::nullopt}));
    EXPECT_EQ(joined, (ApplyResult{false, false}));
    EXPECT_EQ(journal.join_event_name(), "QuickDraft_BLB_20240801");
    EXPECT_FALSE(fs::exists(path));
    DraftObservation blank = observed(Kind::Pack, 0, 0, {1});
    // A single space counts as blank, so the record takes the name remembered from the join, and
    // its format follows from that name.
    blank.event_name = " ";
    TAVO_ASSERT_OK(apply(blank));
    EXPECT_EQ(record().event_name, "QuickDraft_BLB_20240801");
    EXPECT_EQ(record().format, "QuickDraft");
}

TEST_F(DraftCapture, LiveAdviceAttachesOnlyToItsPick) {
    // The view counts from 1, so (2, 3) belongs to the observation at pack 1, pick 2.
    const nlohmann::json view = {{"pack_number", 2}, {"pick_number", 3}, {"cards", {1, 2}}};
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 1, 1, {1, 2}), true, view));  // (2, 2)
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 1, 2, {1, 2}), false, view));  // catching up
    // Each pick lacks advice for its own reason: the first was live but is pick (2, 2), the second
    // has the right numbers but was not live.
    EXPECT_FALSE(record().decisions[0].advice);
    EXPECT_FALSE(record().decisions[1].advice);
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult advised,
                              apply(observed(Kind::Pack, 1, 2, {1, 2}), true, view));
    // The pack itself is a repeat; the change is the advice, which a live observation may still
    // add to a pick that has none.
    EXPECT_EQ(advised, (ApplyResult{false, true}));
    ASSERT_TRUE(record().decisions[1].advice);
    // Stored with the top card only (the review shows no other).
    const nlohmann::json stored = {{"pack_number", 2}, {"pick_number", 3}, {"cards", {1}}};
    EXPECT_EQ(*record().decisions[1].advice, (DraftAdvice{"captured", std::nullopt, stored}));
    // Never replaced.
    nlohmann::json other = view;
    // The coordinates still match, so the advice already stored is all that keeps this view out.
    other["cards"] = {3};
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult kept,
                              apply(observed(Kind::Pack, 1, 2, {1, 2}), true, other));
    EXPECT_FALSE(kept.changed);
    EXPECT_EQ(record().decisions[1].advice->view, stored);
}

// The pick asked about is pack 2, pick 3, counted from 1 as in the views. A view is turned down
// only for something it states that disagrees; what it leaves out does not count against it.
TEST(DraftCaptureAdvice, MatchesPack) {
    struct Case {
        const char* view;
        std::optional<std::string> active;
        bool matches;
    };
    // The large number is 2^32 + 2, so its low 32 bits are 2 and it matches pack 2. A negative
    // number or a null id acts as if it were absent, and an array can hold no such keys, so these
    // match. An id with no active draft to compare it with does not match.
    const Case cases[] = {
        {R"({"pack_number":2,"pick_number":3})", std::nullopt, true},
        {R"({"packNumber":2,"pickNumber":3})", std::nullopt, true},
        {R"({"pack_number":"x","packNumber":2,"pick_number":4})", std::nullopt, false},
        {R"({"pack_number":4294967298,"pick_number":3})", std::nullopt, true},  // low 32 bits
        {R"({"pack_number":-2})", std::nullopt, true},
        {R"({"draft_id":"d"})", std::string("d"), true},
        {R"({"draft_id":"d"})", std::nullopt, false},
        {R"({"draft_id":7,"draftId":"e"})", std::string("d"), false},
        {R"({"draft_id":null})", std::string("fallback-1"), true},
        {R"([])", std::nullopt, true},
    };
    for (const Case& c : cases) {
        // The parse result is dereferenced, so a row's text must be valid JSON. The text is
        // printed on failure to tell the rows apart.
        EXPECT_EQ(advice_matches_pack(*tavo_base::json::parse(c.view), c.active, 2, 3), c.matches)
            << c.view;
    }
}

TEST_F(DraftCapture, CompletionBuildAndRunLink) {
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1, 2})));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {1})));
    TAVO_ASSERT_OK_AND_ASSIGN(const bool marked, journal.mark_completed(std::string("draft-1"), ""));
    EXPECT_TRUE(marked);
    EXPECT_EQ(record().status, DraftStatus::Completed);
    // Status and completeness are separate: the draft is over, yet one pick from a two-card pack
    // is not a whole capture.
    EXPECT_FALSE(record().complete);
    // With neither an id nor an event name the call falls back to the active record. Completing it
    // twice must leave a single copy of the note.
    TAVO_ASSERT_OK(journal.mark_completed(std::nullopt, ""));  // the active record, saved again
    EXPECT_EQ(std::count(record().notes.begin(), record().notes.end(),
                         std::string(k_note_partial_capture)),
              1);
    // An unknown draft gives a successful result holding false, not an error; set_run_link below
    // treats an unknown draft as an error.
    EXPECT_FALSE(*journal.mark_completed(std::string("other"), ""));

    // The first build wins: the second call returns false and pool_size stays 1, not 2.
    const DraftBuild first{"reanalysis", {{"pool_size", 1}}};
    EXPECT_TRUE(*journal.set_build(std::string("draft-1"), "", first));
    EXPECT_FALSE(*journal.set_build(std::string("draft-1"), "", DraftBuild{"reanalysis", {{"pool_size", 2}}}));
    EXPECT_EQ(record().build, first);

    TAVO_EXPECT_ERROR_TEXT(journal.set_run_link("nope", std::string("run")),
                           "draft run link rejected: unknown draft id");
    // The length limit is 256: 257 characters are refused here and 256 are accepted below. An id
    // of white space alone is refused with the same message.
    TAVO_EXPECT_ERROR_TEXT(journal.set_run_link("draft-1", std::string(257, 'r')),
                           "draft run link rejected: invalid run id");
    TAVO_EXPECT_ERROR_TEXT(journal.set_run_link("draft-1", std::string(" \n")),
                           "draft run link rejected: invalid run id");
    EXPECT_TRUE(*journal.set_run_link("draft-1", std::string(256, 'r')));
    // Setting the link that is already there succeeds but reports no change, as does clearing a
    // link that is gone.
    EXPECT_FALSE(*journal.set_run_link("draft-1", std::string(256, 'r')));
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1}, std::string("draft-2"))));
    // A run belongs to one draft at a time, so draft-2 cannot take it while draft-1 holds it.
    TAVO_EXPECT_ERROR_TEXT(journal.set_run_link("draft-2", std::string(256, 'r')),
                           "draft run link rejected: run id is already linked to another draft");
    EXPECT_TRUE(*journal.set_run_link("draft-1", std::nullopt));
    EXPECT_FALSE(*journal.set_run_link("draft-1", std::nullopt));
    EXPECT_FALSE(record().linked_run_id);

    // A refused save leaves the journal as it was.
    write_newer(path);
    // A full copy of the journal, made while nothing is pending, serves as the reference for both
    // refused calls. The pick for draft-1 must not move the active record either.
    const DraftReplayJournal before = journal;
    TAVO_EXPECT_ERROR_TEXT(journal.set_run_link("draft-1", std::string(" run ")), k_refused);
    TAVO_EXPECT_ERROR_TEXT(apply(observed(Kind::Pick, 0, 1, {9})), k_refused);
    EXPECT_EQ(journal.drafts(), before.drafts());
    EXPECT_EQ(journal.active_record_id(), before.active_record_id());
}

// A save serializes only the records changed since the last one, yet every save must write the
// bytes a save of the whole journal from scratch writes, whatever changed and however.
TEST_F(DraftCapture, EverySaveWritesTheWholeJournalAsFromScratch) {
    // The expected text is serialized from the records without any text kept from earlier saves,
    // so a stale or misplaced piece shows up as a difference. File and known bytes are both
    // compared, since later saves rely on the two agreeing.
    const auto written_afresh = [&](const DraftReplayJournal& saved, std::string_view step) {
        const std::string expected = *write_store_file(saved.drafts(), saved.active_record_id());
        EXPECT_EQ(read_text(path), expected) << step;
        EXPECT_EQ(saved.known_file_bytes(), expected) << step;
    };
    // as_const selects the drafts() that cannot edit. Records handed out by the other one may be
    // changed anywhere, so using it here could force full saves and hide mistakes in the partial
    // ones.
    const auto check = [&](std::string_view step) { written_afresh(std::as_const(journal), step); };
    // The quote, backslash, line break and accented letter all test escaping: text kept from an
    // earlier save must come out exactly as freshly written text does.
    const nlohmann::json view = {{"pack_number", 1}, {"pick_number", 1},
                                 {"note", "quote \" back\\ line\n \u00e9"}};
    const CardResolver named = [](std::uint32_t id) {
        return ReplayCard{id, "Name " + std::to_string(id), std::nullopt, std::nullopt, "{G}", 1};
    };
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1, 2, 3}), true, view));
    check("first pack, with advice");
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {4, 5}, std::string("draft-2"))));
    check("a second draft");
    // draft-1 stands before draft-2 in the file, so its growth moves the unchanged text of draft-2
    // along.
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {1})));
    check("a pick of the first draft");
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {4, 5}, std::string("draft-2")), true,
                         std::nullopt, named));
    check("card data for the second draft");
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 3, {2, 3}), true, view));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 3, {3})));
    check("a later pick");
    // The observation names pick (1, 3), but card 2 also enters the pool before (1, 4), so a pick
    // the observation does not mention has to be serialized again.
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 2, {2})));
    check("an earlier pick, which changes the pool before every later one");
    const auto anonymous = [](std::vector<std::uint32_t> ids) {
        return observed(Kind::Pack, 0, 0, std::move(ids), std::nullopt);
    };
    // The first pack {7} and its choice make one anonymous record; {8, 9} then interrupts it and
    // opens another. With the two named drafts that makes four.
    TAVO_ASSERT_OK(apply(anonymous({7})));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {7}, std::nullopt)));
    TAVO_ASSERT_OK(apply(anonymous({8, 9})));
    check("an anonymous restart: two records changed");
    ASSERT_EQ(std::as_const(journal).drafts().size(), 4u);

    // A refused save puts back the records it changed; once the file is as known again, the
    // next save still writes everything right.
    const std::string known = *journal.known_file_bytes();
    // From here on the file differs from what the journal knows, so each attempted save has to
    // look at the file and refuse.
    write_newer(path);
    EXPECT_FALSE(apply(observed(Kind::Pick, 0, 1, {2})));
    EXPECT_FALSE(journal.mark_completed(std::string("draft-2"), ""));
    // The message must name version 3, which shows that the journal reads the file again instead
    // of repeating its earlier verdict.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << R"({"version":3,"drafts":[]})";
    TAVO_EXPECT_ERROR_TEXT(apply(observed(Kind::Pick, 0, 1, {2})),
                           "draft store save failed: existing store is an unsupported newer version 3; "
                           "refusing overwrite");
    // Putting back the exact known bytes is enough for the journal to save again; it need not be
    // loaded anew.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << known;
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 1, {2, 3})));
    check("after refused saves");

    TAVO_ASSERT_OK(journal.mark_completed(std::string("draft-2"), ""));
    check("completed");
    TAVO_ASSERT_OK(journal.set_build(std::string("draft-2"), "", DraftBuild{"reanalysis", {{"n", 1}}}));
    check("build");
    TAVO_ASSERT_OK(journal.set_run_link("draft-1", std::string("run-1")));
    check("run link");
    // Changed in place through the journal's records: saved anew, not from the old bytes.
    journal.drafts()[1].notes.push_back("changed in place");
    // No journal method was told of the edit, so persist() has to notice on its own that the
    // record may differ from its saved text.
    TAVO_ASSERT_OK(journal.persist());
    check("changed in place");
    EXPECT_NE(read_text(path).find("changed in place"), std::string::npos);
    // Picks at the same coordinates: an apply changes the first of them only.
    std::vector<DraftDecision>& picks = journal.drafts()[0].decisions;
    // This puts a copy of pick (1, 1) at index 1, giving two picks with equal coordinates. The
    // extra warning makes them distinct, so mixing up their saved texts would show.
    picks.insert(picks.begin() + 1, picks.front());
    picks[1].warnings.push_back("second at (1, 1)");
    TAVO_ASSERT_OK(journal.persist());
    check("repeated coordinates");
    // The pack is the stored one, so the new card names are the change. They go to the first pick
    // at (1, 1), while the copy keeps its bare cards.
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1, 2, 3}), true, std::nullopt, named));
    check("the first of repeated coordinates changed");
    // A copy under a new id, so the merge has a record to add that it cannot take for draft-1.
    DraftRecord imported = std::as_const(journal).drafts()[0];
    imported.id = "import-1";
    TAVO_ASSERT_OK(journal.merge_records({imported}));
    check("merged");

    // A journal loaded from the file saves exactly too.
    TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal loaded, DraftReplayJournal::create(path));
    // The loaded journal has its records from parsing, not from its own saves, so this checks that
    // text taken over from a file can be reused as well.
    TAVO_ASSERT_OK(loaded.apply_with(observed(Kind::Pick, 0, 1, {3}), true, std::nullopt, placeholder));
    written_afresh(std::as_const(loaded), "loaded, then a pick");
    TAVO_ASSERT_OK(loaded.set_run_link("draft-1", std::nullopt));
    written_afresh(std::as_const(loaded), "loaded, then the link removed");
}

// A refused save puts every record back as it was, each pick with its advice view: picks added
// between advised picks, an advised pick changed, a restart, and picks kept out of order.
TEST_F(DraftCapture, RefusedApplyPutsBackRecordsWithTheirAdvice) {
    // The view names no pick and no draft, so it matches wherever it is offered. Its first card is
    // the number n, which keeps the stored views distinct after the cut to the top card.
    const auto view = [](int n) { return nlohmann::json{{"cards", {n, "view " + std::to_string(n)}}}; };
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1, 2, 3}), true, view(1)));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {1})));
    // Leaves a gap at (1, 2) between two advised picks, so that the first refused observation has
    // to insert there and be taken out again.
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 2, {3}), true, view(3)));
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {4}, std::nullopt), true, view(4)));
    // {5} differs from the anonymous first pack {4} above, so applying it would interrupt one
    // record and add another, and both have to be undone.
    const auto anonymous_restart = observed(Kind::Pack, 0, 0, {5}, std::nullopt);
    const std::vector<std::pair<const char*, DraftObservation>> refused = {
        {"a pick between advised picks", observed(Kind::Pack, 0, 1, {2, 3})},
        {"an advised pick chosen", observed(Kind::Pick, 0, 2, {3})},
        {"a pick after the last", observed(Kind::Pack, 1, 0, {6, 7})},
        {"an anonymous restart", anonymous_restart},
    };
    // Runs the same observations against whatever order the picks are in. It ends by restoring the
    // known bytes; without that the persist() between the two runs would be refused.
    const auto refuse_all = [&](std::string_view layout) {
        const std::vector<DraftRecord> before = std::as_const(journal).drafts();
        write_newer(path);
        for (const auto& [name, observation] : refused) {
            // Offers advice that no record holds, so a view left behind by an undone apply would
            // break the comparison below.
            EXPECT_FALSE(apply(observation, true, view(9))) << layout << ": " << name;
            EXPECT_EQ(std::as_const(journal).drafts(), before) << layout << ": " << name;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << *journal.known_file_bytes();
    };
    refuse_all("picks in order");
    // Confirms that both picks carry advice; otherwise the comparisons would say nothing about
    // restoring it.
    ASSERT_TRUE(record(0).decisions.at(0).advice && record(0).decisions.at(1).advice);
    auto& decisions = journal.drafts()[0].decisions;
    // Pick (1, 3) now comes before (1, 1), so undoing cannot rely on the picks being sorted by
    // coordinates.
    std::reverse(decisions.begin(), decisions.end());
    TAVO_ASSERT_OK(journal.persist());
    refuse_all("picks out of order");
}

// An apply whose save is refused, or that changed nothing, leaves the journal as it was to the
// byte: the pools a choice moves (every later pick's pool, the final pool, the pick count and the
// notes), the changed pick's pack, choice and warnings, and every pick's advice view.
TEST_F(DraftCapture, UndoneApplyLeavesTheJournalAsItWasToTheByte) {
    const auto view = [](int n) { return nlohmann::json{{"cards", {n, "view " + std::to_string(n)}}}; };
    // Pack 1: picks 1 and 3 chosen, pick 2 seen but not chosen; pack 2: pick 1 chosen.
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 0, {1, 2, 3}), true, view(1)));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 0, {1})));
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 1, {4, 5}), true, view(2)));
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 0, 2, {6}), true, view(3)));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 2, {6})));
    TAVO_ASSERT_OK(apply(observed(Kind::Pack, 1, 0, {7, 8}), true, view(4)));
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 1, 0, {8})));
    // Serializes the current records from scratch, without touching the file, so it works while
    // the newer file is in place.
    const auto bytes = [&] {
        return *write_store_file(std::as_const(journal).drafts(), journal.active_record_id());
    };
    const std::string before = bytes();
    const std::vector<DraftRecord> records_before = std::as_const(journal).drafts();
    // Pick (1, 2) has no choice yet, so the pool before (1, 3) holds card 1 alone, and the count
    // of 3 comes from (1, 1), (1, 3) and (2, 1).
    ASSERT_EQ(record().decisions.at(2).pool_before, std::vector<ReplayCard>{placeholder(1)});
    ASSERT_EQ(record().pick_count, 3u);

    // Written once for the whole loop, as a refused save leaves the file alone.
    write_newer(path);
    // The first row would put card 5 into the pools before (1, 3) and (2, 1) and raise the count
    // to 4. The conflicting rows would change only warnings, and the last two would add a pick and
    // a whole record.
    const std::vector<std::pair<const char*, DraftObservation>> refused = {
        {"a choice that moves every later pool", observed(Kind::Pick, 0, 1, {5})},
        {"a conflicting pack on an advised pick", observed(Kind::Pack, 0, 0, {9})},
        {"a conflicting choice", observed(Kind::Pick, 0, 2, {9})},
        {"a pick added before the last", observed(Kind::Pick, 0, 3, {9})},
        {"a pick of another draft", observed(Kind::Pack, 0, 0, {1}, std::string("draft-2"))},
    };
    for (const auto& [name, observation] : refused) {
        TAVO_EXPECT_ERROR_TEXT(apply(observation, true, view(9)), k_refused);
        EXPECT_EQ(bytes(), before) << name;
        EXPECT_EQ(std::as_const(journal).drafts(), records_before) << name;
        EXPECT_EQ(journal.active_record_id(), std::optional<std::string>("draft-1")) << name;
    }
    // The same pack again changes nothing: undone at once, nothing to save.
    TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult same,
                              journal.stage_apply(observed(Kind::Pack, 0, 1, {5, 4}), true, view(9),
                                                  placeholder));
    // {5, 4} equals the stored {4, 5}, and the pick already has advice, so view(9) is not taken.
    // The newer file is still in place, so a save here would have been refused.
    EXPECT_EQ(same, (ApplyResult{false, false}));
    EXPECT_EQ(bytes(), before);

    // What was put back is what the next change works on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *journal.known_file_bytes();
    // The choice refused earlier now goes through. Had the undo left card 5 in a pool, it would
    // appear there twice; the pool before (1, 3) must be exactly cards 1 and 5.
    TAVO_ASSERT_OK(apply(observed(Kind::Pick, 0, 1, {5})));
    EXPECT_EQ(record().decisions.at(2).pool_before, (std::vector<ReplayCard>{placeholder(1), placeholder(5)}));
    EXPECT_EQ(record().decisions.at(1).advice, records_before[0].decisions.at(1).advice);
    EXPECT_EQ(record().pick_count, 4u);
    EXPECT_EQ(read_text(path), journal.known_file_bytes());
}

// A missing pack gives an empty list, so the step table can write {} for it. Order and repeats are
// kept.
std::vector<std::uint32_t> card_ids(const std::optional<std::vector<ReplayCard>>& cards) {
    std::vector<std::uint32_t> out;
    if (cards) {
        for (const ReplayCard& card : *cards) out.push_back(card.arena_id);
    }
    return out;
}

// A pick's report gives the pack only where no pack line did, once; a pack line replaces it.
TEST_F(DraftCapture, PickReportsFillOnlyMissingPacks) {
    const auto reported = [](std::uint32_t pick, std::vector<std::uint32_t> ids) {
        DraftObservation observation = observed(Kind::Pack, 0, pick, std::move(ids));
        observation.pick_report = true;
        return observation;
    };
    // Steps build on one another: pack and warnings describe the touched pick after the step, not
    // what the step added.
    struct Step {
        DraftObservation observation;
        bool changed;
        std::vector<std::uint32_t> pack;  // of the pick the step touched
        std::size_t warnings;
    };
    // For pick 0 the early choice brings the first warning. The report fills the pack silently,
    // and the real pack line replaces it and adds the late-order warning, making 2. Pick 1 arrives
    // in normal order, so its count stays 0 and the differing report is ignored.
    const Step steps[] = {
        {observed(Kind::Pick, 0, 0, {1}), true, {}, 1},
        {reported(0, {1, 2, 3}), true, {1, 2, 3}, 1},
        {reported(0, {1, 2, 3}), false, {1, 2, 3}, 1},
        {reported(0, {1, 2, 4}), false, {1, 2, 3}, 1},  // never twice
        {observed(Kind::Pack, 0, 0, {1, 2, 5}), true, {1, 2, 5}, 2},  // a pack line wins
        {reported(0, {1, 2, 3}), false, {1, 2, 5}, 2},
        {observed(Kind::Pack, 0, 1, {7, 8}), true, {7, 8}, 0},
        {observed(Kind::Pick, 0, 1, {7}), true, {7, 8}, 0},
        {reported(1, {7, 9}), false, {7, 8}, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        TAVO_ASSERT_OK_AND_ASSIGN(const ApplyResult applied, apply(step.observation));
        EXPECT_EQ(applied.changed, step.changed) << i;
        // The index works because the steps use the first pack only, with picks 0 and 1 in that
        // order.
        const DraftDecision& decision = record().decisions.at(step.observation.pick_index);
        EXPECT_EQ(card_ids(decision.pack), step.pack) << i;
        EXPECT_EQ(decision.warnings.size(), step.warnings) << i;
    }
    // Two choices were observed; reports bring packs and do not count as picks.
    EXPECT_EQ(record().pick_count, 2U);
}

// The deck submitted for the course after the draft gives a record without an event its event,
// set and format, and completes it when its last pick is in the third pack.
TEST_F(DraftCapture, DeckSubmissionNamesAndCompletesTheDraft) {
    struct Case {
        const char* name;
        std::string recorded_event;
        std::uint32_t last_pack;  // counted from 0
        std::string submitted;
        std::string event_name;
        std::string set;
        DraftStatus status;
    };
    // The first two rows record no event, so the submitted name is adopted even when the draft is
    // not yet over. In the last row the names differ, so the deck changes neither the name nor the
    // status.
    const Case cases[] = {
        {"after the last pick", "", 2, "PremierDraft_OTJ_20240416", "PremierDraft_OTJ_20240416",
         "OTJ", DraftStatus::Completed},
        {"within the second pack", "", 1, "PremierDraft_OTJ_20240416", "PremierDraft_OTJ_20240416",
         "OTJ", DraftStatus::InProgress},
        {"event known", k_event, 2, k_event, k_event, "LCI", DraftStatus::Completed},
        {"another event's deck", k_event, 2, "QuickDraft_OTJ_20240420", k_event, "LCI",
         DraftStatus::InProgress},
    };
    for (const Case& c : cases) {
        // A file per case keeps the next journal from meeting a store that the one before it
        // wrote.
        const fs::path file = dir.path() / (std::string(c.name) + ".json");
        journal = DraftReplayJournal::empty(file);
        // Offers and takes one card per pack, so the record's last pick lies in the pack the case
        // names: last_pack 2 is the third pack, 1 the second.
        for (std::uint32_t pack = 0; pack <= c.last_pack; ++pack) {
            DraftObservation offered = observed(Kind::Pack, pack, 0, {100 + pack, 200 + pack});
            DraftObservation taken = observed(Kind::Pick, pack, 0, {100 + pack});
            offered.event_name = taken.event_name = c.recorded_event;
            TAVO_ASSERT_OK(apply(offered));
            TAVO_ASSERT_OK(apply(taken));
        }
        DraftObservation deck;
        // The deck carries no draft id, so the journal has to find the draft it belongs to by
        // itself.
        deck.kind = Kind::DeckSubmission;
        deck.event_name = c.submitted;
        TAVO_ASSERT_OK(apply(deck));
        TAVO_ASSERT_OK_AND_ASSIGN(DraftReplayJournal loaded, DraftReplayJournal::create(file));
        // Checks the record in memory and the one read back from the file alike, so a change that
        // was never saved would fail here.
        for (const DraftRecord& r : {record(), loaded.drafts().at(0)}) {
            EXPECT_EQ(r.event_name, c.event_name) << c.name;
            EXPECT_EQ(r.set, c.set) << c.name;
            // The same for all cases: the last one must not pick up "QuickDraft" from the other
            // event's deck.
            EXPECT_EQ(r.format, "PremierDraft") << c.name;
            EXPECT_EQ(r.status, c.status) << c.name;
            // One pick of each two-card pack is no whole capture: the completion says so, also
            // once the journal is read again.
            const bool noted = std::find(r.notes.begin(), r.notes.end(),
                                         std::string(k_note_partial_capture)) != r.notes.end();
            EXPECT_EQ(noted, c.status == DraftStatus::Completed) << c.name;
        }
    }
}

// A record takes its start from the first observation that carries one, and keeps it.
TEST_F(DraftCapture, StartIsTheFirstObservedAndKept) {
    DraftObservation first = observed(Kind::Pack, 0, 0, {1});
    TAVO_ASSERT_OK(apply(first));
    // An observation without a start leaves the field unset; no substitute such as the current
    // time is put in.
    EXPECT_EQ(record().started_at_ms, std::nullopt);
    DraftObservation later = observed(Kind::Pick, 0, 0, {1});
    later.started_at_ms = 1700000000000;
    TAVO_ASSERT_OK(apply(later));
    DraftObservation last = observed(Kind::Pack, 0, 1, {2});
    // Nine seconds after the start already recorded, so it would show if a later value replaced
    // the first.
    last.started_at_ms = 1700000009000;
    TAVO_ASSERT_OK(apply(last));
    EXPECT_EQ(record().started_at_ms, 1700000000000U);
}

TEST(DraftCaptureEvents, ObservationFromEvent) {
    tavo_log::Pack pack;
    pack.pack_number = 1;
    pack.pick_number = 2;
    pack.event_name = k_event;
    pack.card_ids = {4, 4};
    const auto from_pack = observation_from_event(pack, std::string("d"));
    ASSERT_TRUE(from_pack);
    // The numbers pass through unchanged, still counted from 0, and the repeated card 4 is kept.
    // The draft id comes from the second argument, not from the pack event.
    EXPECT_EQ(*from_pack, (DraftObservation{Kind::Pack, 1, 2, std::string("d"), k_event, {4, 4}, false, std::nullopt}));
    tavo_log::Pick pick;
    pick.card_ids = {9};
    EXPECT_EQ(observation_from_event(pick, std::nullopt)->kind, Kind::Pick);
    const auto join = observation_from_event(tavo_log::DraftJoin{"E"}, std::nullopt);
    // A join has only an event name to give, so coordinates and card list stay at their empty
    // values.
    EXPECT_EQ(*join, (DraftObservation{Kind::DraftJoin, 0, 0, std::nullopt, "E", {}, false, std::nullopt}));
    // An event that is none of the draft kinds gives no observation, so callers must test the
    // result before using it.
    EXPECT_FALSE(observation_from_event(tavo_log::Request{"Draft"}, std::nullopt));
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay::draft_capture_tests
