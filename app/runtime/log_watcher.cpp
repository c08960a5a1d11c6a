#include "app/runtime/log_watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <span>
#include <thread>

#include "app/engine/pick_comparison.hpp"
#include "app/runtime/line_dispatch_network.hpp"
#include "app/runtime/log_watcher_start.hpp"
#include "app/runtime/support_dir.hpp"
#include "base/unique_fd.hpp"

namespace tavo_overlay_lib {

namespace {

using nlohmann::json;

constexpr std::string_view k_playing_marker = "MatchGameRoomStateType_Playing";
constexpr std::string_view k_deck_cards_key = "\"deckCards\"";
// The request that opens a course, in the client's two spellings.
constexpr std::string_view k_join_markers[] = {"==> Event_Join", "==> EventJoin"};
// Lines that only a draft writes: its packs, its picks and the pick reports of older clients.
constexpr std::string_view k_draft_markers[] = {"Draft.Notify", "DraftPack", "PlayerDraftMakePick",
                                                "BotDraftDraftPick", "PickGrpId"};
// The game writes its time stamp as a line of its own before a request: "[UnityCrossThreadLogger]"
// and a date. A line that long at most (the smallest piece a search reads) is looked at.
constexpr std::string_view k_logger_prefix = "[UnityCrossThreadLogger]";
constexpr std::size_t k_time_stamp_line_limit = 64;
constexpr int k_named_errors[] = {ENOENT, EACCES, EPERM, EISDIR, ENOTDIR, EINTR};

// The start of the first `needle` in `text`, npos when none (glibc's memmem, which is fast on
// long texts, where a string_view search compares byte by byte).
std::size_t first_in(std::string_view text, std::string_view needle) {
    const void* at = ::memmem(text.data(), text.size(), needle.data(), needle.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// The start of the last `needle` in `text`, npos when none.
std::size_t last_in(std::string_view text, std::string_view needle) {
    if (needle.size() == 1) {
        const void* at = ::memrchr(text.data(), needle[0], text.size());
        return at == nullptr ? std::string_view::npos
                             : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    }
    std::size_t found = std::string_view::npos;
    for (std::size_t at = first_in(text, needle); at != std::string_view::npos;
         at = first_in(text.substr(found + 1), needle)) {
        found = found == std::string_view::npos ? at : found + 1 + at;
    }
    return found;
}

ReplayStart tail_fallback(std::uint64_t file_length) {
    if (file_length > k_fallback_tail_bytes) return {file_length - k_fallback_tail_bytes, true};
    return {0, false};
}

// A file searched backwards in pieces of one fixed size, so that a search over a long range
// holds one piece in memory, never the range. A read error or a file shorter than the range
// asked marks the reader failed; its searches then find nothing.
class BackwardSearch {
  public:
    BackwardSearch(int fd, std::size_t piece_bytes)
        : m_fd(fd), m_piece(std::max<std::size_t>(piece_bytes, k_min_piece_bytes), '\0') {}

    bool failed() const { return m_failed; }

    // The start of the last `needle` lying wholly in [low, high).
    std::optional<std::uint64_t> last(std::uint64_t low, std::uint64_t high,
                                      std::string_view needle) {
        return last_of(low, high, std::span<const std::string_view>(&needle, 1));
    }

    // The start of the last of `needles` lying wholly in [low, high), in one pass backwards.
    std::optional<std::uint64_t> last_of(std::uint64_t low, std::uint64_t high,
                                         std::span<const std::string_view> needles) {
        const auto [shortest, longest] = sizes(needles);
        if (shortest == 0 || longest > m_piece.size()) return std::nullopt;
        std::uint64_t top = high;
        while (!m_failed && top >= low + shortest) {
            const std::uint64_t bottom = top - low > m_piece.size() ? top - m_piece.size() : low;
            const std::optional<std::string_view> piece = read(bottom, top);
            if (!piece) return std::nullopt;
            std::optional<std::uint64_t> found;
            for (const std::string_view needle : needles) {
                const std::size_t at = last_in(*piece, needle);
                if (at != std::string_view::npos && (!found || bottom + at > *found)) found = bottom + at;
            }
            if (found) return found;
            if (bottom == low) break;
            // The next piece ends where the longest needle cut by this piece's start would end.
            top = bottom + longest - 1;
        }
        return std::nullopt;
    }

    // The start of the first of `needles` lying wholly in [low, high), read forwards piece by
    // piece.
    std::optional<std::uint64_t> first_of(std::uint64_t low, std::uint64_t high,
                                          std::span<const std::string_view> needles) {
        const auto [shortest, longest] = sizes(needles);
        if (shortest == 0 || longest > m_piece.size()) return std::nullopt;
        std::uint64_t bottom = low;
        while (!m_failed && bottom + shortest <= high) {
            const std::uint64_t top = std::min<std::uint64_t>(high, bottom + m_piece.size());
            const std::optional<std::string_view> piece = read(bottom, top);
            if (!piece) return std::nullopt;
            std::optional<std::uint64_t> found;
            for (const std::string_view needle : needles) {
                const std::size_t at = first_in(*piece, needle);
                if (at != std::string_view::npos && (!found || bottom + at < *found)) {
                    found = bottom + at;
                }
            }
            if (found) return found;
            if (top == high) break;
            // The next piece starts where a needle cut by this piece's end would start.
            bottom = top - (longest - 1);
        }
        return std::nullopt;
    }

    // The bytes of [from, to), a range no longer than a piece; valid until the next search.
    std::optional<std::string_view> bytes(std::uint64_t from, std::uint64_t to) {
        if (to < from || to - from > m_piece.size()) return std::nullopt;
        return read(from, to);
    }

    // The start of the line holding the byte at `index`, where lines begin after a newline or
    // at `low`; nothing when that line begins below `floor` (no newline searched below it).
    std::optional<std::uint64_t> line_start(std::uint64_t low, std::uint64_t index,
                                            std::uint64_t floor) {
        const std::uint64_t from = std::max(low, floor > 0 ? floor - 1 : 0);
        if (const auto newline = last(from, index, "\n")) return *newline + 1;
        if (m_failed || low < floor) return std::nullopt;
        return low;
    }

  private:
    static constexpr std::size_t k_min_piece_bytes = 64;

    // The shortest and the longest of `needles`.
    static std::pair<std::size_t, std::size_t> sizes(std::span<const std::string_view> needles) {
        std::size_t shortest = SIZE_MAX;
        std::size_t longest = 0;
        for (const std::string_view needle : needles) {
            shortest = std::min(shortest, needle.size());
            longest = std::max(longest, needle.size());
        }
        return {shortest, longest};
    }

    std::optional<std::string_view> read(std::uint64_t from, std::uint64_t to) {
        const auto length = static_cast<std::size_t>(to - from);
        std::size_t filled = 0;
        while (filled < length) {
            const ssize_t got = ::pread(m_fd, m_piece.data() + filled, length - filled,
                                        static_cast<off_t>(from + filled));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                m_failed = true;
                return std::nullopt;
            }
            filled += static_cast<std::size_t>(got);
        }
        return std::string_view(m_piece.data(), length);
    }

    int m_fd;
    std::string m_piece;
    bool m_failed = false;
};

tavo_base::UniqueFd open_for_reading(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return tavo_base::UniqueFd(fd);
}

bool score_higher(const tavo_draft::Suggestion& a, const tavo_draft::Suggestion& b) {
    if (std::isnan(a.score) || std::isnan(b.score)) return false;
    return a.score > b.score;
}

// The line before the one starting at `line`, when it is the game's time stamp line, so that the
// catch-up reads the time in force at that line.
std::uint64_t with_time_stamp_line(BackwardSearch& search, std::uint64_t window_start,
                                   std::uint64_t line) {
    if (line <= window_start) return line;
    const std::uint64_t floor = line > k_time_stamp_line_limit ? line - k_time_stamp_line_limit : 0;
    const auto previous = search.line_start(window_start, line - 1, floor);
    if (!previous || *previous >= line - 1) return line;
    const std::optional<std::string_view> text = search.bytes(*previous, line - 1);
    if (!text || !text->starts_with(k_logger_prefix) || text->size() == k_logger_prefix.size()) {
        return line;
    }
    const char first = (*text)[k_logger_prefix.size()];
    return first >= '0' && first <= '9' ? *previous : line;
}

// Where the course of the running match began, before `before`: the line of the last join, or,
// in a log that holds no join (the client restarted after joining), the first draft line of the
// window. A draft made before the match is then caught up too. Nothing when neither is found.
std::optional<std::uint64_t> course_start(BackwardSearch& search, std::uint64_t window_start,
                                          std::uint64_t before) {
    std::optional<std::uint64_t> at = search.last_of(window_start, before, k_join_markers);
    if (!at) at = search.first_of(window_start, before, k_draft_markers);
    if (!at) return std::nullopt;
    const auto line = search.line_start(window_start, *at, 0);
    if (!line) return std::nullopt;
    return with_time_stamp_line(search, window_start, *line);
}

}  // namespace

ReplayStart recent_match_replay_start(const std::filesystem::path& path, std::uint64_t file_length) {
    return recent_match_replay_start(path, file_length, k_replay_piece_bytes);
}

ReplayStart recent_match_replay_start(const std::filesystem::path& path, std::uint64_t file_length,
                                      std::size_t piece_bytes) {
    const std::uint64_t window_start =
        file_length >= k_replay_window_bytes ? file_length - k_replay_window_bytes : 0;
    const tavo_base::UniqueFd file = open_for_reading(path);
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0) return tail_fallback(file_length);
    // A length the file does not reach is read as far as the file goes.
    const std::uint64_t window_end =
        std::min(file_length, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
    if (window_end < window_start) return tail_fallback(file_length);
    // The search reads the window backwards, which the kernel's read-ahead does not follow: a log
    // not in the page cache would be read 64 KiB at a time from the disk. The window is asked for
    // in one go instead; it goes to the page cache, not to this process's memory.
    (void)::posix_fadvise(file.get(), static_cast<off_t>(window_start),
                          static_cast<off_t>(window_end - window_start), POSIX_FADV_WILLNEED);
    BackwardSearch search(file.get(), piece_bytes);
    const auto playing = search.last(window_start, window_end, k_playing_marker);
    if (!playing) return tail_fallback(file_length);
    const auto line_start = search.line_start(window_start, *playing, 0);
    if (!line_start) return tail_fallback(file_length);
    std::uint64_t chosen = *line_start;
    // The deck line counts when it starts at most the lead limit before the playing line, so
    // only that stretch is searched.
    if (*line_start - window_start >= k_deck_cards_key.size()) {
        const std::uint64_t floor =
            *line_start > k_deck_lead_limit_bytes ? *line_start - k_deck_lead_limit_bytes : 0;
        const std::uint64_t low = std::max(window_start, floor);
        if (const auto deck = search.last(low, *line_start, k_deck_cards_key)) {
            if (const auto deck_start = search.line_start(window_start, *deck, floor)) {
                chosen = *deck_start;
            }
        }
    }
    if (const auto course = course_start(search, window_start, chosen)) {
        chosen = std::min(chosen, *course);
    }
    if (search.failed()) return tail_fallback(file_length);
    return {chosen, false};
}

std::string_view error_kind_name(int error) {
    switch (error) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EISDIR: return "IsADirectory";
        case ENOTDIR: return "NotADirectory";
        case EINTR: return "Interrupted";
        default: return "Uncategorized";
    }
}

std::string_view error_kind_of_text(std::string_view text) {
    for (int error : k_named_errors) {
        const std::string suffix = std::string(": ") + std::strerror(error);
        if (text.ends_with(suffix)) return error_kind_name(error);
    }
    return "Uncategorized";
}

std::string log_unavailable_text(std::string_view kind) {
    return "Arena log unavailable (" + std::string(kind) + "). Retrying automatically.";
}

void rerank_view_by_score(DraftView& view, const ReviewFacts& facts,
                          const std::vector<DraftedCardText>& drafted) {
    std::vector<tavo_draft::Suggestion> cards = view.cards;
    apply_mechanic_reviews(cards, facts);
    SynergyNudge nudge = synergy_tiebreaker(cards, drafted, facts);
    for (tavo_draft::Suggestion& card : cards) card.fit_delta = card.score - card.base_score;
    std::stable_sort(cards.begin(), cards.end(), score_higher);
    PickComparison comparison = pick_comparison(cards, view.pool_colors);
    view.cards = std::move(cards);
    view.synergy_note = std::move(nudge.note);
    view.pick_verdict = std::move(comparison.verdict);
    view.pick_comparison = std::move(comparison.text);
}

LogWatcher::LogWatcher(std::shared_ptr<SharedEngine> engine,
                       std::shared_ptr<replay_store::ReplayStore> store, ReplaySender replay,
                       EmitFn emit, std::filesystem::path log_path,
                       std::function<std::filesystem::path()> locate)
    : m_engine(std::move(engine)), m_store(std::move(store)), m_replay(std::move(replay)),
      m_emit(std::move(emit)), m_log_path(std::move(log_path)), m_locate(std::move(locate)) {
    if (auto guard = lock()) {
        (*guard)->match_tracker.enable_recording(tavo_log::replay::ReplaySource::Captured);
    }
}

std::optional<SharedEngine::Guard> LogWatcher::lock() {
    std::optional<SharedEngine::Guard> guard = m_engine->try_lock();
    if (!guard) report_engine_lost();
    return guard;
}

void LogWatcher::report_engine_lost() {
    if (m_engine_lost) return;
    m_engine_lost = true;
    std::cerr << "[watcher] " << k_engine_unavailable << "; the game log is no longer followed\n";
}

WatchNext LogWatcher::open_step() {
    if (m_engine_lost) return WatchNext::Stop;
    if (m_locate) m_log_path = m_locate();
    std::string_view kind;
    struct stat info {};
    if (::stat(m_log_path.c_str(), &info) != 0) {
        kind = error_kind_name(errno);
    } else if (!S_ISREG(info.st_mode)) {
        // A FIFO or a device would block the start-offset read and never end: not followed.
        kind = S_ISDIR(info.st_mode) ? error_kind_name(EISDIR) : "Uncategorized";
    } else {
        const ReplayStart start =
            recent_match_replay_start(m_log_path, static_cast<std::uint64_t>(info.st_size));
        auto opened = tavo_log::tailing::LogTailer::open(
            m_log_path, start.offset,
            start.skip_partial ? tavo_log::tailing::SkipPartial::Yes : tavo_log::tailing::SkipPartial::No);
        if (opened.has_value()) {
            m_tailer.emplace(std::move(*opened));
            m_replaying = true;
            m_last_timestamp_ms = 0;
            return WatchNext::PollNow;
        }
        kind = error_kind_of_text(opened.error());
    }
    auto guard = lock();
    if (!guard) return WatchNext::Stop;
    (*guard)->mark_tracking_error(log_unavailable_text(kind), false);
    m_emit("gameplay-update", (*guard)->gameplay_view());
    return WatchNext::SleepOpen;
}

bool LogWatcher::status_step(const tavo_log::tailing::TailStatus& status) {
    auto guard = lock();
    if (!guard) return false;
    Engine& engine = **guard;
    if (!status.notices.empty()) {
        engine.mark_tracking_error(std::string(k_skipped_record_error), true);
        m_emit("activity-update", "syncing");
        m_emit("gameplay-update", engine.gameplay_view());
    } else if (engine.tracking_error && !engine.awaiting_full_state) {
        engine.recover_tracking();
        m_emit("activity-update", shown_activity(engine));
        m_emit("gameplay-update", engine.gameplay_view());
    }
    return true;
}

bool LogWatcher::consolidated_update() {
    auto guard = lock();
    if (!guard) return false;
    Engine& engine = **guard;
    const bool in_game = engine.match_tracker.game_active();
    engine.set_replaying(false);
    engine.prepare_gameplay_metadata();
    if (in_game && !engine.tracking_error) {
        engine.activity = "deck";
        engine.last_draft_view.reset();
        engine.last_deck_view = engine.deck_view();
        if (engine.last_deck_view) m_emit("deck-update", json(engine.last_deck_view->to_ordered_json()));
    } else if (engine.activity == "draft" && engine.last_draft_view) {
        DraftView& view = *engine.last_draft_view;
        if (!view.cards.empty()) {
            // No download here: a stale entry is queued for the network worker, which ranks the
            // pick again when the answer comes.
            const tavo_draft::RatingsMap ratings = engine.known_ratings_for(view.set, view.format);
            const ReviewFacts facts = with_snapshot_review_facts(
                engine.pinned_drafts.live_snapshot, load_card_review_facts(engine.support_dir()));
            rerank_view_by_score(view, facts, engine.drafted_card_texts(ratings));
        }
        m_emit("draft-update", json(view.to_ordered_json()));
    } else if (engine.activity == "draft-summary" && engine.draft_summary) {
        m_emit("draft-summary-update", json(engine.draft_summary->to_ordered_json()));
    }
    m_emit("activity-update", shown_activity(engine));
    m_emit("gameplay-update", engine.gameplay_view());
    m_emit("draft-status-update", draft_status_payload(engine));
    return true;
}

bool LogWatcher::resume_step() {
    auto guard = lock();
    if (!guard) return false;
    Engine& engine = **guard;
    if (!engine.pinned_drafts.parked_pack && !engine.pending_build_draft_id) return true;
    const bool pending_summary = engine.pending_build_draft_id.has_value();
    std::optional<std::pair<DraftView, bool>> resumed =
        engine.resume_pending_pack(engine.snapshot_for_draft_recovery());
    if (resumed) {
        if (engine.activity == "draft-summary") {
            if (engine.draft_summary) {
                m_emit("draft-summary-update", json(engine.draft_summary->to_ordered_json()));
            }
        } else {
            m_emit("draft-update", json(resumed->first.to_ordered_json()));
        }
        m_emit("draft-status-update", draft_status_payload(engine));
        if (resumed->second) m_emit("draft-history-update", nullptr);
    } else if (pending_summary && engine.activity == "draft-summary") {
        if (engine.draft_summary) {
            m_emit("draft-summary-update", json(engine.draft_summary->to_ordered_json()));
            m_emit("draft-history-update", nullptr);
        }
        json status = draft_status_payload(engine);
        status["detected"] = false;
        m_emit("draft-status-update", std::move(status));
    }
    return true;
}

WatchNext LogWatcher::poll_step() {
    if (m_engine_lost) return WatchNext::Stop;
    if (!m_tailer) return open_step();
    m_batch_lines.clear();
    auto polled =
        m_tailer->poll_lines([this](std::string_view line) { m_batch_lines.push_back(line); });
    if (!polled.has_value()) {
        auto guard = lock();
        if (!guard) return WatchNext::Stop;
        (*guard)->mark_tracking_error(log_unavailable_text(error_kind_of_text(polled.error())),
                                      false);
        m_emit("activity-update", "syncing");
        m_emit("gameplay-update", (*guard)->gameplay_view());
        return WatchNext::SleepPoll;
    }
    const tavo_log::tailing::TailStatus& batch = *polled;
    if (batch.reset) {
        auto guard = lock();
        if (!guard) return WatchNext::Stop;
        (*guard)->reset_log_session();
        queue_recorded_games((*guard)->match_tracker, m_replay, *m_store);
        (*guard)->set_replaying(true);
        guard.reset();
        m_replaying = true;
        m_last_timestamp_ms = 0;
    }
    if (!status_step(batch)) return WatchNext::Stop;
    DispatchContext context{*m_engine, m_replay, *m_store, m_emit};
    for (const std::string_view line : m_batch_lines) {
        if (dispatch_line(context, line, m_replaying, m_last_timestamp_ms) ==
            DispatchResult::EngineUnavailable) {
            report_engine_lost();
            return WatchNext::Stop;
        }
    }
    if (!batch.caught_up) return WatchNext::PollNow;
    if (m_replaying) {
        if (!consolidated_update()) return WatchNext::Stop;
    }
    if (!resume_step()) return WatchNext::Stop;
    m_replaying = false;
    return WatchNext::SleepPoll;
}

void LogWatcher::run(const std::function<bool(std::chrono::milliseconds)>& sleep) {
    for (;;) {
        const WatchNext next = m_tailer ? poll_step() : open_step();
        switch (next) {
            case WatchNext::Stop:
                return;
            case WatchNext::PollNow:
                break;
            case WatchNext::SleepPoll:
                if (!sleep(k_poll_interval)) return;
                break;
            case WatchNext::SleepOpen:
                if (!sleep(k_open_retry_interval)) return;
                break;
        }
    }
}

tavo_base::Result<void> start_log_watcher(EmitFn emit, std::shared_ptr<SharedEngine> engine,
                                          std::shared_ptr<replay_store::ReplayStore> store,
                                          std::filesystem::path log_path,
                                          const ThreadStart& start) {
    if (!engine) return tavo_base::fail(std::string(k_engine_unavailable));
    if (!store) return tavo_base::fail(replay_store::k_storage_unavailable);
    return start([emit = std::move(emit), engine = std::move(engine), store = std::move(store),
                  log_path = std::move(log_path), start]() mutable {
        // An exception ends this thread alone, with a line; the windows keep their last state.
        try {
            ReplaySender sender = start_replay_worker(start, [store] { return store; }, emit);
            // From here on the Engine's requests go out on the network worker, never under its lock.
            const NetworkWorker network(engine, emit);
            auto locate = game_log_follower(log_path, std::cerr);
            LogWatcher watcher(std::move(engine), std::move(store), std::move(sender),
                               std::move(emit), std::move(log_path), std::move(locate));
            watcher.run([](std::chrono::milliseconds pause) {
                std::this_thread::sleep_for(pause);
                return true;
            });
        } catch (const std::exception& error) {
            std::cerr << "[watcher] the log watcher stopped (" << error.what()
                      << "); the game log is no longer followed\n";
        } catch (...) {
            std::cerr << "[watcher] the log watcher stopped (an unknown exception); the game log is "
                         "no longer followed\n";
        }
    });
}

}  // namespace tavo_overlay_lib
