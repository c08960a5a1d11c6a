#pragma once
// The private store of recorded games: one "{id}.jsonl" file per game in the replay directory
// (a header line and a frames line), the newest 20 kept, plus "bookmarks.json" with the user's
// bookmarks and notes. Every file operation goes through a directory handle that was checked to
// be a private directory of the effective user; nothing is opened through a symbolic link.
//
// Failures are plain sentences the commands show unchanged. All file work runs under the store
// lock; the error state (last noted failure and their count) sits under a separate status lock,
// always taken after the store lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>


#include "app/replay/bookmark_records.hpp"
#include "app/replay/replay_file.hpp"
#include "base/file_identity.hpp"
#include "base/poison_mutex.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "log/compact_writer.hpp"
#include "log/replay_records.hpp"

namespace tavo_log::matchtrack {
class MatchTracker;
}

namespace tavo_overlay_lib::replay_store {

inline constexpr std::size_t k_max_stored_games = 20;

inline constexpr const char* k_storage_unavailable = "Replay storage is unavailable";
inline constexpr const char* k_status_unavailable = "Replay status is unavailable";

struct ReplayListing {
    std::vector<tavo_log::replay::ReplayMeta> replays;  // newest first
    std::optional<std::string> error;

    void write_compact(tavo_log::compact::Writer& out) const;
};

struct ReplayImport {
    std::vector<tavo_log::replay::ReplayMeta> replays;
    std::optional<std::string> error;
    std::uint64_t imported_count = 0;

    void write_compact(tavo_log::compact::Writer& out) const;
};

// A stored bookmark opened again: the game only when the bookmarked frame is still there.
struct ResolvedBookmark {
    Bookmark bookmark;
    std::optional<tavo_log::replay::ReplayGame> game;
    std::optional<std::string> reason;
    bool unavailable = false;
};

// A new bookmark of the game's last frame, made now.
tavo_base::Result<Bookmark> bookmark_for_game(const tavo_log::replay::ReplayGame& game);

class ReplayStore {
  public:
    explicit ReplayStore(std::filesystem::path root);
    ReplayStore(const ReplayStore&) = delete;
    ReplayStore& operator=(const ReplayStore&) = delete;

    const std::filesystem::path& root() const { return m_root; }

    // ---- Replay files ----

    // True when the game's file was written; false when a better file of the same game was kept
    // (more frames, or complete over incomplete). Failures are also noted in the error state.
    tavo_base::Result<bool> save(const tavo_log::replay::ReplayGame& game);
    tavo_base::Result<tavo_log::replay::ReplayGame> load(std::string_view replay_id);
    tavo_base::Result<ReplayListing> list();
    void note_error(std::string text);

    // ---- Bookmarks and notes ----

    tavo_base::Result<BookmarkSummary> save_bookmark(const tavo_log::replay::ReplayGame& game);
    tavo_base::Result<BookmarkListing> list_bookmarks();
    tavo_base::Result<ResolvedBookmark> resolve_bookmark(std::string_view bookmark_id);
    tavo_base::Result<GameNoteResponse> get_game_note(std::string_view replay_id);
    tavo_base::Result<GameNoteResponse> save_game_note(std::string_view replay_id,
                                                       std::string_view text);

    // ---- Import from the game log ----

    tavo_base::Result<ReplayImport> import_file(const std::filesystem::path& log_path);
    // Saves every game the tracker finished since the last call; the number written.
    tavo_base::Result<std::uint64_t> save_ready(tavo_log::matchtrack::MatchTracker& tracker);

    // ---- With the store lock held ----

    // The checked replay directory; nothing when it does not exist and `create` is false.
    tavo_base::Result<std::optional<tavo_base::UniqueFd>> check_root(bool create) const;
    tavo_base::Result<ReplayListing> scan(int dir_fd) const;
    tavo_base::Result<tavo_log::replay::ReplayGame> load_locked(int dir_fd,
                                                                std::string_view replay_id) const;
    tavo_base::Result<bool> save_game_locked(const tavo_log::replay::ReplayGame& game,
                                             int dir_fd) const;
    tavo_base::Result<StoredBookmarks> load_bookmarks_locked(int dir_fd) const;
    tavo_base::Result<void> write_bookmarks_locked(int dir_fd, const StoredBookmarks& stored) const;

  private:
    struct Status {
        std::optional<std::string> last_error;
        std::uint64_t error_count = 0;
    };
    struct Unit {};
    // The store lock held, with the checked directory (none when it does not exist).
    struct Locked {
        tavo_base::PoisonMutex<Unit>::Guard guard;
        std::optional<tavo_base::UniqueFd> root;
    };

    // "Replay storage is unavailable" when an earlier holder of the lock failed midway.
    tavo_base::Result<Locked> lock_root(bool create);
    tavo_base::Result<bool> save_unnoted(const tavo_log::replay::ReplayGame& game);

    // A header read before and the identity of the file it came from: a file whose identity is
    // as it was is the same file, and its header is not read again.
    struct KnownHeader {
        tavo_base::FileIdentity identity;
        tavo_log::replay::ReplayMeta meta;
    };

    std::filesystem::path m_root;
    tavo_base::PoisonMutex<Unit> m_store_lock;
    // The readable recordings' headers by file name, as of the last scan; only touched with the
    // store lock held. Each save scans the directory to keep the newest 20, and without it every
    // save would open and parse every stored header again.
    mutable std::unordered_map<std::string, KnownHeader> m_known_headers;
    tavo_base::PoisonMutex<Status> m_status;
};

}  // namespace tavo_overlay_lib::replay_store
