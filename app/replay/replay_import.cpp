// Games the live recording missed, recovered by re-reading the whole game log with a tracker of
// its own. The log is read line by line with bounded memory and each finished game is stored as
// soon as the tracker finishes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "app/replay/replay_store.hpp"
#include "base/text.hpp"
#include "log/log_timestamp.hpp"
#include "log/match_tracker.hpp"

namespace tavo_overlay_lib::replay_store {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::UniqueFd;

constexpr std::uint64_t k_max_log_bytes = 268'435'456;
constexpr std::size_t k_max_log_line_bytes = 8'388'608;

constexpr std::array<std::string_view, 4> k_client_loading_markers = {
    "Retrieving asset manifest", "AssetBundleProvisioner:GetAvailableManifests",
    "[Manifest]GET manifest pointer", "Manifest download complete"};

bool client_is_loading(std::string_view line) {
    for (const std::string_view marker : k_client_loading_markers) {
        if (line.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::int64_t modification_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

Result<std::uint64_t> ReplayStore::save_ready(tavo_log::matchtrack::MatchTracker& tracker) {
    std::uint64_t written = 0;
    for (const tavo_log::replay::ReplayGame& game : tracker.take_recorded_games()) {
        if (TAVO_TRY(save(game))) ++written;
    }
    return written;
}

Result<ReplayImport> ReplayStore::import_file(const std::filesystem::path& log_path) {
    std::uint64_t errors_at_start = 0;
    {
        auto status = m_status.try_lock();
        if (!status) return fail(k_status_unavailable);
        errors_at_start = (*status)->error_count;
    }

    // Followed through a symbolic link, as the log watcher does (Wine and Proton link the log).
    UniqueFd fd(::open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(io_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > k_max_log_bytes) {
        return fail("Arena log is not a regular file or exceeds the 256 MiB import limit");
    }

    // Games are dated by the log's own time stamps: the newest one read so far, and before the
    // first the log's modification time. Dated by the import instead, old games would count as
    // the newest and pruning could remove recent live ones.
    auto newest_stamp = std::make_shared<std::int64_t>(modification_ms(st));
    // A tracker holds the whole match model; it lives on the heap, not on a pool thread's stack.
    auto tracker = std::make_unique<tavo_log::matchtrack::MatchTracker>();
    tracker->enable_recording(tavo_log::replay::ReplaySource::Imported,
                              [newest_stamp] { return *newest_stamp; });

    BufferedFile reader(std::move(fd));
    std::uint64_t total = 0;
    std::uint64_t imported = 0;
    std::optional<std::string> loop_error;
    std::string line;
    while (true) {
        line.clear();
        const std::size_t allowed = static_cast<std::size_t>(
            std::min<std::uint64_t>(k_max_log_line_bytes + 1, k_max_log_bytes + 1 - total));
        if (auto read = reader.read_line(line, allowed); !read) {
            loop_error = read.error();
            break;
        }
        if (line.empty()) break;
        total += line.size();
        if (line.size() > k_max_log_line_bytes || total > k_max_log_bytes) {
            loop_error =
                "Arena log import reached its bounded byte/record limit; earlier recordings were "
                "kept";
            break;
        }
        if (line.back() != '\n') {
            // The game in progress lost its continuity and cannot finish complete.
            tracker->mark_continuity_lost();
            loop_error =
                "Arena log source ended with an incomplete final record; earlier recordings were "
                "kept";
            break;
        }
        if (!tavo_base::text::is_valid_utf8(line)) {
            loop_error = "Arena log contains an unreadable UTF-8 record; earlier recordings were kept";
            break;
        }
        if (const auto stamp = tavo_log::parse_log_timestamp_ms(line)) *newest_stamp = *stamp;
        if (client_is_loading(line)) {
            tracker->reset_for_client_loading();
        } else {
            (void)tracker->ingest_line(line);
        }
        auto saved = save_ready(*tracker);
        if (!saved) {
            loop_error = saved.error();
            break;
        }
        imported += *saved;
    }

    tracker->finish_recording(false);
    imported += TAVO_TRY(save_ready(*tracker));
    if (loop_error) return fail(*loop_error);

    if (imported > 0) {
        auto status = m_status.try_lock();
        if (!status) return fail(k_status_unavailable);
        if ((*status)->error_count == errors_at_start) (*status)->last_error.reset();
    }
    ReplayListing listing = TAVO_TRY(list());
    return ReplayImport{std::move(listing.replays), std::move(listing.error), imported};
}

}  // namespace tavo_overlay_lib::replay_store
