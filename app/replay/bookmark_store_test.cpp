/*
 * Checks how a replay store keeps bookmarks and game notes together in bookmarks.json, beside the
 * replay files they refer to. The first tests open the directory themselves and pass its
 * descriptor to the load and write calls, so they can plant exact bytes and expect exact refusals.
 * The later ones use the higher-level calls, where saving a bookmark may first write the live
 * game, and where listing and resolving judge a stored replay by different evidence. The fixture
 * gives a test its own temporary directory, but steps inside a test build on the files left by
 * earlier steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/replay/replay_store.hpp"
#include "app/replay/replay_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using namespace testing;
using tavo_log::replay::ReplayGame;

// Member order matters: root is built from temp and store from root, so temp has to be declared
// first. The fixture does not create the game-replays directory itself, which lets a test start
// without one.
struct BookmarkFixture {
    tavo_base::testing::TempDir temp;
    std::filesystem::path root = temp / "game-replays";
    ReplayStore store{root};

    std::filesystem::path bookmarks() const { return root / "bookmarks.json"; }
    std::filesystem::path file(const std::string& id) const { return root / (id + ".jsonl"); }
    // Opens the storage directory, creating it when absent, and hands the descriptor to the
    // caller. Tests keep the result in a local because dir.get() is usable only while that object
    // lives.
    tavo_base::UniqueFd dir() const { return std::move(*TAVO_MUST(store.check_root(true))); }
};

// Leaves frame_index, turn_number and event_ref at their defaults, so the result equals a stored
// row that reads 0, null, null in those places. Tests that compare against parsed text depend on
// this.
Bookmark stored_bookmark(char fill, std::uint64_t created_at_ms = 5) {
    Bookmark bookmark;
    bookmark.id = hex_id(fill);
    bookmark.at.replay_id = hex_id('a');
    bookmark.at.game_number = 1;
    bookmark.at.frame_digest = hex_id('0');
    bookmark.created_at_ms = created_at_ms;
    return bookmark;
}

TEST(BookmarkFile, missing_file_reads_empty_and_creates_nothing) {
    BookmarkFixture f;
    // The directory is made first so that the missing file, not a missing directory, is what the
    // load meets.
    const auto dir = f.dir();
    TAVO_ASSERT_OK_AND_ASSIGN(const StoredBookmarks stored, f.store.load_bookmarks_locked(dir.get()));
    EXPECT_EQ(stored, StoredBookmarks{});
    EXPECT_FALSE(std::filesystem::exists(f.bookmarks()));
}

TEST(BookmarkFile, round_trip_and_the_array_form) {
    BookmarkFixture f;
    const auto dir = f.dir();
    StoredBookmarks stored;
    // Created at 5, ahead of the second bookmark's 1, so the list is already newest first and the
    // round trip compares equal without reordering.
    Bookmark with_event = stored_bookmark('b');
    with_event.at.turn_number = 4;
    // Epoch 2, sequence 17 and index 3 all differ, so two swapped fields would show up in the text
    // check below.
    with_event.at.event_ref = BookmarkEventRef{2, 17, 3};
    stored.bookmarks = {with_event, stored_bookmark('c', 1)};
    stored.game_notes = {{hex_id('a'), "close game"}};
    TAVO_ASSERT_OK(f.store.write_bookmarks_locked(dir.get(), stored));
    // Owner-only access is also a condition for reading: a file with mode 0644 is refused by the
    // load in a later test.
    EXPECT_EQ(mode_of(f.bookmarks()), 0600u);
    const std::string text = read_bytes(f.bookmarks());
    EXPECT_TRUE(text.starts_with(R"({"schema":1,"bookmarks":[{"id":")" + hex_id('b') + R"(",)"));
    EXPECT_NE(text.find(R"("turn_number":4,"event_ref":{"game_epoch":2,"event_seq":17,)"
                        R"("event_index":3},"frame_digest")"),
              std::string::npos);
    // The second bookmark has neither a turn nor an event, and both are written as null instead of
    // being left out.
    EXPECT_NE(text.find(R"("turn_number":null,"event_ref":null)"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("game_notes":[{"replay_id":")" + hex_id('a') +
                               R"(","text":"close game"}]})"));
    EXPECT_EQ(f.store.load_bookmarks_locked(dir.get()).value(), stored);

    // Arrays of values in key order read the same; unknown keys are dropped at the next write.
    write_bytes(f.bookmarks(),
                R"([1,[[")" + hex_id('b') + R"(",")" + hex_id('a') + R"(",1,0,null,null,")" +
                    hex_id('0') + R"(",5]],[[")" + hex_id('a') + R"(","n"]]])");
    TAVO_ASSERT_OK_AND_ASSIGN(StoredBookmarks from_arrays, f.store.load_bookmarks_locked(dir.get()));
    EXPECT_EQ(from_arrays.bookmarks, std::vector<Bookmark>{stored_bookmark('b')});
    // game_notes is absent here and reads as an empty list, yet the next write puts the key back,
    // so the written form has the same three keys whatever was read.
    write_bytes(f.bookmarks(), R"({"schema":1,"extra":true,"bookmarks":[]})");
    TAVO_ASSERT_OK_AND_ASSIGN(from_arrays, f.store.load_bookmarks_locked(dir.get()));
    EXPECT_TRUE(from_arrays.game_notes.empty());
    TAVO_ASSERT_OK(f.store.write_bookmarks_locked(dir.get(), from_arrays));
    EXPECT_EQ(read_bytes(f.bookmarks()), R"({"schema":1,"bookmarks":[],"game_notes":[]})");
}

TEST(BookmarkFile, refuses_files_that_break_its_rules) {
    BookmarkFixture f;
    const auto dir = f.dir();
    const std::string a = hex_id('a');
    // A row without turn_number and event_ref is still readable: the duplicate-note case below
    // uses such rows and gets as far as the check on notes. IDX is a placeholder that with_index
    // replaces with a bare number.
    const std::string mark = R"({"id":")" + hex_id('b') + R"(","replay_id":")" + a +
                             R"(","game_number":1,"frame_index":IDX,"frame_digest":")" +
                             hex_id('0') + R"(","created_at_ms":1})";
    auto with_index = [&](const char* index) {
        std::string out = mark;
        out.replace(out.find("IDX"), 3, index);
        return out;
    };
    auto note = [](const std::string& id, const std::string& text) {
        return R"({"replay_id":")" + id + R"(","text":")" + text + R"("})";
    };
    struct Case {
        std::string text;
        const char* error;
    };
    std::string many = R"({"schema":1,"bookmarks":[)";
    // One row above the limit of 512. The rows are identical, but the expected error is the one
    // for bounds; two equal rows in the duplicate-note case do not stop the load either.
    for (int i = 0; i < 513; ++i) many += (i ? "," : "") + with_index("0");
    many += "]}";
    // The messages tell two stages apart. Schema 2 is read and then refused by value, while schema
    // 256, a repeated key, a missing bookmarks key or text after the closing brace gives the
    // general message. The handle of 63 letters plus "A" has the right length and fails on its
    // upper-case letter, and 4,097 characters is one more than a note may hold.
    const std::vector<Case> cases = {
        {R"({"schema":1,"bookmarks":[)" + with_index("6000") + "]}",
         "Replay bookmark frame index exceeds the recording limit"},
        {R"({"schema":2,"bookmarks":[]})", "Replay bookmark metadata schema or bounds are invalid"},
        {many, "Replay bookmark metadata schema or bounds are invalid"},
        {R"({"schema":1,"bookmarks":[)" + with_index("0") + "," + with_index("0") +
             R"(],"game_notes":[)" + note(a, "x") + "," + note(a, "y") + "]}",
         "Replay game note metadata contains duplicate replay ids"},
        {R"({"schema":1,"bookmarks":[],"game_notes":[)" + note(a, "") + "]}",
         "Replay game note metadata contains an empty note"},
        {R"({"schema":1,"bookmarks":[],"game_notes":[)" + note(std::string(63, 'a') + "A", "x") +
             "]}",
         "Invalid local replay handle"},
        {R"({"schema":1,"bookmarks":[],"game_notes":[)" + note(a, std::string(4097, 'n')) + "]}",
         "Replay game note exceeds its bounded text limit"},
        {R"({"schema":1,"bookmarks":[],"bookmarks":[]})", "Replay bookmark metadata is invalid"},
        {R"({"schema":1})", "Replay bookmark metadata is invalid"},
        {R"({"schema":1,"bookmarks":[]} x)", "Replay bookmark metadata is invalid"},
        {R"({"schema":256,"bookmarks":[]})", "Replay bookmark metadata is invalid"},
    };
    for (const Case& c : cases) {
        write_bytes(f.bookmarks(), c.text);
        const auto loaded = f.store.load_bookmarks_locked(dir.get());
        // Asserting comes first because error() has no meaning on a successful result. The text is
        // cut to 200 characters since the oversized cases would flood the output.
        ASSERT_FALSE(loaded.has_value()) << c.text.substr(0, 200);
        EXPECT_EQ(loaded.error(), c.error) << c.text.substr(0, 200);
    }

    // Size and privacy.
    const std::string empty = R"({"schema":1,"bookmarks":[]})";
    // Trailing spaces are legal in JSON, so padding changes the size and nothing else. Exactly
    // 1,048,576 bytes still loads; the next write makes it one byte longer and is refused.
    write_bytes(f.bookmarks(), empty + std::string(1'048'576 - empty.size(), ' '));
    EXPECT_TRUE(f.store.load_bookmarks_locked(dir.get()).has_value());
    write_bytes(f.bookmarks(), empty + std::string(1'048'577 - empty.size(), ' '));
    TAVO_EXPECT_ERROR_TEXT(f.store.load_bookmarks_locked(dir.get()),
                           "Replay bookmark metadata is invalid or exceeds its size limit");
    // The same text loaded without error under the helper's default mode, so the wider permissions
    // are the sole cause of this refusal.
    write_bytes(f.bookmarks(), empty, 0644);
    TAVO_EXPECT_ERROR_TEXT(f.store.load_bookmarks_locked(dir.get()),
                           "Replay bookmark metadata is not private to the current user");
    std::filesystem::remove(f.bookmarks());
    // The link's target is not created. Following the link would therefore report a missing file,
    // so the loop error shows that the load refuses the link itself.
    std::filesystem::create_symlink(f.temp / "elsewhere.json", f.bookmarks());
    TAVO_EXPECT_ERROR_TEXT(f.store.load_bookmarks_locked(dir.get()),
                           "Replay storage unavailable (FilesystemLoop)");
    // Writing refuses the link too, instead of replacing it or writing through it.
    TAVO_EXPECT_ERROR_TEXT(f.store.write_bookmarks_locked(dir.get(), StoredBookmarks{}),
                           "Replay bookmark metadata target is not a regular file");
}

TEST(BookmarkFile, a_refused_write_leaves_the_file_as_it_was) {
    BookmarkFixture f;
    const auto dir = f.dir();
    StoredBookmarks stored;
    stored.bookmarks = {stored_bookmark('b')};
    TAVO_ASSERT_OK(f.store.write_bookmarks_locked(dir.get(), stored));
    const std::string before = read_bytes(f.bookmarks());
    // The count is checked before anything reaches the file: 513 copies of a valid bookmark fail
    // on number alone.
    stored.bookmarks.assign(513, stored_bookmark('c'));
    TAVO_EXPECT_ERROR_TEXT(f.store.write_bookmarks_locked(dir.get(), stored),
                           "Replay bookmark metadata schema or bounds are invalid");
    // A list of acceptable length with an upper-case id, so this refusal comes from the id check
    // and not from the bounds.
    stored.bookmarks = {stored_bookmark('C')};
    TAVO_EXPECT_ERROR_TEXT(f.store.write_bookmarks_locked(dir.get(), stored),
                           "Invalid local replay handle");
    EXPECT_EQ(read_bytes(f.bookmarks()), before);
    // Counts the directory entries. Only bookmarks.json may be there, so a refused write must not
    // leave a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.root),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(BookmarkFile, order_is_newest_first_then_id) {
    // The input puts 'c' before 'b' at the same time 5, so the id has to break the tie. Time 9
    // gives d first, then b and c, and time 1 puts a last.
    std::vector<Bookmark> bookmarks = {stored_bookmark('c', 5), stored_bookmark('b', 5),
                                       stored_bookmark('d', 9), stored_bookmark('a', 1)};
    sort_bookmarks(bookmarks);
    std::string order;
    for (const Bookmark& b : bookmarks) order += b.id[0];
    EXPECT_EQ(order, "dbca");
}

TEST(Bookmarks, the_same_moment_twice_is_one_bookmark_and_the_file_is_unchanged) {
    BookmarkFixture f;
    const ReplayGame live = make_game(hex_id('a'), 3);
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkSummary first, f.store.save_bookmark(live));
    EXPECT_EQ(first.recording_status, BookmarkRecordingStatus::Retained);
    EXPECT_TRUE(first.partial);  // a live game is not complete
    EXPECT_FALSE(first.reason);
    // The bookmark takes the last of the three frames, whose zero-based index is 2.
    EXPECT_EQ(first.bookmark.at.frame_index, 2u);
    EXPECT_EQ(first.bookmark.at.turn_number, 2u);
    EXPECT_EQ(first.bookmark.at.event_ref, (BookmarkEventRef{1, 3, 0}));
    EXPECT_EQ(first.bookmark.at.frame_digest, TAVO_MUST(frame_digest(live.frames[2])));
    EXPECT_EQ(f.store.load(live.meta.id).value(), live);  // written before the bookmark

    const std::string before = read_bytes(f.bookmarks());
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkSummary again, f.store.save_bookmark(live));
    // The second save returns the bookmark already stored, with its id and creation time, so no
    // new time is written and the bytes below stay equal.
    EXPECT_EQ(again, first);
    EXPECT_EQ(read_bytes(f.bookmarks()), before);

    // A later moment of the same game is a new bookmark listed first; the file grows.
    const ReplayGame later = make_game(hex_id('a'), 4);
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkSummary second, f.store.save_bookmark(later));
    EXPECT_NE(second.bookmark.id, first.bookmark.id);
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkListing listing, f.store.list_bookmarks());
    ASSERT_EQ(listing.bookmarks.size(), 2u);
    EXPECT_FALSE(listing.error);
    // The new bookmark points at index 3, which the stored three-frame game lacked. The incomplete
    // file had to be brought up to four frames for that bookmark to resolve.
    EXPECT_EQ(f.store.load(live.meta.id).value().frames.size(), 4u);

    std::string json;
    tavo_log::compact::AppendSink sink(json);
    tavo_log::compact::Writer out(sink);
    // The JSON form keeps an absent reason as null, so a reader can count on the key being there.
    first.write_compact(out);
    EXPECT_TRUE(json.ends_with(R"(,"recording_status":"retained","partial":true,"reason":null})"))
        << json;
}

TEST(Bookmarks, stored_replays_decide_whether_the_live_game_is_written) {
    BookmarkFixture f;
    const std::string id = hex_id('b');
    // A complete stored replay is never rewritten.
    ASSERT_TRUE(f.store.save(make_game(id, 5, 1000, true)).value());
    const std::string complete = read_bytes(f.file(id));
    // The live game has three frames and is unfinished, but the stored one has five and is
    // complete. The summary's partial flag follows the stored replay, hence false.
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkSummary summary, f.store.save_bookmark(make_game(id, 3)));
    EXPECT_FALSE(summary.partial);
    EXPECT_EQ(read_bytes(f.file(id)), complete);

    // Another frame at the bookmarked index.
    ReplayGame other = make_game(id, 3);
    // Only the state of frame 2 changes, so replay id and index still match and the frame's
    // content is what tells the two apart.
    other.frames[2].state.edit().life_opp = 7;
    TAVO_EXPECT_ERROR_TEXT(f.store.save_bookmark(other),
                           "Existing replay does not contain the exact bookmarked frame");
    // Refused even though a complete replay with this id is on disk: a bookmark is taken from the
    // live game's last frame, and here there is none.
    ReplayGame no_frames = make_game(id, 0);
    TAVO_EXPECT_ERROR_TEXT(f.store.save_bookmark(no_frames), "Current replay has no frame");

    // An incomplete stored replay with more frames stays as stored.
    const std::string c = hex_id('c');
    ASSERT_TRUE(f.store.save(make_game(c, 6)).value());
    const std::string six = read_bytes(f.file(c));
    // The live game's last index is 3, which the six stored frames already contain. Rewriting from
    // four frames would lose the last two.
    TAVO_ASSERT_OK(f.store.save_bookmark(make_game(c, 4)));
    EXPECT_EQ(read_bytes(f.file(c)), six);
}

TEST(Bookmarks, the_bookmark_limit_refuses_new_moments_only) {
    BookmarkFixture f;
    const ReplayGame live = make_game(hex_id('a'), 2);
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkSummary kept, f.store.save_bookmark(live));
    const auto dir = f.dir();
    StoredBookmarks stored = f.store.load_bookmarks_locked(dir.get()).value();
    // The bookmark saved above counts towards the limit, so 511 fillers are added. Their suffixes
    // run from 100 to 610, three digits throughout, which keeps the ids 64 characters long and
    // distinct.
    for (int i = 0; stored.bookmarks.size() < 512; ++i) {
        Bookmark filler = stored_bookmark('e');
        filler.id = hex_id('e').substr(0, 61) + std::to_string(100 + i);
        stored.bookmarks.push_back(filler);
    }
    TAVO_ASSERT_OK(f.store.write_bookmarks_locked(dir.get(), stored));
    TAVO_EXPECT_ERROR_TEXT(f.store.save_bookmark(make_game(hex_id('a'), 3)),
                           "Replay bookmark metadata reached its 512-bookmark limit");
    // Saving a known moment must look for the existing bookmark before testing the limit;
    // otherwise this call would fail on the full list.
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkSummary again, f.store.save_bookmark(live));
    EXPECT_EQ(again.bookmark, kept.bookmark);
}

TEST(Bookmarks, pruned_and_edited_replays_show_as_unavailable) {
    BookmarkFixture f;
    const ReplayGame live = make_game(hex_id('a'), 3);
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkSummary made, f.store.save_bookmark(live));
    TAVO_ASSERT_OK_AND_ASSIGN(const ResolvedBookmark opened,
                              f.store.resolve_bookmark(made.bookmark.id));
    EXPECT_FALSE(opened.unavailable);
    EXPECT_EQ(opened.game, live);

    // The bookmarked frame edited on disk: the listing reads line 1 only.
    const std::string whole = read_bytes(f.file(live.meta.id));
    std::string edited = whole;
    // Searching from the end finds the value in the last frame, the bookmarked one. Old and new
    // text are both 12 characters long, so the rest of the file keeps its place.
    const std::size_t life = edited.rfind(R"("life_me":18)");
    ASSERT_NE(life, std::string::npos);
    edited.replace(life, 12, R"("life_me":17)");
    write_bytes(f.file(live.meta.id), edited);
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkListing listing, f.store.list_bookmarks());
    EXPECT_EQ(listing.bookmarks.at(0).recording_status, BookmarkRecordingStatus::Retained);
    // Resolving loads the frames and compares the bookmarked one, so it notices what the listing
    // above did not. The reason is given and the game is withheld.
    TAVO_ASSERT_OK_AND_ASSIGN(const ResolvedBookmark changed,
                              f.store.resolve_bookmark(made.bookmark.id));
    EXPECT_TRUE(changed.unavailable);
    EXPECT_EQ(changed.reason, "Stored replay no longer matches the bookmarked frame");
    EXPECT_FALSE(changed.game);

    // Fewer frames on disk.
    const ReplayGame shorter = make_game(hex_id('a'), 2);
    // Removed first so that the two-frame game is stored afresh. It has indexes 0 and 1, while the
    // bookmark needs 2; the listing and the resolve report that with different texts.
    std::filesystem::remove(f.file(live.meta.id));
    ASSERT_TRUE(f.store.save(shorter).value());
    EXPECT_EQ(f.store.list_bookmarks().value().bookmarks.at(0).reason,
              "Stored replay metadata does not contain the bookmarked frame");
    EXPECT_EQ(f.store.resolve_bookmark(made.bookmark.id).value().reason,
              "Stored replay no longer contains the bookmarked frame");

    // Pruned.
    std::filesystem::remove(f.file(live.meta.id));
    // The bookmark stays listed after its replay is gone, and it then counts as partial.
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkListing pruned, f.store.list_bookmarks());
    EXPECT_EQ(pruned.bookmarks.at(0).recording_status, BookmarkRecordingStatus::Unavailable);
    EXPECT_TRUE(pruned.bookmarks.at(0).partial);
    EXPECT_EQ(pruned.bookmarks.at(0).reason, "Replay storage unavailable (NotFound)");
    TAVO_ASSERT_OK_AND_ASSIGN(const ResolvedBookmark gone,
                              f.store.resolve_bookmark(made.bookmark.id));
    EXPECT_TRUE(gone.unavailable);
    EXPECT_EQ(gone.reason, "Replay storage unavailable (NotFound)");

    // A known bookmark with a lost replay is a normal result marked unavailable, as above. An id
    // that is not stored, or is malformed, is an error instead.
    TAVO_EXPECT_ERROR_TEXT(f.store.resolve_bookmark(hex_id('f')), "Unknown replay bookmark");
    TAVO_EXPECT_ERROR_TEXT(f.store.resolve_bookmark(std::string(63, 'f') + "F"),
                           "Invalid bookmark id");
}

TEST(Bookmarks, without_a_directory) {
    BookmarkFixture f;
    // Reads answer with empty values when there is no directory, and removing a note that cannot
    // exist succeeds. Storing a note or resolving a bookmark fails, and none of these calls
    // creates the directory.
    TAVO_ASSERT_OK_AND_ASSIGN(const BookmarkListing listing, f.store.list_bookmarks());
    EXPECT_TRUE(listing.bookmarks.empty());
    EXPECT_EQ(f.store.get_game_note(hex_id('a')).value(), (GameNoteResponse{hex_id('a'), ""}));
    TAVO_EXPECT_ERROR_TEXT(f.store.save_game_note(hex_id('a'), "x"), "Replay storage is unavailable");
    EXPECT_EQ(f.store.save_game_note(hex_id('a'), "").value(), (GameNoteResponse{hex_id('a'), ""}));
    TAVO_EXPECT_ERROR_TEXT(f.store.resolve_bookmark(hex_id('a')), "Replay storage is unavailable");
    EXPECT_FALSE(std::filesystem::exists(f.root));
}

TEST(GameNotes, save_replace_remove_and_limits) {
    BookmarkFixture f;
    const std::string a = hex_id('a');
    // The first note for a game is accepted only if its replay is stored, so the replay goes in
    // before the notes.
    ASSERT_TRUE(f.store.save(make_game(a, 1)).value());
    const std::string longest(4096, 'n');
    EXPECT_EQ(f.store.save_game_note(a, longest).value().text, longest);
    EXPECT_EQ(f.store.get_game_note(a).value().text, longest);
    TAVO_EXPECT_ERROR_TEXT(f.store.save_game_note(a, longest + "n"),
                           "Replay game note exceeds its bounded text limit");
    // 4,096 characters of two bytes each pass; the byte bound is 16,384.
    std::string accented;
    // Adds one two-byte character per pass, 8,192 bytes in the end, which shows that the limit of
    // 4,096 is not a byte count.
    for (int i = 0; i < 4096; ++i) accented += "\xC3\xA9";
    EXPECT_TRUE(f.store.save_game_note(a, accented).has_value());
    EXPECT_EQ(f.store.save_game_note(a, "   ").value().text, "   ");  // kept as sent
    EXPECT_EQ(f.store.get_game_note(a).value().text, "   ");
    TAVO_EXPECT_ERROR_TEXT(f.store.get_game_note(std::string(63, 'a') + "A"),
                           "Invalid local replay handle");

    // Empty text removes the note, unlike the three spaces above, and a removed note reads back as
    // empty text.
    EXPECT_EQ(f.store.save_game_note(a, "").value().text, "");
    EXPECT_EQ(f.store.get_game_note(a).value().text, "");
    const std::string before = read_bytes(f.bookmarks());
    // Nothing is stored for this id, neither note nor replay, yet removal succeeds and leaves the
    // file's bytes alone.
    EXPECT_EQ(f.store.save_game_note(hex_id('b'), "").value().text, "");
    EXPECT_EQ(read_bytes(f.bookmarks()), before);

    // A new note needs its replay; a note outlives it.
    TAVO_EXPECT_ERROR_TEXT(f.store.save_game_note(hex_id('b'), "x"),
                           "Replay storage unavailable (NotFound)");
    TAVO_ASSERT_OK(f.store.save_game_note(a, "first"));
    std::filesystem::remove(f.file(a));
    // The replay is checked for new notes, not for replacements, so this succeeds after the file
    // was removed.
    EXPECT_EQ(f.store.save_game_note(a, "second").value().text, "second");

    // 512 notes: a 513th fails, replacing one still works.
    ASSERT_TRUE(f.store.save(make_game(hex_id('c'), 1)).value());
    const auto dir = f.dir();
    StoredBookmarks stored = f.store.load_bookmarks_locked(dir.get()).value();
    // The note for a is already present, so 511 are added, with three-digit suffixes from 100 to
    // 610. The replay saved for c makes the limit, not a missing replay, the cause of the next
    // refusal.
    for (int i = 0; stored.game_notes.size() < 512; ++i) {
        stored.game_notes.push_back({hex_id('d').substr(0, 61) + std::to_string(100 + i), "n"});
    }
    TAVO_ASSERT_OK(f.store.write_bookmarks_locked(dir.get(), stored));
    const std::string full = read_bytes(f.bookmarks());
    TAVO_EXPECT_ERROR_TEXT(f.store.save_game_note(hex_id('c'), "x"),
                           "Replay game notes reached their 512-note limit");
    EXPECT_EQ(read_bytes(f.bookmarks()), full);
    EXPECT_EQ(f.store.save_game_note(a, "third").value().text, "third");

    std::string json;
    tavo_log::compact::AppendSink sink(json);
    tavo_log::compact::Writer out(sink);
    GameNoteResponse{a, "t"}.write_compact(out);
    // The response spells its key replayId, while the file on disk uses replay_id.
    EXPECT_EQ(json, R"({"replayId":")" + a + R"(","text":"t"})");
}

}  // namespace
}  // namespace tavo_overlay_lib::replay_store
