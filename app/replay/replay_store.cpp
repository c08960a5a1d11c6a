/*
 * Keeps recorded games as files in one private directory. Saving, loading and listing take the
 * store lock through `lock_root`, which also opens and checks the directory, and then work
 * relative to that descriptor. A save writes its file and then scans the directory to drop games
 * beyond the limit; a listing uses the same scan, and both reuse the headers remembered from the
 * scan before. A failed save is noted under the status lock and shows in later listings until an
 * import clears it.
 */
#include "app/replay/replay_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::UniqueFd;
using tavo_log::replay::ReplayGame;
using tavo_log::replay::ReplayMeta;

std::string replay_file_name(std::string_view id) {
    return std::string(id) + ".jsonl";
}

// "{64 hex}.jsonl"; other names in the directory are not recordings.
bool is_replay_file_name(std::string_view name) {
    // 64 characters of the handle and 6 of the extension make 70; the length is tested first, so
    // `substr` always has its 64 characters.
    return name.size() == 70 && name.ends_with(".jsonl") && is_replay_handle(name.substr(0, 64));
}

// Equal times are ordered by id, smaller first, so the order does not depend on how the directory
// lists its files and the greater id is pruned first.
bool newer_first(const ReplayMeta& a, const ReplayMeta& b) {
    if (a.recorded_at_ms != b.recorded_at_ms) return a.recorded_at_ms > b.recorded_at_ms;
    return a.id < b.id;
}

// Creates the directory and its missing parents, each with mode 0700.
Result<void> create_private_directories(const std::filesystem::path& root) {
    std::filesystem::path partial;
    for (const auto& part : root) {
        partial /= part;
        // EEXIST is the normal case for parents that are already there; their modes are left as
        // they are.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(io_error(errno));
    }
    return {};
}

void write_replays(tavo_log::compact::Writer& out,
                   const std::vector<ReplayMeta>& replays) {
    out.key("replays");
    out.begin_array();
    for (const ReplayMeta& meta : replays) meta.write_compact(out);
    out.end_array();
}

}  // namespace

void ReplayListing::write_compact(tavo_log::compact::Writer& out) const {
    out.begin_object();
    write_replays(out, replays);
    out.key("error");
    out.value(error);
    out.end_object();
}

void ReplayImport::write_compact(tavo_log::compact::Writer& out) const {
    out.begin_object();
    write_replays(out, replays);
    out.key("error");
    out.value(error);
    out.key("imported_count");
    out.value(imported_count);
    out.end_object();
}

ReplayStore::ReplayStore(std::filesystem::path root) : m_root(std::move(root)) {
    // Temporary files of saves that a crash interrupted. Only a day-old one is removed, so a save
    // still in progress is never touched; a root that is a link is left to `check_root` to refuse.
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(m_root, error))) {
        (void)tavo_base::remove_stale_temporaries(m_root, std::chrono::hours(24));
    }
}

// `lstat` does not follow a link, so a link in place of the root counts as existing and no
// directories are created for it; the open below then refuses it.
Result<std::optional<UniqueFd>> ReplayStore::check_root(bool create) const {
    struct stat st {};
    if (::lstat(m_root.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(io_error(errno));
        if (!create) return std::optional<UniqueFd>();
        TAVO_TRY(create_private_directories(m_root));
    }
    // The flags repeat the type check at the moment of opening, so a link or plain file put here
    // after the `lstat` is refused too. Later work uses this descriptor and not the path.
    UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(io_error(errno));
    TAVO_TRY(validate_root_handle(fd.get()));
    return std::optional<UniqueFd>(std::move(fd));
}

// The lock comes first, so checking and creating the directory are covered by it as well. The
// caller must keep the result alive for as long as it uses the directory.
Result<ReplayStore::Locked> ReplayStore::lock_root(bool create) {
    auto guard = m_store_lock.try_lock();
    if (!guard) return fail(k_storage_unavailable);
    auto root = TAVO_TRY(check_root(create));
    return Locked{std::move(*guard), std::move(root)};
}

Result<ReplayListing> ReplayStore::scan(int dir_fd) const {
    TAVO_TRY(validate_root_handle(dir_fd));
    // Opens the directory anew instead of duplicating `dir_fd`: a duplicate would share its read
    // position, and a second scan could start at the end.
    UniqueFd listing_fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing_fd) {
        if (errno == ENOENT) return ReplayListing{};
        return fail(io_error(errno));
    }
    DIR* dir = ::fdopendir(listing_fd.get());
    if (dir == nullptr) return fail(io_error(errno));
    // From here `closedir` closes the descriptor; keeping it in `listing_fd` too would close it
    // twice.
    listing_fd.release();
    std::unique_ptr<DIR, int (*)(DIR*)> dir_guard(dir, ::closedir);

    std::vector<std::string> names;
    while (true) {
        // `readdir` returns null both at the end and on failure, and only a changed `errno` tells
        // them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return fail(io_error(errno));
            break;
        }
        const std::string_view name(entry->d_name);
        if (is_replay_file_name(name)) names.emplace_back(name);
    }

    ReplayListing listing;
    std::int32_t unreadable = 0;
    // Built anew from the names found now, so headers of files that are gone drop out when it
    // replaces the old map.
    std::unordered_map<std::string, KnownHeader> known;
    // A file changed after this may be written again within its clock tick: not kept.
    const std::int64_t recent_ns = tavo_base::recent_change_floor_ns();
    for (std::string& name : names) {
        struct stat st {};
        // A name that cannot be examined or is not a regular file neither uses nor fills the
        // remembered headers; it still goes to `read_header`.
        const bool stated = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISREG(st.st_mode);
        const tavo_base::FileIdentity identity =
            stated ? tavo_base::identity_of(st) : tavo_base::FileIdentity{};
        if (auto it = m_known_headers.find(name);
            stated && it != m_known_headers.end() && it->second.identity == identity) {
            listing.replays.push_back(it->second.meta);
            known.emplace(std::move(name), std::move(it->second));
            continue;
        }
        auto header = read_header(dir_fd, name);
        if (header) {
            // Taken before the read: a file replaced meanwhile differs at the next scan.
            if (stated && !identity.changed_since(recent_ns)) {
                known.emplace(std::move(name),
                              KnownHeader{.identity = identity, .meta = header->meta});
            }
            listing.replays.push_back(std::move(header->meta));
        } else if (unreadable < std::numeric_limits<std::int32_t>::max()) {
            ++unreadable;
        }
    }
    m_known_headers = std::move(known);
    std::stable_sort(listing.replays.begin(), listing.replays.end(), newer_first);
    if (unreadable > 0) {
        listing.error = fmt::format(
            "{} local recording(s) are unreadable; other recordings remain available.", unreadable);
    }
    return listing;
}

// The id is checked before it becomes part of a file name. The frames are read with the reader
// that has just read the header, so the header must be read first.
Result<ReplayGame> ReplayStore::load_locked(int dir_fd, std::string_view replay_id) const {
    if (!is_replay_handle(replay_id)) return fail("Invalid local replay handle");
    HeaderRead header = TAVO_TRY(read_header(dir_fd, replay_file_name(replay_id)));
    ReplayGame game;
    game.frames = TAVO_TRY(read_frames(header.reader, header.meta.frame_count));
    game.meta = std::move(header.meta);
    if (!frames_pair_with_meta(game.meta, game.frames)) {
        return fail("Replay frame data is incomplete");
    }
    return game;
}

Result<bool> ReplayStore::save_game_locked(const ReplayGame& game, int dir_fd) const {
    TAVO_TRY(validate_root_handle(dir_fd));
    TAVO_TRY(validate_meta(game.meta));
    if (!frames_pair_with_meta(game.meta, game.frames)) {
        return fail("Replay frames do not match their completion metadata");
    }
    const std::string name = replay_file_name(game.meta.id);
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A damaged or foreign file under this name is neither replaced nor removed.
        const HeaderRead existing = TAVO_TRY(read_header(dir_fd, name));
        // A stored 3-frame game refuses one of 2 frames, and a complete one of 4 refuses an
        // incomplete one of 5. With equal count and completeness the new game replaces the old.
        if (existing.meta.frame_count > game.meta.frame_count ||
            (existing.meta.complete && !game.meta.complete)) {
            return false;
        }
    }
    // Encoded before anything is written, so a game that cannot be encoded leaves the stored file
    // as it was.
    const std::string image = TAVO_TRY(encode_replay_file(game));
    TAVO_TRY(atomic_write_file(dir_fd, name, image, "Replay file"));

    const ReplayListing listing = TAVO_TRY(scan(dir_fd));
    // The scan includes the file just written. With 21 readable games the one at index 20 is
    // removed, which can be the new game itself; the result is still true. Unreadable files are
    // not in the list, so they are neither counted nor removed.
    for (std::size_t i = k_max_stored_games; i < listing.replays.size(); ++i) {
        const std::string old = replay_file_name(listing.replays[i].id);
        if (::unlinkat(dir_fd, old.c_str(), 0) != 0) return fail(io_error(errno));
    }
    return true;
}

// Kept apart from `save` so that each early return here passes through the one place that notes
// the error.
Result<bool> ReplayStore::save_unnoted(const ReplayGame& game) {
    const Locked locked = TAVO_TRY(lock_root(true));
    const auto& root = locked.root;
    if (!root) return fail(k_storage_unavailable);
    return save_game_locked(game, root->get());
}

Result<bool> ReplayStore::save(const ReplayGame& game) {
    auto saved = save_unnoted(game);
    if (!saved) note_error(saved.error());
    return saved;
}

Result<ReplayGame> ReplayStore::load(std::string_view replay_id) {
    const Locked locked = TAVO_TRY(lock_root(false));
    const auto& root = locked.root;
    // A missing directory is an error when one game is asked for, while `list` reports it as an
    // empty listing.
    if (!root) return fail(k_storage_unavailable);
    return load_locked(root->get(), replay_id);
}

Result<ReplayListing> ReplayStore::list() {
    const Locked locked = TAVO_TRY(lock_root(false));
    const auto& root = locked.root;
    ReplayListing listing;
    if (root) listing = TAVO_TRY(scan(root->get()));
    // The message about unreadable files goes first; the noted error shows only when the scan has
    // none. `locked` is still alive here, which keeps the order of store lock before status lock.
    if (!listing.error) {
        auto status = m_status.try_lock();
        if (!status) return fail(k_status_unavailable);
        listing.error = (*status)->last_error;
    }
    return listing;
}

void ReplayStore::note_error(std::string text) {
    auto status = m_status.try_lock();
    if (!status) return;
    // The count rises even when the text repeats, so an import can tell whether something failed
    // while it ran.
    ++(*status)->error_count;
    (*status)->last_error = std::move(text);
}

}  // namespace tavo_overlay_lib::replay_store
