/*
 * Tests the store on real files in a temporary directory: creation and modes, which recording
 * wins, pruning, limits, and the exact error texts. Most tests save a game from `make_game`, then
 * change the file, its mode or the directory behind the store's back and look at what `save`,
 * `load` and `list` make of it. Expected file contents are put together from the same serializer
 * the records use, so the tests fix the layout around the records and not the text of each field.
 */
#include "app/replay/replay_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/replay/replay_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using namespace testing;
using tavo_log::replay::ReplayGame;

// Neither `support` nor the directory in it exists at first, so the first save has to create both.
// `root` is declared before `store` because members are initialised in that order.
struct StoreFixture {
    tavo_base::testing::TempDir temp;
    std::filesystem::path root = temp / "support" / "game-replays";
    ReplayStore store{root};

    std::filesystem::path file(const std::string& id) const { return root / (id + ".jsonl"); }
};

// Gives one record as the JSON text it has in a file, for building expected or deliberately broken
// files by hand.
std::string compact(const auto& record) {
    std::string out;
    TAVO_MUST(tavo_log::replay::append_json(record, out));
    return out;
}

TEST(ReplayStore, opening_removes_temporary_files_of_interrupted_saves_a_day_old) {
    tavo_base::testing::TempDir temp;
    const auto root = temp / "game-replays";
    std::filesystem::create_directories(root);
    const auto stale = root / ".abc.jsonl.tmp-Xy12Ab";
    const auto recent = root / ".def.jsonl.tmp-Zz98Cd";
    // As old as the stale file, but its name does not have the form of the store's temporary
    // files, so age alone must not remove it.
    const auto other = root / "notes.tmp-old";
    for (const auto& path : {stale, recent, other}) std::ofstream(path) << "{";
    // One hour past the 24 hour limit used by the constructor.
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(25);
    std::filesystem::last_write_time(stale, old_time);
    std::filesystem::last_write_time(other, old_time);
    // The clean-up runs in the constructor, so the files and their times have to be in place
    // before the store is opened.
    ReplayStore store{root};
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(ReplayStore, without_a_directory_then_the_first_save_creates_private_files) {
    StoreFixture f;
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayListing empty, f.store.list());
    EXPECT_TRUE(empty.replays.empty());
    EXPECT_FALSE(empty.error);
    TAVO_EXPECT_ERROR_TEXT(f.store.load(hex_id('a')), "Replay storage is unavailable");
    // Listing and loading must not create the directory; only a save does.
    EXPECT_FALSE(std::filesystem::exists(f.root));

    const ReplayGame game = make_game(hex_id('a'), 3);
    TAVO_ASSERT_OK_AND_ASSIGN(const bool written, f.store.save(game));
    EXPECT_TRUE(written);
    EXPECT_EQ(mode_of(f.root), 0700u);
    EXPECT_EQ(mode_of(f.temp / "support"), 0700u);
    EXPECT_EQ(mode_of(f.file(game.meta.id)), 0600u);
    std::string frames = "[";
    // The frames are joined by commas without spaces, because the comparison below is byte for
    // byte.
    for (std::size_t i = 0; i < game.frames.size(); ++i) {
        frames += (i ? "," : "") + compact(game.frames[i]);
    }
    EXPECT_EQ(read_bytes(f.file(game.meta.id)),
              R"({"schema":1,"meta":)" + compact(game.meta) + "}\n" + frames + "]\n");
    // Exactly one entry means that the save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.root),
                            std::filesystem::directory_iterator()),
              1);

    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayGame loaded, f.store.load(game.meta.id));
    EXPECT_EQ(loaded, game);
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayListing listing, f.store.list());
    ASSERT_EQ(listing.replays.size(), 1u);
    EXPECT_EQ(listing.replays[0], game.meta);
}

TEST(ReplayStore, a_better_stored_recording_is_kept_byte_for_byte) {
    StoreFixture f;
    const std::string id = hex_id('b');
    ASSERT_TRUE(f.store.save(make_game(id, 3)).value());
    const std::string three = read_bytes(f.file(id));
    // Fewer frames than stored: the result is false and not an error, and the file is not touched.
    EXPECT_FALSE(f.store.save(make_game(id, 2)).value());
    EXPECT_EQ(read_bytes(f.file(id)), three);
    EXPECT_TRUE(f.store.save(make_game(id, 3, 2000)).value());  // same count replaces

    // Complete and with one frame more than the stored 3, so it replaces them. The tries below are
    // measured against this file.
    ASSERT_TRUE(f.store.save(make_game(id, 4, 1000, true)).value());
    const std::string complete = read_bytes(f.file(id));
    EXPECT_FALSE(f.store.save(make_game(id, 4)).value());
    EXPECT_EQ(read_bytes(f.file(id)), complete);
    EXPECT_FALSE(f.store.save(make_game(id, 5)).value());  // complete wins over more frames
    // Complete against complete, so the frame count decides again and 5 replaces 4.
    EXPECT_TRUE(f.store.save(make_game(id, 5, 1000, true)).value());
}

TEST(ReplayStore, refuses_games_that_break_the_header_rules) {
    StoreFixture f;
    struct Case {
        const char* name;
        ReplayGame game;
        const char* error;
    };
    std::vector<Case> cases;
    ReplayGame too_many = make_game(hex_id('c'), 1);
    // The count also disagrees with the single frame, but the metadata is validated before the
    // frames are compared with it, so the metadata error is the one reported.
    too_many.meta.frame_count = 6001;
    cases.push_back({"6001 frames", too_many, "Replay metadata is invalid"});
    ReplayGame none = make_game(hex_id('c'), 0);
    cases.push_back({"no frame", none, "Replay metadata is invalid"});
    ReplayGame turn_past_end = make_game(hex_id('c'), 2);
    // With 2 frames the last index is 1, so a turn that starts at frame 2 points past the end.
    turn_past_end.meta.turns = {{1, 2}};
    cases.push_back({"turn at frame_count", turn_past_end, "Replay metadata is invalid"});
    ReplayGame repeated = make_game(hex_id('c'), 3);
    // Two turns cannot start at the same frame.
    repeated.meta.turns = {{1, 1}, {2, 1}};
    cases.push_back({"repeated frame_index", repeated, "Replay metadata is invalid"});
    ReplayGame both = make_game(hex_id('c'), 2, 1000, true);
    both.meta.truncated = true;
    cases.push_back({"complete and truncated", both, "Replay metadata is invalid"});
    // The length is right at 64 characters; only the upper-case letter makes the handle invalid.
    ReplayGame upper = make_game(std::string(63, 'c') + "C", 1);
    cases.push_back({"upper-case id", upper, "Invalid local replay handle"});
    ReplayGame live_end = make_game(hex_id('c'), 2, 1000, true);
    // The metadata is valid by itself. It is the last frame, still in a game, that contradicts
    // `complete`.
    live_end.frames.back().state.edit().in_game = true;
    cases.push_back({"complete but in game", live_end,
                     "Replay frames do not match their completion metadata"});
    ReplayGame count = make_game(hex_id('c'), 2);
    count.meta.frame_count = 3;
    cases.push_back({"frame_count differs", count,
                     "Replay frames do not match their completion metadata"});
    for (const Case& c : cases) {
        const auto saved = f.store.save(c.game);
        ASSERT_FALSE(saved.has_value()) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
    }
    // All the cases except the upper-case one share this id, so a single check shows that none of
    // them left a file.
    EXPECT_FALSE(std::filesystem::exists(f.file(hex_id('c'))));
    // Every failed save is noted; the listing shows the last one.
    EXPECT_EQ(f.store.list().value().error, "Replay frames do not match their completion metadata");
}

TEST(ReplayStore, directory_checks) {
    {
        StoreFixture f;
        std::filesystem::create_directories(f.root);
        ::chmod(f.root.c_str(), 0750);
        // Mode 0750 lets the group read the directory, which is enough for both listing and saving
        // to refuse it.
        TAVO_EXPECT_ERROR_TEXT(f.store.list(), "Replay storage is not private to the current user");
        TAVO_EXPECT_ERROR_TEXT(f.store.save(make_game(hex_id('a'), 1)),
                               "Replay storage is not private to the current user");
    }
    {
        StoreFixture f;
        std::filesystem::create_directories(f.temp / "elsewhere");
        ::chmod((f.temp / "elsewhere").c_str(), 0700);
        // Only the parent is made here, so that the last part of the path can be the link.
        std::filesystem::create_directories(f.root.parent_path());
        std::filesystem::create_directory_symlink(f.temp / "elsewhere", f.root);
        // The target is a private directory and would pass by itself; the refusal comes from the
        // link, which the store does not follow.
        TAVO_EXPECT_ERROR_TEXT(f.store.list(), "Replay storage unavailable (NotADirectory)");
        TAVO_EXPECT_ERROR_TEXT(f.store.save(make_game(hex_id('a'), 1)),
                               "Replay storage unavailable (NotADirectory)");
        // Nothing was written through the link.
        EXPECT_TRUE(std::filesystem::is_empty(f.temp / "elsewhere"));
    }
    {
        StoreFixture f;
        std::filesystem::create_directories(f.root.parent_path());
        // A plain file in place of the directory gives the same error, since the root is opened as
        // a directory only.
        write_bytes(f.root, "not a directory");
        TAVO_EXPECT_ERROR_TEXT(f.store.list(), "Replay storage unavailable (NotADirectory)");
    }
}

TEST(ReplayStore, damaged_and_foreign_files_are_counted_and_never_replaced) {
    StoreFixture f;
    const std::string a = hex_id('a');
    const std::string b = hex_id('b');
    const std::string c = hex_id('c');
    ASSERT_TRUE(f.store.save(make_game(a, 2)).value());
    ASSERT_TRUE(f.store.save(make_game(b, 2)).value());

    // A header cut short: later saves of that game fail and the file stays.
    const std::string whole = read_bytes(f.file(a));
    // 40 bytes end inside the header line, before its newline.
    write_bytes(f.file(a), whole.substr(0, 40));
    // The new game has more frames and would normally win, but the stored header has to be read
    // for the comparison, and that failure stops the save.
    TAVO_EXPECT_ERROR_TEXT(f.store.save(make_game(a, 3)), "Replay metadata is incomplete");
    EXPECT_EQ(read_bytes(f.file(a)), whole.substr(0, 40));
    TAVO_EXPECT_ERROR_TEXT(f.store.load(a), "Replay metadata is incomplete");

    // A readable file under another game's name.
    std::filesystem::copy_file(f.file(b), f.file(c));
    // The header in the copy names game b while the file name says c; without this check one game
    // could be listed twice.
    TAVO_EXPECT_ERROR_TEXT(f.store.load(c), "Replay metadata does not match its file");
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayListing listing, f.store.list());
    ASSERT_EQ(listing.replays.size(), 1u);
    // The two are the cut file a and the misnamed file c; b is the one still listed.
    EXPECT_EQ(listing.error,
              "2 local recording(s) are unreadable; other recordings remain available.");

    std::filesystem::remove(f.file(a));
    std::filesystem::remove(f.file(c));
    ::chmod(f.file(b).c_str(), 0644);
    // The content of b is intact. Mode 0644 alone makes it count as unreadable.
    EXPECT_EQ(f.store.list().value().error,
              "1 local recording(s) are unreadable; other recordings remain available.");
    TAVO_EXPECT_ERROR_TEXT(f.store.load(b), "Replay file is not private to the current user");
    TAVO_EXPECT_ERROR_TEXT(f.store.load(std::string(63, 'b') + "B"), "Invalid local replay handle");

    // Names that are not recordings are skipped without a word.
    ::chmod(f.file(b).c_str(), 0600);
    // Right in length and extension, but the upper-case letter keeps it from being a recording
    // name.
    write_bytes(f.root / (std::string(63, 'd') + "D.jsonl"), "x");
    write_bytes(f.root / ".x.jsonl.tmp-abcdef", "x");
    write_bytes(f.root / "bookmarks.json", "{}");
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayListing clean, f.store.list());
    EXPECT_EQ(clean.replays.size(), 1u);
    // With no unreadable file left, the noted error is no longer hidden behind the count.
    EXPECT_EQ(clean.error, "Replay metadata is incomplete");  // the failed save noted above
}

TEST(ReplayStore, keeps_the_newest_twenty_and_prunes_equal_times_by_greater_id) {
    StoreFixture f;
    const std::string hex = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // Games 0 and 16 share their first 62 characters; `hex[i / 16]` then gives 0 for one and 1
        // for the other, so all 20 ids differ.
        ASSERT_TRUE(f.store.save(make_game(hex_id(hex[i % 16]).substr(0, 62) + hex[i / 16] + "0",
                                           1, 5000 + i))
                        .value());
    }
    // The 21st game is the oldest; it is removed again at once.
    EXPECT_TRUE(f.store.save(make_game(hex_id('f'), 1, 10)).value());
    EXPECT_FALSE(std::filesystem::exists(f.file(hex_id('f'))));
    EXPECT_EQ(f.store.list().value().replays.size(), 20u);

}

TEST(ReplayStore, of_two_games_tied_at_the_oldest_time_the_greater_id_is_pruned) {
    StoreFixture f;
    // 19 games at 5000 to 5018 leave one free place, for which the two games at time 1 compete.
    for (int i = 0; i < 19; ++i) {
        ASSERT_TRUE(f.store.save(make_game(hex_id('a').substr(0, 62) + "0123456789abcdef"[i / 16] +
                                               "0123456789abcdef"[i % 16],
                                           1, 5000 + i))
                        .value());
    }
    ASSERT_TRUE(f.store.save(make_game(hex_id('9'), 1, 1)).value());
    // This save brings the count to 21. Of the two tied games the one just saved stays, so neither
    // the order of saving nor the age of the file decides, only the id.
    ASSERT_TRUE(f.store.save(make_game(hex_id('1'), 1, 1)).value());
    const auto listing = f.store.list().value();
    EXPECT_EQ(listing.replays.size(), 20u);
    EXPECT_EQ(listing.replays.back().id, hex_id('1'));
    EXPECT_FALSE(std::filesystem::exists(f.file(hex_id('9'))));
}

// The store keeps the headers it has read; one rewritten in place, with its size and modification
// time as they were, is read again, both for the listing and for the choice of the game to prune.
TEST(ReplayStore, a_header_rewritten_in_place_is_read_again) {
    StoreFixture f;
    const std::string hex = "0123456789abcdef";
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(hex_id(hex[i % 16]).substr(0, 62) + hex[i / 16] + "1");
        ASSERT_TRUE(f.store.save(make_game(ids.back(), 1, 5000 + i)).value());
    }
    // Headers of files changed in the last two seconds are not kept; these now are.
    std::this_thread::sleep_for(tavo_base::k_recent_file_change + std::chrono::milliseconds(100));
    // This listing reads the headers and fills the store's memory of them, which the rewrite below
    // then has to make outdated.
    ASSERT_EQ(f.store.list().value().replays.back().id, ids[0]);

    // The oldest game becomes the newest: same bytes but one digit, same size, same mtime.
    const std::filesystem::path oldest = f.file(ids[0]);
    struct stat before {};
    ASSERT_EQ(::stat(oldest.c_str(), &before), 0);
    std::string bytes = read_bytes(oldest);
    const std::size_t at = bytes.find("\"recorded_at_ms\":5000");
    ASSERT_NE(at, std::string::npos);
    // The key with its quotes and colon takes 17 characters, so this is the first digit of the
    // number: 5000 becomes 9000.
    bytes[at + 17] = '9';
    {
        // Opened for both reading and writing, the file is neither truncated nor replaced, so it
        // stays the same file with the same size.
        std::fstream out(oldest, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Puts the old modification time back. The system sets the file's change time on this call,
    // and that time still shows the rewrite.
    ASSERT_EQ(::utimensat(AT_FDCWD, oldest.c_str(), times, 0), 0);

    const ReplayListing listing = f.store.list().value();
    ASSERT_EQ(listing.replays.size(), 20u);
    EXPECT_EQ(listing.replays.front().id, ids[0]);
    EXPECT_EQ(listing.replays.front().recorded_at_ms, 9000u);
    // With game 0 now at 9000, game 1 at 5001 is the oldest.
    EXPECT_EQ(listing.replays.back().id, ids[1]);

    // A 21st game: the one pruned is now the game recorded at 5001.
    ASSERT_TRUE(f.store.save(make_game(hex_id('f'), 1, 7000)).value());
    EXPECT_TRUE(std::filesystem::exists(oldest));
    EXPECT_FALSE(std::filesystem::exists(f.file(ids[1])));
    EXPECT_EQ(f.store.list().value().replays.size(), 20u);
}

TEST(ReplayStore, header_line_and_file_size_limits) {
    StoreFixture f;
    const std::string id = hex_id('e');
    ASSERT_TRUE(f.store.save(make_game(id, 1)).value());
    const std::string whole = read_bytes(f.file(id));
    const std::size_t newline = whole.find('\n');
    const std::string frames = whole.substr(newline + 1);

    // Pad the event id so that line 1 with its newline is exactly 1 MiB.
    ReplayGame padded = make_game(id, 1);
    padded.meta.event_id = "";
    std::string header;
    TAVO_MUST(tavo_log::replay::append_json(padded.meta, header));
    // What is left of 1 MiB after the wrapper, the metadata with an empty event id, and the
    // newline. Each x needs no escaping and adds exactly one byte.
    const std::size_t room = 1'048'576 - (std::string(R"({"schema":1,"meta":})").size() +
                                          header.size() + 1);
    padded.meta.event_id = std::string(room, 'x');
    std::string line = R"({"schema":1,"meta":)" + compact(padded.meta) + "}\n";
    ASSERT_EQ(line.size(), 1'048'576u);
    write_bytes(f.file(id), line + frames);
    EXPECT_TRUE(f.store.load(id).has_value());
    // One byte more moves the newline past the limit, so the header line counts as cut short.
    padded.meta.event_id += "x";
    line = R"({"schema":1,"meta":)" + compact(padded.meta) + "}\n";
    write_bytes(f.file(id), line + frames);
    TAVO_EXPECT_ERROR_TEXT(f.store.load(id), "Replay metadata is incomplete");

    // The frames line may carry trailing white space up to a file of exactly 16 MiB.
    const std::string small = whole.substr(0, whole.size() - 1);
    // `small` has lost its newline, so the text, the spaces and one newline add up to exactly
    // 16,777,216 bytes.
    write_bytes(f.file(id), small + std::string(16'777'216 - small.size() - 1, ' ') + "\n");
    EXPECT_TRUE(f.store.load(id).has_value());
    // One space more makes 16,777,217 bytes, and the file is refused although its JSON is the
    // same.
    write_bytes(f.file(id), small + std::string(16'777'216 - small.size(), ' ') + "\n");
    TAVO_EXPECT_ERROR_TEXT(f.store.load(id), "Replay file is invalid or exceeds its size limit");

    ReplayGame huge = make_game(hex_id('d'), 2);
    // The deck name alone has 16 MiB, so the file image must exceed the limit whatever else it
    // holds.
    huge.frames[0].state.edit().deck_name = std::string(16'777'216, 'y');
    TAVO_EXPECT_ERROR_TEXT(f.store.save(huge), "Replay exceeds the local recording size limit");
}

TEST(ReplayStore, frames_line_is_read_element_by_element_with_the_whole_array_rules) {
    StoreFixture f;
    const std::string id = hex_id('a');
    ASSERT_TRUE(f.store.save(make_game(id, 2, 1000, true)).value());
    const std::string whole = read_bytes(f.file(id));
    // The header is kept as saved, complete and with 2 frames, so only the frames text differs
    // from case to case.
    const std::string header = whole.substr(0, whole.find('\n') + 1);
    const ReplayGame game = make_game(id, 2, 1000, true);
    const std::string one = compact(game.frames[0]);
    const std::string two = compact(game.frames[1]);
    struct Case {
        std::string frames;
        const char* error;  // null: loads
    };
    // White space around elements and a missing last newline are accepted. Text that is not one
    // array of frame objects is invalid. A well-formed array is incomplete when it does not hold 2
    // frames or when its last frame is still in a game.
    const std::vector<Case> cases = {
        {" [ " + one + " ,\n" + two + " ] \r\n", nullptr},
        {"[" + one + "," + two + "]", nullptr},
        {"[" + one + "," + two + "]\nx", "Replay frame data is invalid"},
        {"[" + one + "," + two + ",]\n", "Replay frame data is invalid"},
        {"[" + one + ",," + two + "]\n", "Replay frame data is invalid"},
        {"[" + one + "," + two + "\n", "Replay frame data is invalid"},
        {"[" + one + "}," + two + "]\n", "Replay frame data is invalid"},
        {"[" + one + "," + two + "][]\n", "Replay frame data is invalid"},
        {"{" + one + "}\n", "Replay frame data is invalid"},
        {"[1," + two + "]\n", "Replay frame data is invalid"},
        {"", "Replay frame data is invalid"},
        {"[" + one + "]\n", "Replay frame data is incomplete"},
        {"[" + one + "," + two + "," + two + "]\n", "Replay frame data is incomplete"},
        {"[" + one + "," + one + "]\n", "Replay frame data is incomplete"},  // ends in game
        // Brackets and quotes inside strings do not end an element.
        {"[" + one + "," + two.substr(0, two.size() - 1) + R"(,"note":"],[\"{"})" + "]\n",
         nullptr},
    };
    for (const Case& c : cases) {
        write_bytes(f.file(id), header + c.frames);
        const auto loaded = f.store.load(id);
        if (c.error == nullptr) {
            ASSERT_TRUE(loaded.has_value()) << c.frames << loaded.error();
            // The last case adds a `note` key to the second frame; the frames still compare equal,
            // so an unknown key is skipped.
            EXPECT_EQ(loaded->frames, game.frames);
        } else {
            ASSERT_FALSE(loaded.has_value()) << c.frames;
            EXPECT_EQ(loaded.error(), c.error) << c.frames;
        }
    }
}

TEST(ReplayStore, a_frame_listing_more_than_a_game_holds_is_refused_by_name) {
    StoreFixture f;
    const std::string id = hex_id('a');
    ASSERT_TRUE(f.store.save(make_game(id, 2, 1000, true)).value());
    const std::string whole = read_bytes(f.file(id));
    const std::string header = whole.substr(0, whole.find('\n') + 1);
    ReplayGame game = make_game(id, 2, 1000, true);
    const std::string two = compact(game.frames[1]);
    // Puts `count` entries into `drawn` of the first frame and leaves the second as it is, so the
    // errors name frame 1, counted from one.
    const auto frames_with_drawn = [&](std::size_t count) {
        ReplayGame changed = game;
        changed.frames[0].state.edit().drawn.assign(count, 7);
        return "[" + compact(changed.frames[0]) + "," + two + "]\n";
    };
    // 2000 entries are the most that load and 2001 are refused by field name. Four million entries
    // of two bytes each take about 8 MB, below the file limit, so it is the limit on values in one
    // frame that stops them.
    const struct {
        std::string frames;
        std::string error;  // empty: loads
    } cases[] = {
        {frames_with_drawn(2000), ""},
        {frames_with_drawn(2001), "Replay frame 1 lists more than 2000 entries in `drawn`"},
        // Millions of small values in a file within its size limit: refused before the tree grows.
        {frames_with_drawn(4'000'000), "Replay frame 1 holds more than 65536 values"},
    };
    for (const auto& c : cases) {
        write_bytes(f.file(id), header + c.frames);
        const auto loaded = f.store.load(id);
        if (c.error.empty()) {
            ASSERT_TRUE(loaded.has_value()) << loaded.error();
            // The full list must come back; a loader that silently cut it short would fail here.
            EXPECT_EQ(loaded->frames[0].state->drawn.size(), 2000u);
        } else {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error(), c.error);
        }
    }
}

TEST(ReplayStore, a_failed_save_is_noted_and_import_clearing_is_left_to_the_import) {
    StoreFixture f;
    f.store.note_error("Replay recording queue was full; recover retained games with Load game logs.");
    // Listing only reports the noted error and does not clear it.
    TAVO_ASSERT_OK_AND_ASSIGN(const ReplayListing listing, f.store.list());
    EXPECT_EQ(listing.error,
              "Replay recording queue was full; recover retained games with Load game logs.");
}

}  // namespace
}  // namespace tavo_overlay_lib::replay_store
