// The bookmark file under the store lock, and the bookmark and note operations over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "app/replay/replay_store.hpp"
#include "base/time.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::UniqueFd;
using tavo_log::replay::ReplayFrame;
using tavo_log::replay::ReplayGame;

constexpr const char* k_bookmarks_file = "bookmarks.json";
// Reported when saving a bookmark; the text after it is the counterpart for resolving one.
constexpr const char* k_not_exact = "Existing replay does not contain the exact bookmarked frame";
constexpr const char* k_no_longer_matches = "Stored replay no longer matches the bookmarked frame";

std::string replay_file_name(std::string_view id) {
    return std::string(id) + ".jsonl";
}

// Two frames match when their digests do.
Result<bool> frames_match(const ReplayFrame& a, const ReplayFrame& b) {
    return TAVO_TRY(frame_digest(a)) == TAVO_TRY(frame_digest(b));
}

// A clock before 1970 gives a negative time, which the cast would turn into a huge number that
// sorts as the newest bookmark. Zero sorts it last instead.
std::uint64_t clock_ms() {
    const std::int64_t now = tavo_base::time::now_ms();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// Partial is set to true here, since nothing is known to be whole about a recording that cannot be
// used.
BookmarkSummary unavailable(const Bookmark& bookmark, std::string reason) {
    return BookmarkSummary{bookmark, BookmarkRecordingStatus::Unavailable, true,
                           std::move(reason)};
}

}  // namespace

// Expects the caller to hold the store lock, and gives back only a set that has passed
// validate_stored, so the operations below can rely on its limits and on one note per replay.
Result<StoredBookmarks> ReplayStore::load_bookmarks_locked(int dir_fd) const {
    TAVO_TRY(validate_root_handle(dir_fd));
    // O_NOFOLLOW refuses a symbolic link in place of the file. O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the regular-file test below then rejects.
    UniqueFd fd(::openat(dir_fd, k_bookmarks_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // A file that does not exist yet is an empty set with schema 1, not an error; other open
        // failures are reported.
        if (errno == ENOENT) return StoredBookmarks{};
        return fail(io_error(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error(errno));
    if (!S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > k_max_bookmarks_file_bytes) {
        return fail("Replay bookmark metadata is invalid or exceeds its size limit");
    }
    // Works on the open descriptor, so the file checked is the one read. It has to come before the
    // descriptor is moved into the reader.
    TAVO_TRY(check_private_file(fd.get(), k_bookmarks_label));

    BufferedFile reader(std::move(fd));
    std::string text;
    while (true) {
        const std::string_view chunk = TAVO_TRY(reader.next_chunk());
        if (chunk.empty()) break;
        // The size from fstat can be out of date if the file grows during the read, so the limit
        // is applied again before each append and `text` does not pass 1,048,576 bytes.
        if (text.size() + chunk.size() > k_max_bookmarks_file_bytes) {
            return fail("Replay bookmark metadata is invalid or exceeds its size limit");
        }
        text.append(chunk);
    }
    StoredBookmarks stored = TAVO_TRY(decode_bookmarks(text));
    // Decoding proves only the shape; this adds the schema, count, handle and duplicate rules.
    TAVO_TRY(validate_stored(stored));
    return stored;
}

// Applies the same rules as loading before anything is written, so a set that the next load would
// refuse does not replace the file.
Result<void> ReplayStore::write_bookmarks_locked(int dir_fd, const StoredBookmarks& stored) const {
    TAVO_TRY(validate_root_handle(dir_fd));
    TAVO_TRY(validate_stored(stored));
    const std::string text = TAVO_TRY(encode_bookmarks(stored));
    // The separate limits do not guarantee this one: 512 notes of 16,384 bytes come to 8,388,608
    // bytes, eight times the file limit.
    if (text.size() > k_max_bookmarks_file_bytes) {
        return fail("Replay bookmark metadata exceeds its size limit");
    }
    return atomic_write_file(dir_fd, k_bookmarks_file, text, k_bookmarks_label);
}

// Bookmarks the last frame of the game as it stands. The save path and the later check in
// resolve_bookmark both depend on how the coordinates are chosen here.
Result<Bookmark> bookmark_for_game(const ReplayGame& game) {
    if (game.frames.empty()) return fail("Current replay has no frame");
    const ReplayFrame& frame = game.frames.back();
    BookmarkCoordinates coordinates;
    coordinates.replay_id = game.meta.id;
    coordinates.game_number = game.meta.game_number;
    coordinates.frame_index = game.frames.size() - 1;
    coordinates.turn_number = frame.turn.number;
    // Refers to the last event of the frame, so a frame with 3 events gives event_index 2. Without
    // events the reference stays empty, and resolve_bookmark expects exactly that.
    if (!frame.events.empty()) {
        coordinates.event_ref = BookmarkEventRef{frame.events.back().game_epoch,
                                                 frame.events.back().seq,
                                                 frame.events.size() - 1};
    }
    coordinates.frame_digest = TAVO_TRY(frame_digest(frame));
    // The frame digest is already in the coordinates at this point and the creation time is not
    // part of them. Bookmarking the same frame twice therefore gives the same id, which
    // save_bookmark uses to spot a repeat.
    std::string id = TAVO_TRY(bookmark_id(coordinates));
    return Bookmark{std::move(id), std::move(coordinates), clock_ms()};
}

// Works in two stages under one lock: first it makes sure the replay file holds the exact last
// frame of `game`, then it adds the bookmark. If the second stage fails, the replay written by the
// first stays.
Result<BookmarkSummary> ReplayStore::save_bookmark(const ReplayGame& game) {
    const Locked locked = TAVO_TRY(lock_root(true));
    const auto& root = locked.root;
    if (!root) return fail(k_storage_unavailable);
    const int dir = root->get();
    // Has to precede the subtraction, which would wrap around for an empty list.
    if (game.frames.empty()) return fail("Current replay has no frame");
    const std::size_t last = game.frames.size() - 1;

    // The replay file must hold the bookmarked frame before the bookmark names it.
    std::optional<ReplayGame> stored;
    bool write = true;
    struct stat st {};
    if (::fstatat(dir, replay_file_name(game.meta.id).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        stored = TAVO_TRY(load_locked(dir, game.meta.id));
        // When the file is shorter than the game there is no frame to compare: with 10 frames in
        // the game and 7 on file, index 9 is missing and `write` stays true.
        if (last < stored->frames.size()) {
            if (!TAVO_TRY(frames_match(stored->frames[last], game.frames[last]))) {
                return fail(k_not_exact);
            }
            // The file is rewritten only while it is incomplete and no longer than the game. With
            // 12 frames on file and 10 in the game, writing would lose two, so the file is kept.
            write = !stored->meta.complete && stored->frames.size() <= game.frames.size();
        }
    }
    if (write) {
        TAVO_TRY(save_game_locked(game, dir));
        // Read back so that the check below judges what the file holds and not what was meant to
        // be written.
        stored = TAVO_TRY(load_locked(dir, game.meta.id));
    }
    // Both paths meet here with `stored` filled, either by the first load or by the reload. The
    // bounds test stands before the frame access and must stay there.
    if (stored->meta.game_number != game.meta.game_number || last >= stored->frames.size() ||
        !TAVO_TRY(frames_match(stored->frames[last], game.frames[last]))) {
        return fail(k_not_exact);
    }

    StoredBookmarks bookmarks = TAVO_TRY(load_bookmarks_locked(dir));
    Bookmark bookmark = TAVO_TRY(bookmark_for_game(game));
    const bool complete = stored->meta.complete;
    const bool truncated = stored->meta.truncated;
    // A repeated bookmark returns the existing entry with its first creation time and writes
    // nothing. This comes before the limit check, so it also succeeds when 512 bookmarks are
    // stored.
    for (const Bookmark& existing : bookmarks.bookmarks) {
        if (existing.id == bookmark.id) {
            return summary_for_retained_bookmark(existing, complete, truncated);
        }
    }
    if (bookmarks.bookmarks.size() >= k_max_bookmarks) {
        return fail("Replay bookmark metadata reached its 512-bookmark limit");
    }
    bookmarks.bookmarks.push_back(bookmark);
    // The file keeps its bookmarks in sorted order and list_bookmarks returns them as loaded, so
    // sorting has to happen before the write.
    sort_bookmarks(bookmarks.bookmarks);
    TAVO_TRY(write_bookmarks_locked(dir, bookmarks));
    return summary_for_retained_bookmark(bookmark, complete, truncated);
}

// Judges each bookmark by its replay's header alone, without loading frames or comparing digests.
// A bookmark listed as retained can therefore still turn out unavailable in resolve_bookmark.
Result<BookmarkListing> ReplayStore::list_bookmarks() {
    const Locked locked = TAVO_TRY(lock_root(false));
    const auto& root = locked.root;
    if (!root) return BookmarkListing{};
    const int dir = root->get();
    const StoredBookmarks stored = TAVO_TRY(load_bookmarks_locked(dir));

    // Each bookmarked replay's header is read once per listing.
    std::map<std::string, Result<tavo_log::replay::ReplayMeta>> headers;
    BookmarkListing listing;
    for (const Bookmark& bookmark : stored.bookmarks) {
        auto found = headers.find(bookmark.at.replay_id);
        if (found == headers.end()) {
            auto header = read_header(dir, replay_file_name(bookmark.at.replay_id));
            Result<tavo_log::replay::ReplayMeta> meta =
                header ? Result<tavo_log::replay::ReplayMeta>(std::move(header->meta))
                       : Result<tavo_log::replay::ReplayMeta>(fail(header.error()));
            // Failed reads are kept as well, so several bookmarks of one unreadable replay share a
            // single attempt and the same reason.
            found = headers.emplace(bookmark.at.replay_id, std::move(meta)).first;
        }
        const auto& meta = found->second;
        if (!meta) {
            listing.bookmarks.push_back(unavailable(bookmark, meta.error()));
        } else if (meta->id != bookmark.at.replay_id ||
                   meta->game_number != bookmark.at.game_number ||
                   meta->frame_count <= bookmark.at.frame_index) {
            listing.bookmarks.push_back(
                unavailable(bookmark, "Stored replay metadata does not contain the bookmarked frame"));
        } else {
            listing.bookmarks.push_back(
                summary_for_retained_bookmark(bookmark, meta->complete, meta->truncated));
        }
    }
    return listing;
}

// Separates two kinds of failure. A malformed or unknown id and trouble with the store or bookmark
// file are errors, while a replay that cannot be loaded or no longer matches gives a normal result
// with a reason.
Result<ResolvedBookmark> ReplayStore::resolve_bookmark(std::string_view bookmark_id_text) {
    if (!is_replay_handle(bookmark_id_text)) return fail("Invalid bookmark id");
    const Locked locked = TAVO_TRY(lock_root(false));
    const auto& root = locked.root;
    if (!root) return fail(k_storage_unavailable);
    const int dir = root->get();
    const StoredBookmarks stored = TAVO_TRY(load_bookmarks_locked(dir));

    const Bookmark* found = nullptr;
    for (const Bookmark& bookmark : stored.bookmarks) {
        if (bookmark.id == bookmark_id_text) {
            found = &bookmark;
            break;
        }
    }
    if (found == nullptr) return fail("Unknown replay bookmark");
    // Starts out as unavailable, so the early returns below only have to add their reason.
    ResolvedBookmark resolved{*found, std::nullopt, std::nullopt, true};

    auto game = load_locked(dir, found->at.replay_id);
    if (!game) {
        resolved.reason = game.error();
        return resolved;
    }
    // Guards the frame access that follows; a stored replay may now be shorter than when the
    // bookmark was made.
    if (found->at.frame_index >= game->frames.size()) {
        resolved.reason = "Stored replay no longer contains the bookmarked frame";
        return resolved;
    }
    const ReplayFrame& frame = game->frames[found->at.frame_index];
    bool same = game->meta.id == found->at.replay_id &&
                game->meta.game_number == found->at.game_number &&
                frame.turn.number == found->at.turn_number;
    if (same && !frame.events.empty()) {
        // Mirrors bookmark_for_game: the reference must name the frame's last event. If the
        // bookmark was made at 2 events and the frame now has 3, index 1 differs from 2 and the
        // match fails.
        same = found->at.event_ref &&
               found->at.event_ref->game_epoch == frame.events.back().game_epoch &&
               found->at.event_ref->event_seq == frame.events.back().seq &&
               found->at.event_ref->event_index == frame.events.size() - 1;
    } else if (same) {
        // A frame without events matches only a bookmark that has no event reference.
        same = !found->at.event_ref;
    }
    if (!same) {
        resolved.reason = k_no_longer_matches;
        return resolved;
    }
    // The digest is computed last, after the cheaper comparisons, and catches changes within the
    // frame that the coordinates do not show. Failing to compute it is returned as an error, not
    // as a reason.
    if (TAVO_TRY(frame_digest(frame)) != found->at.frame_digest) {
        resolved.reason = k_no_longer_matches;
        return resolved;
    }
    // `frame` refers into this game, so it must not be used after the move.
    resolved.game = std::move(*game);
    resolved.unavailable = false;
    return resolved;
}

// A replay without a note, or a store that is not there, gives an empty text and no error. Stored
// notes cannot be empty, so an empty answer means there is no note.
Result<GameNoteResponse> ReplayStore::get_game_note(std::string_view replay_id) {
    if (!is_replay_handle(replay_id)) return fail("Invalid local replay handle");
    const Locked locked = TAVO_TRY(lock_root(false));
    const auto& root = locked.root;
    GameNoteResponse response{std::string(replay_id), ""};
    if (!root) return response;
    const StoredBookmarks stored = TAVO_TRY(load_bookmarks_locked(root->get()));
    for (const GameNoteRecord& note : stored.game_notes) {
        if (note.replay_id == replay_id) {
            response.text = note.text;
            break;
        }
    }
    return response;
}

// An empty text deletes the note; other text adds or replaces it. The answer repeats the text
// given.
Result<GameNoteResponse> ReplayStore::save_game_note(std::string_view replay_id,
                                                     std::string_view text) {
    if (!is_replay_handle(replay_id)) return fail("Invalid local replay handle");
    if (!note_within_limits(text)) return fail(k_note_too_long);
    const Locked locked = TAVO_TRY(lock_root(false));
    const auto& root = locked.root;
    GameNoteResponse response{std::string(replay_id), std::string(text)};
    // Without a store there is nothing to delete, so an empty text succeeds, but a real note has
    // nowhere to go and fails.
    if (!root) {
        if (text.empty()) return response;
        return fail(k_storage_unavailable);
    }
    const int dir = root->get();
    StoredBookmarks stored = TAVO_TRY(load_bookmarks_locked(dir));
    auto& notes = stored.game_notes;
    const auto found = std::find_if(notes.begin(), notes.end(), [&](const GameNoteRecord& note) {
        return note.replay_id == replay_id;
    });
    // Changing or deleting an existing note does not load the replay, so it still works after the
    // replay has gone. Replacing the text in place keeps the note's position in the list.
    if (found != notes.end()) {
        if (text.empty()) {
            notes.erase(found);
        } else {
            found->text = std::string(text);
        }
    } else {
        if (text.empty()) return response;
        // Loaded only to prove that the replay exists and can be read; the result is dropped. A
        // new note for a replay that fails this is refused.
        TAVO_TRY(load_locked(dir, replay_id));
        notes.push_back(GameNoteRecord{std::string(replay_id), std::string(text)});
    }
    // The limit on notes takes effect here: a 513th note is turned down by the validation inside
    // the write, and the file keeps its earlier contents.
    TAVO_TRY(write_bookmarks_locked(dir, stored));
    return response;
}

}  // namespace tavo_overlay_lib::replay_store
