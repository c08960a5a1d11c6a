#pragma once
// The log watcher: one thread that opens the game log near the last match, catches up on it
// silently, sends one consolidated update, then polls twice a second and hands every new line to
// the line dispatch. Tailer trouble becomes the Engine's visible tracking state and heals itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine/shared_engine.hpp"
#include "app/runtime/line_dispatch.hpp"
#include "app/runtime/replay_queue.hpp"
#include "log/tailer.hpp"

namespace tavo_overlay_lib {

inline constexpr std::uint64_t k_replay_window_bytes = 33'554'432;    // 32 MiB
inline constexpr std::uint64_t k_fallback_tail_bytes = 1'048'576;     // 1 MiB
inline constexpr std::uint64_t k_deck_lead_limit_bytes = 262'144;     // 256 KiB
// The window is searched backwards in pieces of this size, one piece in memory at a time.
inline constexpr std::size_t k_replay_piece_bytes = 65'536;
inline constexpr std::chrono::milliseconds k_poll_interval{500};
inline constexpr std::chrono::milliseconds k_open_retry_interval{2000};
inline constexpr std::string_view k_skipped_record_error =
    "An Arena log record was skipped. Waiting for a complete game state.";

struct ReplayStart {
    std::uint64_t offset = 0;
    bool skip_partial = false;
    bool operator==(const ReplayStart&) const = default;
};

// Where the catch-up starts: the line of the last deck submission before the last running match
// when both lie in the last 32 MiB of the log, else the last megabyte with its partial first line
// discarded (or the whole log when it is smaller). With a running match, the start moves back to
// the course's last join line (with the time stamp line before it), or to the window's first
// draft line when the window holds no join, so the draft of that course is caught up too.
ReplayStart recent_match_replay_start(const std::filesystem::path& path, std::uint64_t file_length);
// The same, the window read in pieces of `piece_bytes` (at least 64).
ReplayStart recent_match_replay_start(const std::filesystem::path& path, std::uint64_t file_length,
                                      std::size_t piece_bytes);

// The error kind's name shown in the log-unavailable text ("NotFound", "PermissionDenied", ...).
std::string_view error_kind_name(int error);
// The kind of a failure text whose end is an errno description (as the tailer writes them).
std::string_view error_kind_of_text(std::string_view text);
// "Arena log unavailable (NotFound). Retrying automatically."
std::string log_unavailable_text(std::string_view kind);

// Re-ranks a draft view computed during the catch-up: review labels and the synergy note
// applied again, cards sorted by score alone (stable, NaN counting as equal), pick verdict and
// comparison recomputed. Nothing else of the view changes.
void rerank_view_by_score(DraftView& view, const ReviewFacts& facts,
                          const std::vector<DraftedCardText>& drafted);

// What the loop does after a step.
enum class WatchNext { PollNow, SleepPoll, SleepOpen, Stop };

class LogWatcher {
  public:
    // The Engine's tracker starts recording captured games here. With `locate`, each open attempt
    // asks it for the path to open (the game's log may appear elsewhere while the watcher waits).
    LogWatcher(std::shared_ptr<SharedEngine> engine, std::shared_ptr<replay_store::ReplayStore> store,
               ReplaySender replay, EmitFn emit, std::filesystem::path log_path,
               std::function<std::filesystem::path()> locate = {});

    // One open attempt; on failure the tracking error is set and the retry waits 2 s.
    WatchNext open_step();
    // One poll of the open tailer with its status step, lines and end-of-batch work.
    WatchNext poll_step();
    // Open, then poll, forever; `sleep` returning false ends the loop (tests).
    void run(const std::function<bool(std::chrono::milliseconds)>& sleep);

    bool replaying() const { return m_replaying; }
    bool is_open() const { return m_tailer.has_value(); }
    std::uint64_t last_timestamp_ms() const { return m_last_timestamp_ms; }

  private:
    std::optional<SharedEngine::Guard> lock();
    void report_engine_lost();
    bool status_step(const tavo_log::tailing::TailStatus& status);
    bool consolidated_update();
    bool resume_step();

    std::shared_ptr<SharedEngine> m_engine;
    std::shared_ptr<replay_store::ReplayStore> m_store;
    ReplaySender m_replay;
    EmitFn m_emit;
    std::filesystem::path m_log_path;
    std::function<std::filesystem::path()> m_locate;
    std::optional<tavo_log::tailing::LogTailer> m_tailer;
    // A poll's lines as views into the tailer's buffer, where they stay until its next poll:
    // no line is copied. The list is kept from poll to poll.
    std::vector<std::string_view> m_batch_lines;
    bool m_replaying = true;
    std::uint64_t m_last_timestamp_ms = 0;
    bool m_engine_lost = false;
};

}  // namespace tavo_overlay_lib
