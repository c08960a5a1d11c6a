#pragma once
// The records of "bookmarks.json" (every bookmark and game note, one compact JSON object) and
// the answers of the bookmark and note operations, with their invariants and their order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/replay/replay_digest.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "log/compact_writer.hpp"

namespace tavo_overlay_lib::replay_store {

inline constexpr std::size_t k_max_bookmarks = 512;
inline constexpr std::size_t k_max_game_notes = 512;
inline constexpr std::size_t k_max_bookmarks_file_bytes = 1'048'576;
inline constexpr std::size_t k_max_note_bytes = 16'384;
inline constexpr std::size_t k_max_note_characters = 4'096;
inline constexpr std::uint64_t k_max_bookmark_frame_index = 5999;

inline constexpr const char* k_bookmarks_label = "Replay bookmark metadata";
inline constexpr const char* k_note_too_long = "Replay game note exceeds its bounded text limit";

// A bookmark: its id (the digest of its coordinates), where it points and when it was made.
struct Bookmark {
    std::string id;
    BookmarkCoordinates at;
    std::uint64_t created_at_ms = 0;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("id", id);
        visit("replay_id", at.replay_id);
        visit("game_number", at.game_number);
        visit("frame_index", at.frame_index);
        visit("turn_number", at.turn_number);
        visit("event_ref", at.event_ref);
        visit("frame_digest", at.frame_digest);
        visit("created_at_ms", created_at_ms);
    }
    static tavo_base::Result<Bookmark> read_json(const tavo_base::json::Node& node);
    bool operator==(const Bookmark&) const = default;
};

struct GameNoteRecord {
    std::string replay_id;
    std::string text;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("replay_id", replay_id);
        visit("text", text);
    }
    static tavo_base::Result<GameNoteRecord> read_json(const tavo_base::json::Node& node);
    bool operator==(const GameNoteRecord&) const = default;
};

// The whole file in memory.
struct StoredBookmarks {
    std::vector<Bookmark> bookmarks;  // bookmark order
    std::vector<GameNoteRecord> game_notes;  // in the order first saved
    std::uint8_t schema = 1;

    static tavo_base::Result<StoredBookmarks> read_json(const tavo_base::json::Node& node);
    bool operator==(const StoredBookmarks&) const = default;
};

// The file's text: {"schema":1,"bookmarks":[...],"game_notes":[...]} without a newline.
tavo_base::Result<std::string> encode_bookmarks(const StoredBookmarks& stored);
// The text read back; "Replay bookmark metadata is invalid" for anything but that form.
tavo_base::Result<StoredBookmarks> decode_bookmarks(std::string_view text);

// The ids are 64 lower-case hex characters and the frame index within a recording.
tavo_base::Result<void> validate_bookmark(const Bookmark& bookmark);
// At most 512 notes, each for a distinct replay and with a bounded, non-empty text.
tavo_base::Result<void> validate_game_notes(const std::vector<GameNoteRecord>& notes);
// The schema and count rule, then every bookmark, then the notes.
tavo_base::Result<void> validate_stored(const StoredBookmarks& stored);
// At most 16,384 bytes and 4,096 characters.
bool note_within_limits(std::string_view text);

// Newest first; equal times by id, byte by byte. Stable.
void sort_bookmarks(std::vector<Bookmark>& bookmarks);

enum class BookmarkRecordingStatus { Retained, Unavailable };

struct BookmarkSummary {
    Bookmark bookmark;
    BookmarkRecordingStatus recording_status = BookmarkRecordingStatus::Retained;
    bool partial = false;
    std::optional<std::string> reason;

    // The bookmark's eight keys, then "recording_status", "partial", "reason".
    void write_compact(tavo_log::compact::Writer& out) const;
    bool operator==(const BookmarkSummary&) const = default;
};

struct BookmarkListing {
    std::vector<BookmarkSummary> bookmarks;
    std::optional<std::string> error;

    void write_compact(tavo_log::compact::Writer& out) const;
};

struct GameNoteResponse {
    std::string replay_id;  // written as "replayId"
    std::string text;

    void write_compact(tavo_log::compact::Writer& out) const;
    bool operator==(const GameNoteResponse&) const = default;
};

BookmarkSummary summary_for_retained_bookmark(const Bookmark& bookmark, bool complete,
                                              bool truncated);

}  // namespace tavo_overlay_lib::replay_store
