#pragma once
// Records every game the match tracker follows as frames under a header, within the size limits
// of a replay file, and queues finished games for the replay store. Every limit turns into the
// header's `truncated` flag; nothing here fails loudly.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "log/deck_state.hpp"
#include "log/gameplay_records.hpp"
#include "log/replay_records.hpp"

namespace tavo_log::replay {

// All sizes are bytes of compact JSON.
inline constexpr std::uint64_t k_max_header_bytes = 16'777'216;
inline constexpr std::uint64_t k_header_reserve_bytes = 16'384;
inline constexpr std::size_t k_max_frames = 6000;
inline constexpr std::size_t k_max_analytics_entries = 4096;
inline constexpr std::size_t k_max_pending_games = 20;

inline constexpr const char* k_recording_truncated = "Current recording is truncated";

// SHA-256 hex of "tavo-game-replay-v1", NUL, the match id and the game number as 4 bytes
// big-endian. Also names the replay file.
std::string replay_id(std::string_view match_id, std::uint32_t game_number);

// The analytics of one observation, read in place from the tracker; the recorder copies them
// into its header's own lists, keeping their room.
struct AnalyticsView {
    const std::vector<std::uint32_t>& opening_hand;
    const std::vector<std::uint32_t>& drawn_cards;
    bool hand_complete = false;
    std::optional<GameOutcome> outcome;

    static AnalyticsView of(const GameAnalytics& analytics) {
        return {analytics.opening_hand, analytics.drawn_cards, analytics.hand_complete,
                analytics.outcome};
    }
};

struct RunningGame {
    ReplayMeta meta;
    std::vector<ReplayFrame> frames;
    std::uint64_t frame_bytes = 0;  // compact size of the kept frames
    std::uint64_t state_bytes = 0;  // compact size of the last kept frame's state
    // Opened by its own first full state, so its first events must begin with "game_start".
    bool from_start = false;
    // The tracker saw the state chain break during this game.
    bool chain_broken = false;
};

class ReplayRecorder {
  public:
    // Milliseconds since the Unix epoch; negative when the clock reads before it. An empty
    // clock means the system clock.
    using Clock = std::function<std::int64_t()>;

    explicit ReplayRecorder(ReplaySource source);
    ReplayRecorder(ReplaySource source, Clock clock);

    // One observation of the live game; may start a game, finish the previous one and keep a
    // frame. `first_full_state` is set for a full game state whose gameStateId is 1.
    void observe_with_analytics(std::string_view match_id, std::uint32_t game_number,
                                const matchtrack::DeckState& state,
                                const gameplay::GameplaySnapshot& gameplay, bool first_full_state,
                                std::optional<GameAnalytics> analytics);
    // The same, with the gameplay and analytics read in place (the tracker's own); the frame
    // holds the state given, or the last frame's when it shows the same.
    void observe_progress(std::string_view match_id, std::uint32_t game_number,
                          matchtrack::SharedDeckState state,
                          const gameplay::ProgressView& gameplay, bool first_full_state,
                          const std::optional<AnalyticsView>& analytics);
    // The game of this match and number was the one finished last: its late messages are not
    // recorded, so the caller need not build an observation.
    bool finished_last(std::string_view match_id, std::uint32_t game_number);

    // Ends the running game; it counts as complete only when `complete` is set, it was recorded
    // from its start, its chain was never marked broken and it never truncated.
    void finish(bool complete);

    // The state chain of the running game broke: it can no longer finish complete, and its
    // analytics no longer claim a complete opening hand. Without a running game, nothing.
    void mark_broken();

    // Nothing when no game runs or it has no frame yet; "Current recording is truncated" when
    // the running game hit a limit; otherwise copies of its header and frames.
    tavo_base::Result<std::optional<ReplayGame>> current_snapshot() const;

    // The state of the last observation when it was kept as the running game's last frame,
    // else null (it was not kept, or the game finished since). Valid until the next call that
    // changes the recorder.
    const matchtrack::SharedDeckState* last_kept_state() const;
    // The state of the running game's last frame, else null; valid as `last_kept_state`.
    const matchtrack::SharedDeckState* last_frame_state() const;

    // All finished games, oldest first; the queue is left empty.
    std::vector<ReplayGame> take_pending();

    ReplaySource source() const { return m_source; }

  private:
    std::deque<ReplayGame> m_pending;
    std::optional<RunningGame> m_current;
    std::optional<std::string> m_last_finished_id;
    std::uint64_t m_last_event_seq = 0;
    std::uint64_t m_last_recorded_at_ms = 0;
    // The last observation became the running game's last frame.
    bool m_last_kept = false;
    ReplaySource m_source;
    Clock m_clock;

    // The replay id of the last match and game number asked for, kept to spare the hash.
    std::string m_id_match;
    std::uint32_t m_id_game = 0;
    std::string m_id;
    // The events a frame keeps, found before they are copied; kept for its room.
    std::vector<const gameplay::GameplayEvent*> m_new_events;

    const std::string& id_of(std::string_view match_id, std::uint32_t game_number);
    void start_game(std::string id, std::uint32_t game_number, const matchtrack::DeckState& state,
                    const gameplay::ProgressView& gameplay, bool first_full_state);
    std::uint64_t next_recorded_at_ms();
    void record_frame(matchtrack::SharedDeckState state, const gameplay::ProgressView& gameplay);
};

}  // namespace tavo_log::replay
