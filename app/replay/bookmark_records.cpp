/*
 * Converts bookmarks and game notes between JSON text and records, and enforces the rules a stored
 * set must meet. On the way in, decode_bookmarks parses the text and StoredBookmarks::read_json
 * builds the records, which settles only their shape. Limits, handles and duplicate notes are
 * checked apart from that by validate_stored, so a caller has to run it after decoding and before
 * encoding. The write_compact methods serve the other direction only: they write the answers to
 * bookmark and note operations, which are not read back here.
 */
#include "app/replay/bookmark_records.hpp"

#include <algorithm>
#include <set>

#include "app/replay/replay_file.hpp"
#include "base/text.hpp"
#include "log/record_fields.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using namespace tavo_log::record_fields;
using tavo_base::fail;
using tavo_base::Result;
using tavo_base::json::Kind;
using tavo_base::json::Node;
using tavo_base::json::ObjectReader;

// Shared by the bookmark and note checks, so a bad handle reads the same from either.
constexpr const char* k_invalid_handle = "Invalid local replay handle";

// Once a reference is present all three numbers are required, so a half-filled one fails the whole
// bookmark. The caller deals with an absent reference and does not come here for it.
Result<BookmarkEventRef> read_event_ref(const Node& node) {
    const auto reader = TAVO_TRY(open_record_or_values(node, "BookmarkEventRef",
                                                      {"game_epoch", "event_seq", "event_index"}));
    BookmarkEventRef ref;
    ref.game_epoch = TAVO_TRY(required<std::uint64_t>(reader, "game_epoch"));
    ref.event_seq = TAVO_TRY(required<std::uint64_t>(reader, "event_seq"));
    ref.event_index = TAVO_TRY(required<std::uint64_t>(reader, "event_index"));
    return ref;
}

// Counts the bytes that start a UTF-8 character by skipping continuation bytes, whose top two bits
// are 10. For the two bytes C3 A9, C3 masks to C0 and counts while A9 masks to 80 and does not,
// giving 1.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

const char* to_string(BookmarkRecordingStatus status) {
    return status == BookmarkRecordingStatus::Retained ? "retained" : "unavailable";
}

}  // namespace

// The JSON is flat although the coordinates sit in the nested `at`. The key names have to stay
// equal to those in Bookmark::visit_fields, or written bookmarks could not be read back.
Result<Bookmark> Bookmark::read_json(const Node& node) {
    const auto reader = TAVO_TRY(open_record_or_values(
        node, "Bookmark",
        {"id", "replay_id", "game_number", "frame_index", "turn_number", "event_ref",
         "frame_digest", "created_at_ms"}));
    Bookmark bookmark;
    bookmark.id = TAVO_TRY(required<std::string>(reader, "id"));
    bookmark.at.replay_id = TAVO_TRY(required<std::string>(reader, "replay_id"));
    bookmark.at.game_number = TAVO_TRY(required<std::uint32_t>(reader, "game_number"));
    bookmark.at.frame_index = TAVO_TRY(required<std::uint64_t>(reader, "frame_index"));
    bookmark.at.turn_number = TAVO_TRY(optional<std::uint32_t>(reader, "turn_number"));
    // A missing key and an explicit null both leave event_ref empty, the state of a bookmark whose
    // frame had no events.
    if (const Node* ref = reader.raw("event_ref"); ref != nullptr && ref->kind != Kind::Null) {
        bookmark.at.event_ref = TAVO_TRY(read_event_ref(*ref));
    }
    bookmark.at.frame_digest = TAVO_TRY(required<std::string>(reader, "frame_digest"));
    bookmark.created_at_ms = TAVO_TRY(required<std::uint64_t>(reader, "created_at_ms"));
    return bookmark;
}

Result<GameNoteRecord> GameNoteRecord::read_json(const Node& node) {
    const auto reader =
        TAVO_TRY(open_record_or_values(node, "GameNoteRecord", {"replay_id", "text"}));
    GameNoteRecord note;
    note.replay_id = TAVO_TRY(required<std::string>(reader, "replay_id"));
    note.text = TAVO_TRY(required<std::string>(reader, "text"));
    return note;
}

// Accepts whatever number fits the schema field; validate_stored is what insists on 1.
Result<StoredBookmarks> StoredBookmarks::read_json(const Node& node) {
    const auto reader = TAVO_TRY(
        open_record_or_values(node, "StoredBookmarks", {"schema", "bookmarks", "game_notes"}));
    StoredBookmarks stored;
    stored.schema = TAVO_TRY(required<std::uint8_t>(reader, "schema"));
    stored.bookmarks = TAVO_TRY(required<std::vector<Bookmark>>(reader, "bookmarks"));
    // Text without game_notes still loads, with an empty list, while encode_bookmarks writes the
    // key even when there are no notes.
    stored.game_notes =
        TAVO_TRY(optional<std::vector<GameNoteRecord>>(reader, "game_notes")).value_or(
            std::vector<GameNoteRecord>());
    return stored;
}

Result<std::string> encode_bookmarks(const StoredBookmarks& stored) {
    std::string text;
    tavo_log::compact::AppendSink sink(text);
    tavo_log::compact::Writer out(sink);
    out.begin_object();
    out.key("schema");
    out.value(stored.schema);
    out.key("bookmarks");
    tavo_log::compact::write_field_value(out, stored.bookmarks);
    out.key("game_notes");
    tavo_log::compact::write_field_value(out, stored.game_notes);
    out.end_object();
    // Checked once at the end, because the writer appends straight into `text`. If it failed, or a
    // string brought in bytes that are not UTF-8, the partial text is dropped and the caller gets
    // an error.
    if (!out.ok() || !tavo_base::text::is_valid_utf8(text)) {
        return fail("Replay bookmark metadata cannot be serialized");
    }
    return text;
}

Result<StoredBookmarks> decode_bookmarks(std::string_view text) {
    const auto node = tavo_base::json::parse_node(text);
    if (!node) return fail("Replay bookmark metadata is invalid");
    auto stored = StoredBookmarks::read_json(*node);
    // The reader's own error, such as a missing key, is replaced by the message used for
    // unparsable text.
    if (!stored) return fail("Replay bookmark metadata is invalid");
    return stored;
}

// Checks form only: the id is not recomputed from the coordinates, and the game and turn numbers
// are not looked at.
Result<void> validate_bookmark(const Bookmark& bookmark) {
    if (!is_replay_handle(bookmark.id) || !is_replay_handle(bookmark.at.replay_id) ||
        !is_replay_handle(bookmark.at.frame_digest)) {
        return fail(k_invalid_handle);
    }
    // The index counts from zero and the limit is inclusive: 5999, the 6000th frame, passes and
    // 6000 fails.
    if (bookmark.at.frame_index > k_max_bookmark_frame_index) {
        return fail("Replay bookmark frame index exceeds the recording limit");
    }
    return {};
}

// The byte test comes first and so bounds the scan for characters. In valid UTF-8 a character
// takes at most 4 bytes, so 4,096 of them just reach 16,384 bytes; text full of stray continuation
// bytes is stopped by the byte limit alone.
bool note_within_limits(std::string_view text) {
    return text.size() <= k_max_note_bytes && code_points(text) <= k_max_note_characters;
}

Result<void> validate_game_notes(const std::vector<GameNoteRecord>& notes) {
    if (notes.size() > k_max_game_notes) {
        return fail("Replay game notes reached their 512-note limit");
    }
    // Holds views into the notes' own strings, which is sound because `notes` is constant and
    // outlives the set.
    std::set<std::string_view> seen;
    for (const GameNoteRecord& note : notes) {
        if (!is_replay_handle(note.replay_id)) return fail(k_invalid_handle);
        // Saving an empty text means deleting the note, so an empty note has no place in a stored
        // set.
        if (note.text.empty()) return fail("Replay game note metadata contains an empty note");
        if (!note_within_limits(note.text)) return fail(k_note_too_long);
        if (!seen.insert(note.replay_id).second) {
            return fail("Replay game note metadata contains duplicate replay ids");
        }
    }
    return {};
}

Result<void> validate_stored(const StoredBookmarks& stored) {
    if (stored.schema != 1 || stored.bookmarks.size() > k_max_bookmarks) {
        return fail("Replay bookmark metadata schema or bounds are invalid");
    }
    for (const Bookmark& bookmark : stored.bookmarks) TAVO_TRY(validate_bookmark(bookmark));
    return validate_game_notes(stored.game_notes);
}

// With times and ids (200, b), (200, a), (300, c) the result is c, a, b. The id tie-break keeps
// the order independent of how the list was arranged before.
void sort_bookmarks(std::vector<Bookmark>& bookmarks) {
    std::stable_sort(bookmarks.begin(), bookmarks.end(), [](const Bookmark& a, const Bookmark& b) {
        if (a.created_at_ms != b.created_at_ms) return a.created_at_ms > b.created_at_ms;
        return a.id < b.id;
    });
}

void BookmarkSummary::write_compact(tavo_log::compact::Writer& out) const {
    out.begin_object();
    // The bookmark's fields go into the same object as the status keys, not into a nested one, so
    // a field added to visit_fields also appears in this answer.
    bookmark.visit_fields([&out](std::string_view name, const auto& member) {
        out.key(name);
        tavo_log::compact::write_field_value(out, member);
    });
    out.key("recording_status");
    out.value(to_string(recording_status));
    out.key("partial");
    out.value(partial);
    out.key("reason");
    out.value(reason);
    out.end_object();
}

void BookmarkListing::write_compact(tavo_log::compact::Writer& out) const {
    out.begin_object();
    out.key("bookmarks");
    out.begin_array();
    for (const BookmarkSummary& summary : bookmarks) summary.write_compact(out);
    out.end_array();
    out.key("error");
    out.value(error);
    out.end_object();
}

void GameNoteResponse::write_compact(tavo_log::compact::Writer& out) const {
    out.begin_object();
    out.key("replayId");
    out.value(replay_id);
    out.key("text");
    out.value(text);
    out.end_object();
}

// A bookmark is partial unless its replay is both complete and untruncated: (true, false) gives
// false, while (true, true) and (false, false) give true.
BookmarkSummary summary_for_retained_bookmark(const Bookmark& bookmark, bool complete,
                                              bool truncated) {
    return BookmarkSummary{bookmark, BookmarkRecordingStatus::Retained, !complete || truncated,
                           std::nullopt};
}

}  // namespace tavo_overlay_lib::replay_store
