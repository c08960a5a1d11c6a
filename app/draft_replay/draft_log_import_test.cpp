/*
 * Feeds hand-built game log text to the draft log importer and checks the records or the error
 * text that come back. Small builders make pack and pick lines, the fixture writes them to one
 * temporary file, and a parse of that file gives a list of drafts or an error. The cases cover how
 * lines are grouped into drafts with and without an id, which sizes and nesting depths are
 * accepted, and which kinds of file are refused. Limits can be passed per parse, so short inputs
 * are enough to reach them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/draft_replay/draft_log_import.hpp"
#include "base/hash.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

namespace fs = std::filesystem;
using tavo_base::testing::TempDir;

// Joins with commas and no spaces, so {10, 11, 12} gives 10,11,12. The comma goes in only once the
// output holds something, and an empty list gives an empty string.
std::string ids_text(const std::vector<std::uint32_t>& ids) {
    std::string out;
    for (const std::uint32_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

// The game's pack notification and pick request of a draft with an id (pack and pick from 1).
std::string pack_line(const std::string& draft, int pack, int pick, const std::vector<std::uint32_t>& ids) {
    // PackCards is one JSON string holding a comma list, while DraftPack in anonymous_pack is an
    // array of numbers, so the importer must read both forms.
    return "[UnityCrossThreadLogger]Draft.Notify {\"draftId\":\"" + draft + "\",\"SelfPick\":" +
           std::to_string(pick) + ",\"SelfPack\":" + std::to_string(pack) + ",\"PackCards\":\"" +
           ids_text(ids) + "\"}\n";
}
std::string pick_line(const std::string& draft, int pack, int pick, std::uint32_t id) {
    // The request is JSON text inside a JSON string, so its quotes are escaped once for JSON and
    // once more for C++. The importer has two levels to decode before it reaches the ids.
    return "[UnityCrossThreadLogger]==> Event_PlayerDraftMakePick {\"id\":\"1\",\"request\":\"{\\\"DraftId\\\":\\\"" +
           draft + "\\\",\\\"GrpIds\\\":[" + std::to_string(id) + "],\\\"Pack\\\":" +
           std::to_string(pack) + ",\\\"Pick\\\":" + std::to_string(pick) + "}\"}\n";
}
// The draft module's pack status and bot-draft pick, which carry no draft id (counted from 0).
std::string anonymous_pack(const std::string& event, int pack, int pick, const std::vector<std::uint32_t>& ids) {
    return "{\"DraftPack\":[" + ids_text(ids) + "],\"PackNumber\":" + std::to_string(pack) +
           ",\"PickNumber\":" + std::to_string(pick) + ",\"EventName\":\"" + event + "\"}\n";
}
std::string anonymous_pick(const std::string& event, int pack, int pick, std::uint32_t id) {
    // Doubly encoded like pick_line, but the fields sit one level deeper, under PickInfo.
    return "BotDraftDraftPick {\"request\":\"{\\\"PickInfo\\\":{\\\"CardIds\\\":[" + std::to_string(id) +
           "],\\\"EventName\\\":\\\"" + event + "\\\",\\\"PackNumber\\\":" + std::to_string(pack) +
           ",\\\"PickNumber\\\":" + std::to_string(pick) + "}}\"}\n";
}
// The line names no draft. Among anonymous lines it completes the draft before it, and the next
// pack opens a new one.
const std::string k_marker = "[UnityCrossThreadLogger]{\"DraftStatus\":\"Completed\"}\n";

class DraftLogImport : public ::testing::Test {
protected:
    TempDir dir;
    // Initialized from dir, so dir must stay declared above it.
    fs::path path = dir.path() / "Player.log";

    // Each call replaces the whole file. Binary mode keeps line feeds and invalid bytes as given,
    // and the temporary stream closes at the end of the statement, so the text is on disk before
    // parse reads it.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    tavo_base::Result<std::vector<DraftRecord>> parse(const ImportLimits& limits = {}) {
        return parse_draft_log_with_limits(path, limits);
    }
    // The hook is global and would outlive the test. Clearing it here also covers a test that an
    // ASSERT ends early.
    void TearDown() override { testing_hooks::between_import_passes = nullptr; }
};

TEST_F(DraftLogImport, RebuildsDraftsWithIds) {
    // An empty log is a success with no drafts, not an error.
    write("");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto none, parse());
    EXPECT_TRUE(none.empty());

    // The last line lacks its line feed; a join request is ignored, noise lines are not errors.
    std::string last = pick_line("D1", 1, 2, 12);
    // pick_line ends in a line feed, which this removes. The pick of card 12 must still be read,
    // or the second decision below would have no choice.
    last.pop_back();
    write("noise\n" + pack_line("D1", 1, 1, {10, 11, 12}) + pick_line("D1", 1, 1, 10) +
          "[UnityCrossThreadLogger]==> Event_Join {\"id\":\"2\",\"request\":\"{\\\"EventName\\\":\\\"PremierDraft_DSK_1\\\",\\\"DraftId\\\":\\\"D2\\\"}\"}\n" +
          pack_line("D1", 1, 2, {11, 12}) + last);
    TAVO_ASSERT_OK_AND_ASSIGN(const auto records, parse());
    ASSERT_EQ(records.size(), 1u);
    const DraftRecord& record = records[0];
    EXPECT_EQ(record.id, "D1");
    EXPECT_EQ(record.source, DraftSource::Imported);
    EXPECT_EQ(record.status, DraftStatus::InProgress);
    ASSERT_EQ(record.decisions.size(), 2u);
    // The log gives only the card's id, so the record holds the placeholder card for 12.
    EXPECT_EQ(record.decisions[1].chosen, (std::vector<ReplayCard>{ReplayCard::unknown(12)}));
    EXPECT_FALSE(record.decisions[0].advice);
    EXPECT_EQ(record.final_pool.size(), 2u);
}

TEST_F(DraftLogImport, AnonymousDraftsGetFingerprintAndOrdinal) {
    const std::string event = "QuickDraft_DSK_20240924";
    // Draft 1, then a completion marker, then draft 2; then a first pack after picks starts
    // draft 3, and the same first pack logged twice stays in it.
    write(anonymous_pack(event, 0, 0, {1, 2}) + anonymous_pick(event, 0, 0, 1) + k_marker +
          anonymous_pack(event, 0, 0, {1, 2}) + anonymous_pick(event, 0, 0, 2) +
          anonymous_pack(event, 0, 0, {5, 6}) + anonymous_pack(event, 0, 0, {5, 6}) +
          anonymous_pick(event, 0, 0, 6) +
          // A change of event name starts a new session.
          anonymous_pack("QuickDraft_BLB_20240801", 0, 1, {7}));
    TAVO_ASSERT_OK_AND_ASSIGN(const auto records, parse());
    ASSERT_EQ(records.size(), 4u);
    ASSERT_TRUE(records[0].id.starts_with("import-")) << records[0].id;
    // The prefix import- is 7 characters long, and the next 64 are the fingerprint in lower-case
    // hex.
    const std::string fingerprint = records[0].id.substr(7, 64);
    ASSERT_TRUE(tavo_base::is_lower_hex(fingerprint, 64)) << records[0].id;
    // All drafts of one file share the fingerprint, so only the ordinal, counted from 1, keeps
    // their ids apart.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].id, "import-" + fingerprint + "-" + std::to_string(i + 1));
        EXPECT_EQ(records[i].notes.front(),
                  "ambiguous anonymous identity; stable file fingerprint and session ordinal used");
    }
    // The marker stands between drafts 1 and 2 and completes only the one before it.
    EXPECT_EQ(records[0].status, DraftStatus::Completed);
    EXPECT_EQ(records[1].status, DraftStatus::InProgress);
    // The pack {5, 6} logged twice and the pick of 6 have the same coordinates, so they make one
    // decision.
    EXPECT_EQ(records[2].decisions.size(), 1u);
    // This pack has pick number 1, counted from 0, so it is no first pack. Only the new event name
    // can have split it off.
    EXPECT_EQ(records[3].event_name, "QuickDraft_BLB_20240801");

    // The same bytes must give the same ids, because merging matches drafts by id and would
    // otherwise add them again on each import.
    TAVO_ASSERT_OK_AND_ASSIGN(const auto again, parse());
    EXPECT_EQ(again, records);
}

TEST_F(DraftLogImport, BudgetsAndLineLimits) {
    // The line begins with a string that holds an opening bracket, a brace and an escaped quote.
    // None of these count, so the depth reached is exactly the argument: 128 passes and 129 fails.
    const auto nested = [](std::size_t depth) {
        return "\"[{\\\"\" " + std::string(depth, '[') + std::string(depth, ']') + "\n";
    };
    // The line feed is part of the count, so line_of(4194304) is 4194303 letters and the line
    // feed, exactly 4 MiB, and is the longest line accepted.
    const auto line_of = [](std::size_t bytes) { return std::string(bytes - 1, 'a') + "\n"; };
    // One id more than the 128 cards allowed per pack. The accepted case leaves out the last one.
    std::vector<std::uint32_t> wide(129);
    for (std::uint32_t i = 0; i < wide.size(); ++i) wide[i] = i + 1;
    // Five identical lines, so a fifth of the text is one line and the cut to four fifths ends on
    // a line boundary. Repeats of the same pack still count as actions: four pass and five fail.
    std::string actions;
    for (int i = 0; i < 5; ++i) actions += pack_line("D1", 1, 1, {1});
    // Three drafts with one pack each. That is 3 actions, within the limit of 4, so the record
    // limit of 2 is the one exceeded.
    std::string records;
    for (int i = 0; i < 3; ++i) records += pack_line("D" + std::to_string(i), 1, 1, {1});

    // The pack line is split here so that a further field can be put between the two halves.
    const std::string notify = "[UnityCrossThreadLogger]Draft.Notify {\"draftId\":\"D1\",";
    const std::string tail = "\"SelfPick\":1,\"SelfPack\":1,\"PackCards\":\"1\"}\n";
    // One line that is both a pack and a completion marker. With three plain packs around it the
    // count is 1 + 2 + 1 + 1 = 5, over the limit of 4, though there are only four lines.
    const std::string marked_pack = notify + "\"DraftStatus\":\"Completed\"," + tail;
    // The prefix PremierDraft_ has 13 characters, so the whole name is 1025 long, one over the
    // limit.
    const std::string long_event =
        notify + "\"EventName\":\"PremierDraft_" + std::string(1025 - 13, 'x') + "\"," + tail;
    ImportLimits small;
    small.actions = 4;
    small.records = 2;
    // The case for this limit lists only 10 + 5 = 15 cards and is still rejected at 20, so the
    // budget counts more than the ids written in the log.
    small.card_entries = 20;
    struct Case {
        std::string text;
        ImportLimits limits;
        std::string error;  // empty: accepted
    };
    // The last case has two lines of 41 bytes, line feeds included. Each fits in 60 bytes but
    // their sum of 82 does not, so the input budget covers the whole file.
    const Case cases[] = {
        {line_of(4194304), {}, ""},
        {line_of(4194305), {}, "draft log import I/O failed: line exceeds bounded parser limit; history unchanged"},
        {nested(128), {}, ""},
        {nested(129), {},
         "draft log import rejected: JSON depth (the JSON reader's default recursion limit) budget "
         "exceeded (limit 128); history unchanged"},
        {actions.substr(0, actions.size() / 5 * 4), small, ""},
        {actions, small, "draft log import rejected: action budget exceeded (limit 4); history unchanged"},
        // A draft event that is also a completion marker counts twice.
        {pack_line("D1", 1, 1, {1}) + marked_pack + pack_line("D1", 1, 1, {1}) +
             pack_line("D1", 1, 1, {1}),
         small, "draft log import rejected: action budget exceeded (limit 4); history unchanged"},
        {pack_line("D1", 1, 1, std::vector<std::uint32_t>(wide.begin(), wide.end() - 1)), {}, ""},
        {pack_line("D1", 1, 1, wide), {},
         "draft log import rejected: cards per observation budget exceeded (limit 128); history unchanged"},
        {long_event, {},
         "draft log import rejected: identity/context string budget exceeded (limit 1024); history unchanged"},
        // A blank draft id of any length counts as absent: the pack is anonymous.
        {pack_line(std::string(1025, ' '), 1, 1, {1}), {}, ""},
        {anonymous_pack(std::string(1025, 'E'), 0, 0, {1}), {},
         "draft log import rejected: identity/context string budget exceeded (limit 1024); history unchanged"},
        {records, small, "draft log import rejected: record budget exceeded (limit 2); history unchanged"},
        {pack_line("D1", 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) +
             pack_line("D1", 1, 2, {1, 2, 3, 4, 5}),
         small,
         "draft log import rejected: materialized card entry budget exceeded (limit 20); history unchanged"},
        {pack_line("D1", 65, 1, {1}), {},
         "draft log import parse failed: draft observation coordinate exceeds bounded journal limits; "
         "history unchanged"},
        {"ok\n\xff\xfe\n", {},
         "draft log import rejected: invalid UTF-8: line 2 is not well-formed UTF-8; history unchanged"},
        {std::string(40, 'a') + "\n" + std::string(40, 'b') + "\n", ImportLimits{.input_bytes = 60},
         "draft log import rejected: input byte budget exceeded (limit 60); history unchanged"},
    };
    for (const Case& c : cases) {
        // Cut to 120 characters because a case can be 4 MiB long.
        SCOPED_TRACE(c.text.substr(0, 120));
        write(c.text);
        const auto result = parse(c.limits);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            // Must be an ASSERT: the next line reads the error, which a successful result does not
            // hold.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// The depth rule on long lines: strings, escapes and brackets at every offset around the
// 64-byte steps in which lines are scanned, with text before and after them.
TEST_F(DraftLogImport, JsonDepthRuleHoldsAnywhereInALongLine) {
    struct Case {
        std::string bytes;
        bool accepted;  // with a depth limit of 2
    };
    // Each row shows whether the depth ever passes 2. For ]]]][[ it stays at 0 through the closers
    // and then reaches 2, which is accepted, while one more opener makes 3. A string that is never
    // closed hides all brackets after it and is no error in itself.
    const Case cases[] = {
        {"[[]]", true},
        {"[{[", false},
        {"{[]}{[]}[[]]", true},
        {"\"[[[\"", true},              // brackets in a string
        {"\"\\\"[[[\"", true},          // an escaped quote keeps the string open
        {"\"\\\\\"[[[", false},         // an escaped backslash does not
        {"\"\\\\\\\"[[[\"", true},      // three backslashes: the quote is escaped again
        {"\"a\\[\"[[[", false},         // an escaped bracket is still in the string
        {"\\\"[[[\"", true},            // outside a string a backslash is a plain byte
        {"\\\\\"[[[", true},
        {"]]]][[", true},               // the depth does not go below 0
        {"]]]][[[", false},
        {"[[]]]]]][[", true},
        {"\"{{{\"[[\"}}}\"]][[", true},
    };
    ImportLimits limits;
    limits.json_depth = 2;
    for (const Case& c : cases) {
        // Goes in steps of 7 up to 63, then byte by byte to 71, then in steps of 7 again. The
        // single steps move the case across the 64-byte border, so a string or escape is cut at
        // different places.
        for (std::size_t before = 0; before <= 140; before += (before < 60 || before > 70) ? 7 : 1) {
            SCOPED_TRACE(std::to_string(before) + " bytes before " + c.bytes);
            // The letters before the case cannot change depth or string state. The 70 closers
            // after it carry the line on past another step and cannot raise the depth.
            write(std::string(before, 'a') + c.bytes + std::string(70, '}') + "\n");
            const auto result = parse(limits);
            if (c.accepted) {
                EXPECT_TRUE(result.has_value()) << result.error();
            } else {
                TAVO_EXPECT_ERROR_TEXT(result,
                                       "draft log import rejected: JSON depth (the JSON reader's default "
                                       "recursion limit) budget exceeded (limit 2); history unchanged");
            }
        }
    }
    // A string left open at a block's end goes on in the next one.
    write(std::string(63, 'a') + "\"" + std::string(64, '[') + "\"" + std::string(100, 'b') + "[[\n");
    EXPECT_TRUE(parse(limits).has_value());
    // The escape straddles the border, with the backslash at byte 63 and its quote at byte 64. The
    // string closes after the 64 brackets, and the three that follow reach depth 3.
    write(std::string(62, 'a') + "\"\\\"" + std::string(64, '[') + "\"[[[\n");
    EXPECT_FALSE(parse(limits).has_value());
}

TEST_F(DraftLogImport, FileMustStayTheSameRegularFile) {
    write(pack_line("D1", 1, 1, {1}));
    // Appends a whole valid line after the first pass. The stream closes within the statement, so
    // the file has already grown when the second pass starts.
    testing_hooks::between_import_passes = [](const fs::path& log) {
        std::ofstream(log, std::ios::app) << pack_line("D1", 1, 2, {2});
    };
    TAVO_EXPECT_ERROR_TEXT(parse(), "draft log import rejected: file changed between bounded parsing "
                                    "passes; history unchanged");
    // The calls below run without the hook, so their errors come from the path alone.
    testing_hooks::between_import_passes = nullptr;

    // Nothing writes to this pipe, so an ordinary blocking open for reading would wait forever.
    // The refusal has to come without waiting for a writer.
    const fs::path fifo = dir.path() / "pipe.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TAVO_EXPECT_ERROR_TEXT(parse_draft_log(fifo),
                           "draft log import I/O failed: not a regular file; history unchanged");
    TAVO_EXPECT_ERROR_TEXT(parse_draft_log(dir.path()),
                           "draft log import I/O failed: not a regular file; history unchanged");
    const auto missing = parse_draft_log(dir.path() / "missing.log");
    ASSERT_FALSE(missing);
    // Only the start and the end of the message are checked; what follows the word open is left
    // free.
    EXPECT_TRUE(missing.error().starts_with("draft log import I/O failed: open ")) << missing.error();
    EXPECT_TRUE(missing.error().ends_with("; history unchanged"));
}

TEST(DraftLogImportSample, WholeDraftBecomesOneRecord) {
    const fs::path sample = fs::path(TAVO_SOURCE_DIR) / "testdata" / "sample-lci-draft.log";
    TAVO_ASSERT_OK_AND_ASSIGN(const auto records, parse_draft_log(sample));
    ASSERT_EQ(records.size(), 1u);
    const DraftRecord& record = records[0];
    EXPECT_EQ(record.id, "cb9d4cef-4c1d-4e2f-9a3b-1c97f700c7a1");
    EXPECT_EQ(record.event_name, "PremierDraft_LCI_20231212");
    ASSERT_EQ(record.decisions.size(), 42u);
    // Each pack must have been joined with its own pick: no decision lacks its offered cards, and
    // each has exactly one choice. The optional is tested before it is read.
    for (const DraftDecision& decision : record.decisions) {
        EXPECT_TRUE(decision.pack && !decision.pack->empty());
        EXPECT_EQ(decision.chosen.size(), 1u);
    }
    EXPECT_EQ(record.status, DraftStatus::Completed);
    EXPECT_TRUE(record.complete);
}

}  // namespace
}  // namespace tavo_overlay_lib::draft_replay
