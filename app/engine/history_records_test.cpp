// Reading and writing "matches.json" and "ranks.json", and keeping an unreadable one aside.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/engine/history_file.hpp"
#include "app/engine/match_record.hpp"
#include "app/engine/rank_point.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::history_records_tests {
namespace {

using nlohmann::ordered_json;

// A complete, valid record that the cases below change by one key at a time, so a rejection can be
// traced to that key.
const ordered_json k_record = {
    {"id", "m1"},           {"run_id", "r1"},         {"run_identity_source", "CurrentHeuristic"},
    {"completed_at_ms", 5}, {"player_name", "Me"},    {"opponent_name", "You"},
    {"deck_name", "Deck"},  {"event_id", "Ladder"},   {"match_kind", "Ranked"},
    {"queue_kind", "Ranked"}, {"won", true},          {"games_won", 2},
    {"games_lost", 1},      {"reason", "Concede"},
};

// Gives the record as JSON text with one key missing.
std::string without(const std::string& key) {
    ordered_json record = k_record;
    record.erase(key);
    return record.dump();
}

// Gives the record with one value replaced; a key it does not have, such as "extra", is added at
// the end.
std::string with(const std::string& key, const ordered_json& value) {
    ordered_json record = k_record;
    record[key] = value;
    return record.dump();
}

// Each read drops one key and checks what takes its place: no value for `run_id`, an empty text
// for `queue_kind`, `LegacyOpaque` for the identity source.
TEST(MatchRecords, ReadsDefaultsForTheThreeOptionalKeysAndIgnoresUnknownOnes) {
    auto read = read_match_records("[" + without("run_id") + "]");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->at(0).run_id, std::nullopt);
    read = read_match_records("[" + without("queue_kind") + "]");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->at(0).queue_kind, "");
    read = read_match_records("[" + without("run_identity_source") + "]");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->at(0).run_identity_source, RunIdentitySource::LegacyOpaque);
    // The source may also be written as an object with the name as its key and null as its value.
    // The run id is checked too, to show that the rest of the record is still read.
    read = read_match_records(
        "[" + with("run_identity_source", {{"AuthoritativeCourse", nullptr}}) + "]");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->at(0).run_identity_source, RunIdentitySource::AuthoritativeCourse);
    EXPECT_EQ(read->at(0).run_id, "r1");
}

// Every bad record follows a good one, so a reader that skipped bad entries and returned the rest
// would fail here. The counts cover a negative number, a fraction, and 4294967296, which is one
// more than 32 unsigned bits hold. A null is refused for "reason" and the identity source,
// although leaving out the latter is accepted.
TEST(MatchRecords, AnyRejectedRecordRejectsTheWholeFile) {
    const std::string bad[] = {
        without("won"),
        without("id"),
        without("match_kind"),
        with("games_won", -1),
        with("games_won", 1.5),
        with("games_won", 4294967296u),
        with("completed_at_ms", "5"),
        with("run_identity_source", "Guess"),
        with("run_identity_source", {{"LegacyOpaque", 1}}),
        with("run_identity_source", nullptr),
        with("reason", nullptr),
        "{\"won\":false," + k_record.dump().substr(1),  // a key given twice
    };
    for (const std::string& record : bad) {
        EXPECT_FALSE(read_match_records("[" + k_record.dump() + "," + record + "]").has_value())
            << record;
    }
    // Text after the list is refused, and so is an object in its place, while trailing blanks and
    // a line break are accepted.
    EXPECT_FALSE(read_match_records("[" + k_record.dump() + "] x").has_value());
    EXPECT_FALSE(read_match_records("{}").has_value());
    EXPECT_TRUE(read_match_records("[" + with("extra", {1, 2}) + "] \n").has_value());
}

// Compares the exact text, so a change in key order, indentation or default values shows up. The
// accented letter has to come out as itself and not as an escape, a missing run id is written as
// null instead of being left out, and the text ends without a line break.
TEST(MatchRecords, WritesEveryKeyInOrderIndentedByTwoSpaces) {
    MatchRecord record;
    record.id = "m\u00e9";
    record.completed_at_ms = 7;
    record.deck_name = "Unknown deck";
    record.won = true;
    EXPECT_EQ(*match_records_text({}), "[]");
    EXPECT_EQ(*match_records_text({record}),
              "[\n  {\n    \"id\": \"m\u00e9\",\n    \"run_id\": null,\n"
              "    \"run_identity_source\": \"LegacyOpaque\",\n    \"completed_at_ms\": 7,\n"
              "    \"player_name\": \"\",\n    \"opponent_name\": \"\",\n"
              "    \"deck_name\": \"Unknown deck\",\n    \"event_id\": \"\",\n"
              "    \"match_kind\": \"\",\n    \"queue_kind\": \"\",\n    \"won\": true,\n"
              "    \"games_won\": 0,\n    \"games_lost\": 0,\n    \"reason\": \"\"\n  }\n]");
    // The same record twice must come back twice: reading does not merge records that share an id.
    auto back = read_match_records(*match_records_text({record, record}));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, (std::vector<MatchRecord>{record, record}));
}

// The field `rank_class` is stored under the key "class"; the exact text fixes that name.
TEST(RankPoints, EveryKeyIsRequiredAndTheFileRoundTrips) {
    RankPoint point{.captured_at_ms = 9, .mode = "Limited", .season_ordinal = 3,
                    .rank_class = "Gold", .level = 2, .step = 1, .wins = 4, .losses = 5,
                    .draws = 6};
    const std::string text = *rank_points_text({point});
    EXPECT_EQ(text,
              "[\n  {\n    \"captured_at_ms\": 9,\n    \"mode\": \"Limited\",\n"
              "    \"season_ordinal\": 3,\n    \"class\": \"Gold\",\n    \"level\": 2,\n"
              "    \"step\": 1,\n    \"wins\": 4,\n    \"losses\": 5,\n    \"draws\": 6\n  }\n]");
    EXPECT_EQ(*read_rank_points(text), std::vector<RankPoint>{point});
    for (const std::string key : {"captured_at_ms", "mode", "season_ordinal", "class", "level",
                                  "step", "wins", "losses", "draws"}) {
        std::string missing = text;
        // Renaming the key removes it while the JSON stays valid, so the failure comes from the
        // missing key and not from the syntax. The 2 added to the length covers the quotes around
        // the name.
        missing.replace(missing.find("\"" + key + "\""), key.size() + 2, "\"other\"");
        EXPECT_FALSE(read_rank_points(missing).has_value()) << key;
    }
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Directory order is unspecified, so the paths are sorted to let the tests pick one by index.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HistoryFile, AnUnreadableFileIsMovedAsideOnceBeforeTheFirstSave) {
    tavo_base::testing::TempDir dir;
    const auto path = dir / "matches.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(path) << "[{\"broken\"";
    HistoryFile file(path);
    // The read succeeds although the JSON is broken, because `HistoryFile` does not parse. The
    // caller reports the failed parse through `mark_unreadable`.
    ASSERT_TRUE(file.read().has_value());
    file.mark_unreadable();

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(file.save("[]"));
    // The first save cleared the mark, so this one replaces "[]" in place, and stderr holds a
    // single line for both saves.
    EXPECT_TRUE(file.save("[1]"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[history] matches.json could not be read; kept as ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    const auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(read_all(path), "[1]");
    // "matches.json" is a prefix of the moved file's name and sorts before it, which puts the copy
    // at index 1. Its content must be the broken text, unchanged.
    EXPECT_TRUE(files[1].filename().string().starts_with("matches.json.unreadable-"));
    EXPECT_EQ(read_all(files[1]), "[{\"broken\"");
}

// The name has 245 characters; ".unreadable-" adds 12 and the millisecond time 13, which makes
// 270, beyond the usual limit of 255. The error is not a taken name, so no further names are
// tried.
TEST(HistoryFile, AFileThatCannotBeMovedAsideIsNeverOverwritten) {
    tavo_base::testing::TempDir dir;
    // The name leaves no room for the suffix, so the move fails, whoever runs the test.
    const auto path = dir / (std::string(240, 'm') + ".json");
    std::ofstream(path) << "old";
    HistoryFile file(path);
    file.mark_unreadable();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(file.save("[]"));
    // The second save tries the move again and fails again, but the failure is reported only once.
    EXPECT_FALSE(file.save("[]"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("not moved aside"), std::string::npos) << err;
    EXPECT_EQ(read_all(path), "old");
    EXPECT_EQ(files_in(dir.path()).size(), 1u);
}

TEST(HistoryFile, AnOversizedFileCountsAsUnreadable) {
    tavo_base::testing::TempDir dir;
    const auto path = dir / "matches.json";
    std::ofstream(path) << "[]  ";
    // Four bytes against a limit of three. The text would be valid JSON, so only its size can make
    // the read fail.
    HistoryFile file(path, 3);
    EXPECT_FALSE(file.read().has_value());
    EXPECT_TRUE(file.unreadable());
    // A missing file also gives no text, but it must not be marked, as there is nothing to move
    // aside before the first save.
    HistoryFile missing(dir / "ranks.json");
    EXPECT_FALSE(missing.read().has_value());
    EXPECT_FALSE(missing.unreadable());
}

}  // namespace
}  // namespace tavo_overlay_lib::history_records_tests
