/*
 * Turns observations of live games into frames under a header and queues the finished games. An
 * observation is assigned to a game by a hash of match id and game number; a different id finishes
 * the running game as incomplete and starts another. The frame is then kept unless a gap in the
 * events or a size limit marks the game truncated, after which no more frames are added. The last
 * event number is carried between observations, so a frame holds just the events newer than those
 * already recorded. Finishing moves the game into a bounded queue, which take_pending empties.
 */
#include "log/replay_recorder.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/hash.hpp"
#include "base/time.hpp"

namespace tavo_log::replay {
namespace {

// Part of the hashed input: another value would give the same game a different id and file name.
constexpr std::string_view k_replay_domain = "tavo-game-replay-v1";

// Long lists are cut to their first entries; a cut list means the hand is no longer known whole.
void assign_clamped(GameAnalytics& into, const AnalyticsView& from) {
    const auto cut = [](std::vector<std::uint32_t>& to, const std::vector<std::uint32_t>& list) {
        // A list of 5000 entries keeps its first 4096 and reports false; one of exactly 4096 is
        // kept whole and reports true.
        const std::size_t kept = std::min(list.size(), k_max_analytics_entries);
        to.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept));
        return kept == list.size();
    };
    const bool whole_hand = cut(into.opening_hand, from.opening_hand);
    const bool whole_draws = cut(into.drawn_cards, from.drawn_cards);
    into.hand_complete = from.hand_complete && whole_hand && whole_draws;
    into.outcome = from.outcome;
}

void clear_hand_complete(RunningGame& game) {
    if (game.meta.analytics) game.meta.analytics->hand_complete = false;
}

// The compact size of a record (a header or a frame) when it fits `limit`, else nothing;
// counted, not written: a byte budget refuses a piece only once the bytes so far pass the
// limit, so the record fits it exactly when its whole length does.
template <class Record>
std::optional<std::uint64_t> compact_size(const Record& record, std::uint64_t limit) {
    const std::uint64_t length = compact::field_length(record);
    if (length > limit) return std::nullopt;
    return length;
}

// The compact size of a frame whose state measures `state_bytes`.
std::uint64_t frame_length(const ReplayFrame& frame, std::uint64_t state_bytes) {
    // The state is recognised by its type, and the size passed in stands in for it; the other
    // members are measured. This spares measuring a large state again when its size is known.
    return compact::record_length(frame, [state_bytes](const auto& member) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>,
                                     matchtrack::SharedDeckState>) {
            return state_bytes;
        } else {
            return compact::field_length(member);
        }
    });
}

// Counts equal to the previous frame's read its lists (a list is changed only in a copy of
// its own, so a frame never shows another's change).
void share_equal_counts(matchtrack::SharedDeckState& state, const matchtrack::DeckState& previous) {
    // Lists already shared need no replacing, so the cheap test comes before the comparison of
    // contents.
    const bool deck = !state->deck.shares_with(previous.deck) && state->deck == previous.deck;
    const bool remaining =
        !state->remaining.shares_with(previous.remaining) && state->remaining == previous.remaining;
    if (!deck && !remaining) return;
    // Reached just when a list will be replaced, so a state with nothing new to share is not
    // edited.
    matchtrack::DeckState& own = state.edit();
    if (deck) own.deck = previous.deck;
    if (remaining) own.remaining = previous.remaining;
}

// Plain unsigned subtraction would wrap: 5 minus 8 must give 0 room, not a huge one.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

std::string replay_id(std::string_view match_id, std::uint32_t game_number) {
    std::string fields(match_id);
    // Appends the number high byte first, so 258 becomes the bytes 0, 0, 1, 2. The fixed width
    // keeps match id and number apart, as the last four bytes are the number.
    for (int shift = 24; shift >= 0; shift -= 8) {
        fields.push_back(static_cast<char>((game_number >> shift) & 0xff));
    }
    return tavo_base::domain_hash_hex(k_replay_domain, fields);
}

ReplayRecorder::ReplayRecorder(ReplaySource source) : ReplayRecorder(source, Clock()) {}

ReplayRecorder::ReplayRecorder(ReplaySource source, Clock clock)
    : m_source(source), m_clock(std::move(clock)) {
    // Calling an empty std::function throws, so it is replaced before the first game asks for the
    // time.
    if (!m_clock) m_clock = [] { return tavo_base::time::now_ms(); };
}

void ReplayRecorder::observe_with_analytics(std::string_view match_id, std::uint32_t game_number,
                                            const matchtrack::DeckState& state,
                                            const gameplay::GameplaySnapshot& gameplay,
                                            bool first_full_state,
                                            std::optional<GameAnalytics> analytics) {
    std::optional<AnalyticsView> view;
    // The view refers to lists inside the by-value parameter, which lives until this call returns.
    if (analytics) view.emplace(AnalyticsView::of(*analytics));
    observe_progress(match_id, game_number, state, gameplay::ProgressView::of(gameplay),
                     first_full_state, view);
}

const std::string& ReplayRecorder::id_of(std::string_view match_id, std::uint32_t game_number) {
    // The empty test covers the first call, when an empty match id with game 0 would equal the
    // initial key. The returned reference is to the cache itself, so asking for another game
    // changes what it shows.
    if (m_id.empty() || m_id_match != match_id || m_id_game != game_number) {
        m_id = replay_id(match_id, game_number);
        m_id_match = match_id;
        m_id_game = game_number;
    }
    return m_id;
}

bool ReplayRecorder::finished_last(std::string_view match_id, std::uint32_t game_number) {
    // Before any game has finished the optional is empty and compares unequal, so the answer is
    // false.
    return m_last_finished_id == id_of(match_id, game_number);
}

void ReplayRecorder::observe_progress(std::string_view match_id, std::uint32_t game_number,
                                      matchtrack::SharedDeckState state,
                                      const gameplay::ProgressView& gameplay,
                                      bool first_full_state,
                                      const std::optional<AnalyticsView>& analytics) {
    // Reset first, so an observation that returns early reports no kept state.
    m_last_kept = false;
    const std::string& id = id_of(match_id, game_number);
    // Late messages of the game finished last must not reopen it.
    if (m_last_finished_id == id) return;
    if (!m_current || m_current->meta.id != id) {
        // Must come before start_game, which overwrites the running game. The old game ends as
        // incomplete because its end was not observed.
        if (m_current) finish(false);
        start_game(id, game_number, *state, gameplay, first_full_state);
    }
    RunningGame& game = *m_current;
    // Done before the truncation check, so a truncated game's header still receives a later
    // outcome. An observation without analytics leaves the earlier ones in place.
    if (analytics) {
        if (!game.meta.analytics) game.meta.analytics.emplace();
        assign_clamped(*game.meta.analytics, *analytics);
        // The assignment above has just overwritten hand_complete, so an earlier break must be
        // applied again.
        if (game.chain_broken) clear_hand_complete(game);
    }
    if (game.meta.truncated) return;
    record_frame(std::move(state), gameplay);
}

void ReplayRecorder::start_game(std::string id, std::uint32_t game_number,
                                const matchtrack::DeckState& state,
                                const gameplay::ProgressView& gameplay, bool first_full_state) {
    RunningGame game;
    game.meta.id = std::move(id);
    game.meta.event_id = state.event_id;
    game.meta.game_number = game_number;
    game.meta.recorded_at_ms = next_recorded_at_ms();
    game.meta.source = m_source;
    // A game first seen on turn 1, or before it has a turn number, can count as recorded from its
    // start; one first seen on turn 2 cannot.
    game.from_start = first_full_state && state.in_game &&
                      (!gameplay.turn->number || *gameplay.turn->number < 2);
    m_current = std::move(game);
    // Zero stands for no events recorded yet, so the new game's first frame is not measured
    // against the old game's numbers.
    m_last_event_seq = 0;
}

void ReplayRecorder::record_frame(matchtrack::SharedDeckState state,
                                  const gameplay::ProgressView& gameplay) {
    RunningGame& game = *m_current;
    ReplayFrame frame;
    m_new_events.clear();
    // Pointers are collected first so the frame's list can be reserved at its exact size. They
    // point into the gameplay's events and are used during this call alone.
    gameplay.for_each_event_after(m_last_event_seq, [&](const gameplay::GameplayEvent& event) {
        m_new_events.push_back(&event);
    });
    frame.events.reserve(m_new_events.size());
    for (const gameplay::GameplayEvent* event : m_new_events) frame.events.push_back(*event);
    // A game opened by its first state must show its start; the frame is still offered.
    if (m_last_event_seq == 0 && game.from_start &&
        (frame.events.empty() || frame.events.front().kind != "game_start")) {
        // There is no return here: this frame may still be kept, and observe_progress turns away
        // the ones after it.
        game.meta.truncated = true;
    }
    // Events lost between two observations leave a gap that a replay cannot bridge.
    if (!frame.events.empty() && m_last_event_seq != 0 &&
        frame.events.front().seq > m_last_event_seq + 1) {
        // After event 40 the next must be 41; a first event of 43 means 41 and 42 were lost, and
        // this frame is dropped.
        game.meta.truncated = true;
        return;
    }
    frame.state = std::move(state);
    frame.turn = *gameplay.turn;
    // A state unchanged since the previous frame is that frame's, whose size is not counted
    // again; a changed one shares the previous frame's counts where they are the same.
    bool same_state = false;
    if (!game.frames.empty()) {
        const matchtrack::SharedDeckState& previous = game.frames.back().state;
        // Sharing is tested first because it avoids comparing two whole states. Equal states then
        // collapse into one object held by both frames.
        same_state = frame.state.shares_with(previous) || *frame.state == *previous;
        if (same_state) {
            frame.state = previous;
        } else {
            share_equal_counts(frame.state, *previous);
        }
    }
    // The stored size belongs to the last kept frame, the same one the state was compared with.
    const std::uint64_t state_bytes =
        same_state ? game.state_bytes : compact::field_length(frame.state);

    // The header is counted as it stands before this frame; it grows with the turn index.
    const auto header_bytes = compact_size(game.meta, k_max_header_bytes);
    if (!header_bytes || game.frames.size() >= k_max_frames) {
        game.meta.truncated = true;
        return;
    }
    // With a header of 10,000 bytes, 16,777,216 less 10,000 and the 16,384 reserve leaves
    // 16,750,832 bytes for all frames. If 16,750,000 are used, a frame of 832 bytes still fits and
    // one of 833 truncates the game.
    const std::uint64_t room =
        saturating_sub(saturating_sub(k_max_header_bytes, *header_bytes + k_header_reserve_bytes),
                       game.frame_bytes);
    const std::uint64_t frame_bytes = frame_length(frame, state_bytes);
    if (frame_bytes > room) {
        game.meta.truncated = true;
        return;
    }

    // Totals change after the last check, so a refused frame leaves the running game's counts as
    // they were.
    game.frame_bytes += frame_bytes;
    game.state_bytes = state_bytes;
    // Must run before the frame is pushed, while the size is still the new frame's index. With 12
    // frames kept, a move from turn 3 to 4 adds turn 4 at index 12. Frames without a turn number
    // add no entry.
    if (frame.turn.number &&
        (game.meta.turns.empty() || game.meta.turns.back().number != *frame.turn.number)) {
        game.meta.turns.push_back({*frame.turn.number, game.frames.size()});
    }
    // Advances just for a kept frame, and to the gameplay's own number even when the frame brought
    // no events.
    m_last_event_seq = gameplay.event_seq;
    game.frames.push_back(std::move(frame));
    game.meta.frame_count = game.frames.size();
    m_last_kept = true;
}

const matchtrack::SharedDeckState* ReplayRecorder::last_kept_state() const {
    return m_last_kept ? last_frame_state() : nullptr;
}

const matchtrack::SharedDeckState* ReplayRecorder::last_frame_state() const {
    if (!m_current || m_current->frames.empty()) return nullptr;
    return &m_current->frames.back().state;
}

std::uint64_t ReplayRecorder::next_recorded_at_ms() {
    // Makes start times strictly increase: two games started at clock reading 1000 get 1000 and
    // 1001. A negative or backward clock also yields the previous time plus one. At the largest
    // value the time stays put instead of wrapping to 0.
    const std::uint64_t next = m_last_recorded_at_ms == std::numeric_limits<std::uint64_t>::max()
                                   ? m_last_recorded_at_ms
                                   : m_last_recorded_at_ms + 1;
    const std::int64_t now = m_clock();
    const std::uint64_t at = now < 0 ? next : std::max(static_cast<std::uint64_t>(now), next);
    m_last_recorded_at_ms = at;
    return at;
}

void ReplayRecorder::finish(bool complete) {
    m_last_kept = false;
    if (!m_current) return;
    // A moved-from optional still holds a value, so the reset below is what marks that no game is
    // running.
    RunningGame game = std::move(*m_current);
    m_current.reset();
    if (game.meta.truncated) clear_hand_complete(game);
    game.meta.complete = complete && game.from_start && !game.chain_broken && !game.meta.truncated;
    // Set even when the game has no frames and is not queued, so its late messages are refused as
    // well.
    m_last_finished_id = game.meta.id;
    if (game.frames.empty()) return;
    // A full queue gives up its oldest game: finishing a 21st without a take drops the first.
    if (m_pending.size() >= k_max_pending_games) m_pending.pop_front();
    m_pending.push_back({std::move(game.meta), std::move(game.frames)});
}

void ReplayRecorder::mark_broken() {
    if (!m_current) return;
    // The flag covers analytics that arrive later, while the clearing below corrects those already
    // in the header.
    m_current->chain_broken = true;
    clear_hand_complete(*m_current);
}

tavo_base::Result<std::optional<ReplayGame>> ReplayRecorder::current_snapshot() const {
    if (!m_current) return std::optional<ReplayGame>();
    // Tested before the frame count, so a game truncated before its first frame reports an error
    // instead of nothing.
    if (m_current->meta.truncated) return tavo_base::fail(k_recording_truncated);
    if (m_current->frames.empty()) return std::optional<ReplayGame>();
    return std::optional<ReplayGame>(ReplayGame{m_current->meta, m_current->frames});
}

std::vector<ReplayGame> ReplayRecorder::take_pending() {
    std::vector<ReplayGame> games(std::make_move_iterator(m_pending.begin()),
                                  std::make_move_iterator(m_pending.end()));
    // The games were moved out, so this removes the emptied shells left in the queue.
    m_pending.clear();
    return games;
}

}  // namespace tavo_log::replay
