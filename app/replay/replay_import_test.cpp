/*
 * Runs `import_file` on logs built from one sample game and checks what reaches the store, which
 * counts come back and which error texts are given. The helpers give copies of the sample another
 * match id and date, so that one log can hold several different games, and work out the expected
 * start time from the stamps in the log. Each test has its own temporary directory with a fresh
 * store and a log path beside it.
 */
#include <gtest/gtest.h>

#include "app/replay/replay_digest.hpp"
#include "app/replay/replay_store.hpp"
#include "app/replay/replay_test_support.hpp"
#include "base/testing.hpp"
#include "base/time.hpp"
#include "log/log_timestamp.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using namespace testing;

constexpr const char* k_sample_match = "5c8e1f2a-3b4d-4e6f-8a9b-0c1d2e3f4a5b";

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, because an empty text matches at every position and
// the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The sample game played once as match `match` on `date`, after a time stamp line.
std::string sample_game(const std::string& match, const std::string& date) {
    const std::string sample = read_bytes(TAVO_SOURCE_DIR "/testdata/sample-game.log");
    // The leading stamp line dates the log before the first line of the sample is read. Without it
    // the import would start from the file's modification time, which is the time of the test run.
    return "[UnityCrossThreadLogger]" + date + " 9:00:00 PM\n" +
           replace_all(replace_all(sample, k_sample_match, match), "8/10/2024", date);
}

// The newest time stamp before the full state that opens the game of `match`.
std::uint64_t game_start_ms(const std::string& log, const std::string& match) {
    std::int64_t newest = -1;
    // Cuts the log at the first full state after the first mention of the match. For the second
    // game of a log the prefix still holds the whole first game, but later stamps overwrite
    // earlier ones, so the last stamp before the cut wins.
    std::istringstream lines(log.substr(0, log.find("GameStateType_Full", log.find(match))));
    for (std::string line; std::getline(lines, line);) {
        if (const auto stamp = tavo_log::parse_log_timestamp_ms(line)) newest = *stamp;
    }
    EXPECT_GT(newest, 0);
    return static_cast<std::uint64_t>(newest);
}

struct ImportFixture {
    tavo_base::testing::TempDir temp;
    ReplayStore store{temp / "game-replays"};
    std::filesystem::path log = temp / "Player.log";
};

TEST(ReplayImport, two_old_games_are_stored_with_their_own_time_after_todays_live_game) {
    ImportFixture f;
    const auto now = static_cast<std::uint64_t>(tavo_base::time::now_ms());
    // Dated now, so it has to stay ahead of both imported games, which carry stamps from 2023.
    const auto live = make_game(hex_id('f'), 2, now);
    ASSERT_TRUE(f.store.save(live).value());
    f.store.note_error("Replay recording queue was full; recover retained games with Load game logs.");

    const std::string log = sample_game("match-a", "3/10/2023") + sample_game("match-b", "3/11/2023");
    write_bytes(f.log, log);
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayImport imported, f.store.import_file(f.log));
    EXPECT_EQ(imported.imported_count, 2u);
    EXPECT_FALSE(imported.error);  // cleared: the import stored games and nothing failed
    // Newest first: the live game, then match-b of 3/11, then match-a of 3/10, although match-a
    // comes first in the log.
    ASSERT_EQ(imported.replays.size(), 3u);
    EXPECT_EQ(imported.replays[0].id, live.meta.id);
    EXPECT_EQ(imported.replays[1].id, replay_id_for_match("match-b", 1));
    EXPECT_EQ(imported.replays[1].recorded_at_ms, game_start_ms(log, "match-b"));
    EXPECT_EQ(imported.replays[2].id, replay_id_for_match("match-a", 1));
    EXPECT_EQ(imported.replays[2].recorded_at_ms, game_start_ms(log, "match-a"));
    // Starts at 1 because entry 0 is the live game, which was not imported.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(imported.replays[i].source, tavo_log::replay::ReplaySource::Imported);
        EXPECT_TRUE(imported.replays[i].complete);
    }

    // Importing again writes the same games again.
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayImport again, f.store.import_file(f.log));
    // A stored game with the same frame count and completeness does not block a save, so both
    // files are written and counted again. The dates come from the log, so the listing stays
    // equal.
    EXPECT_EQ(again.imported_count, 2u);
    EXPECT_EQ(again.replays, imported.replays);

    std::string json;
    tavo_log::compact::AppendSink sink(json);
    tavo_log::compact::Writer out(sink);
    again.write_compact(out);
    EXPECT_TRUE(json.starts_with(R"({"replays":[{"id":")")) << json.substr(0, 40);
    EXPECT_TRUE(json.ends_with(R"(],"error":null,"imported_count":2})"));
}

TEST(ReplayImport, a_partial_last_line_keeps_the_game_as_incomplete) {
    ImportFixture f;
    std::string log = sample_game("match-a", "3/10/2023");
    // Cut inside the last state message of the game.
    log = log.substr(0, log.find("\"msgId\":18"));
    write_bytes(f.log, log);
    // The import fails and yet the game is stored: the tracker is finished and its games are saved
    // before the loop's error is returned.
    TAVO_EXPECT_ERROR_TEXT(
        f.store.import_file(f.log),
        "Arena log source ended with an incomplete final record; earlier recordings were kept");
    TAVO_ASSERT_OK_AND_ASSIGN(const auto game, f.store.load(replay_id_for_match("match-a", 1)));
    EXPECT_FALSE(game.meta.complete);
    ASSERT_TRUE(game.meta.analytics);
    EXPECT_FALSE(game.meta.analytics->hand_complete);
}

TEST(ReplayImport, log_files_and_lines_that_end_the_import) {
    ImportFixture f;
    // Followed through a symbolic link, as Wine and Proton set-ups have it.
    write_bytes(f.temp / "real.log", sample_game("match-a", "3/10/2023"));
    std::filesystem::create_symlink(f.temp / "real.log", f.log);
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayImport linked, f.store.import_file(f.log));
    EXPECT_EQ(linked.imported_count, 1u);

    TAVO_EXPECT_ERROR_TEXT(f.store.import_file(f.temp / "missing.log"),
                           "Replay storage unavailable (NotFound)");
    // A directory can be opened for reading, so it is the file type check after the open that
    // refuses it.
    TAVO_EXPECT_ERROR_TEXT(f.store.import_file(f.temp.path()),
                           "Arena log is not a regular file or exceeds the 256 MiB import limit");

    // The first line is valid and is read normally; the bytes FF and FE cannot occur in UTF-8, so
    // the second line ends the import.
    write_bytes(f.log, "[UnityCrossThreadLogger]ok\n\xFF\xFE\n");
    TAVO_EXPECT_ERROR_TEXT(
        f.store.import_file(f.log),
        "Arena log contains an unreadable UTF-8 record; earlier recordings were kept");

    // 8,388,607 characters and the newline make 8,388,608 bytes, exactly the line limit.
    write_bytes(f.log, std::string(8'388'607, 'x') + "\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayImport longest, f.store.import_file(f.log));
    EXPECT_EQ(longest.imported_count, 0u);
    // One byte more. The reader may return up to the limit plus one byte, which is how a line that
    // is too long is told from one that just fits.
    write_bytes(f.log, std::string(8'388'608, 'x') + "\n");
    TAVO_EXPECT_ERROR_TEXT(
        f.store.import_file(f.log),
        "Arena log import reached its bounded byte/record limit; earlier recordings were kept");
}

TEST(ReplayImport, a_client_reload_mid_game_closes_it_as_incomplete) {
    ImportFixture f;
    std::string log = sample_game("match-a", "3/10/2023");
    const std::size_t cut = log.find("[UnityCrossThreadLogger]3/10/2023 9:01:02 PM");
    ASSERT_NE(cut, std::string::npos);
    // The rest of the game is replaced by a line with one of the client loading markers, which
    // resets the tracker instead of being ingested.
    log = log.substr(0, cut) + "[UnityCrossThreadLogger]Manifest download complete\n";
    write_bytes(f.log, log);
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayImport imported, f.store.import_file(f.log));
    // The count covers every file written, incomplete games included.
    EXPECT_EQ(imported.imported_count, 1u);
    ASSERT_EQ(imported.replays.size(), 1u);
    EXPECT_FALSE(imported.replays[0].complete);
}

TEST(ReplayImport, a_log_without_games_leaves_the_last_error) {
    ImportFixture f;
    f.store.note_error("earlier failure");
    write_bytes(f.log, "[UnityCrossThreadLogger]nothing here\n");
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayImport imported, f.store.import_file(f.log));
    // With nothing imported the noted error is not cleared, so the listing at the end of the
    // import still carries it.
    EXPECT_EQ(imported.imported_count, 0u);
    EXPECT_EQ(imported.error, "earlier failure");
}

}  // namespace
}  // namespace tavo_overlay_lib::replay_store
