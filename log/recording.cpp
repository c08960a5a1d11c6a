// The tracker's side of game recording: when a frame is taken and with which analytics, when a
// recorded game is finished, and whether the recording in progress still matches the live game.
#include <limits>
#include <utility>

#include "log/match_tracker.hpp"

namespace tavo_log::matchtrack {

// Emplacing replaces a recorder that is already there, so its running game and the finished games
// not yet taken from it are dropped.
void MatchTracker::enable_recording(replay::ReplaySource source) {
    recorder.emplace(source);
}

void MatchTracker::enable_recording(replay::ReplaySource source,
                                    replay::ReplayRecorder::Clock clock) {
    recorder.emplace(source, std::move(clock));
}

void MatchTracker::finish_recording(bool complete) {
    if (recorder) recorder->finish(complete);
}

// Finished games are moved out, so a second call returns just those finished in between.
std::vector<replay::ReplayGame> MatchTracker::take_recorded_games() {
    if (!recorder) return {};
    return recorder->take_pending();
}

// A cheap fingerprint made mostly of sizes. Equal values do not prove an equal model: a changed
// entry keeps its list's size, and 3 drawn plus 2 opponent cards sum like 2 plus 3. That is why
// capture_recording also asks for m_frame_unchanged.
MatchTracker::FrameInputs MatchTracker::frame_inputs() const {
    return FrameInputs{
        .sizes = {objects.size(), zone_instances.size(), zone_types.size(), zone_owners.size(),
                  zone_listed.size(), lands.size(), excluded_instances.size(),
                  sideboard_instances.size(), revealed_created.size(), revealed_deleted.size(),
                  zoned_instances.size(), grp_aliases.size(), life_totals.size(),
                  drawn.size() + opp_cards.size(), deck.size(),
                  deck_name.size() + event_id.size() + match_format.size()},
        .my_seat = my_seat,
        .library_size = library_size,
        .in_game = in_game,
        .full_state_seen = full_state_seen,
        .state_chain_intact = state_chain_intact,
    };
}

SharedDeckState MatchTracker::fresh_frame_state() const {
    // Built in this thread's scratch, which keeps its room while the snapshots built in it
    // equal the running game's last frame (that frame's state is then shared).
    thread_local DeckState scratch;
    // The recorder must exist here, which capture_recording checks first. The scratch still holds
    // what the previous call left in it, so the fill has to set every field.
    fill_snapshot(scratch);
    const SharedDeckState* last = recorder->last_frame_state();
    if (last != nullptr && **last == scratch) return *last;
    return SharedDeckState(std::move(scratch));
}

void MatchTracker::capture_recording(bool game_start) {
    // The flag is consumed even when a return below follows, so it vouches for one call.
    const bool unchanged = std::exchange(m_frame_unchanged, false);
    // Cleared before the early returns, so a call that keeps no frame leaves it false.
    m_frame_state_current = false;
    if (!recorder || !match_id || match_id->empty()) return;
    const std::int64_t number = game_number.value_or(1);
    // Checked before the cast to 32 bits, where 4294967296 would wrap to game 0.
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return;
    if (!gameplay.game_seen_since_reset()) return;
    const auto game = static_cast<std::uint32_t>(number);
    // A late message of the game finished last records nothing; no snapshot is built for it.
    if (recorder->finished_last(*match_id, game)) {
        if (!in_game) recorder->finish(state_chain_intact);
        return;
    }
    // A model unchanged since the last kept frame gives that frame's state again.
    const SharedDeckState* kept = unchanged && m_frame_inputs == frame_inputs()
                                      ? recorder->last_kept_state()
                                      : nullptr;
    SharedDeckState state = kept != nullptr ? *kept : fresh_frame_state();
    // Read now because the state is moved into the recorder below.
    const bool live = state->in_game;

    std::optional<replay::AnalyticsView> game_analytics;
    // With none of these signs the recorder gets no analytics and leaves those already in the
    // header alone. The view refers to the tracker's own lists, which must stay unchanged until
    // observe_progress returns.
    if (analytics.start_seen || analytics.opening_moment_seen || !analytics.drawn_cards.empty() ||
        analytics.outcome) {
        game_analytics.emplace(
            replay::AnalyticsView{analytics.opening_hand, analytics.drawn_cards,
                                  state_chain_intact && analytics.opening_captured &&
                                      !analytics.incomplete && !analytics.opening_hand.empty(),
                                  analytics.outcome});
    }
    recorder->observe_progress(*match_id, game, std::move(state), gameplay.progress(), game_start,
                               game_analytics);
    // The observation that ends a game is recorded first, so its frame still belongs to the game
    // being finished. Finishing also clears the kept state, which leaves m_frame_state_current
    // false.
    if (!live) recorder->finish(state_chain_intact);
    m_frame_state_current = recorder->last_kept_state() != nullptr;
    // Stored just for a kept frame, so the next comparison is against the model that frame shows.
    if (m_frame_state_current) m_frame_inputs = frame_inputs();
}

// Returns nothing without a recorder, a running game or a frame, and an error when the recording
// is truncated or no longer matches the live model.
tavo_base::Result<std::optional<replay::ReplayGame>> MatchTracker::current_recording_snapshot()
    const {
    if (!recorder) return std::optional<replay::ReplayGame>();
    std::optional<replay::ReplayGame> game = TAVO_TRY(recorder->current_snapshot());
    if (!game || game->frames.empty()) return std::optional<replay::ReplayGame>();

    const DeckState state = snapshot();
    const gameplay::GameplaySnapshot gameplay_state = gameplay.snapshot();
    if (!state.in_game || !gameplay_state.in_game) {
        return tavo_base::fail("Current game is no longer live");
    }
    const replay::ReplayFrame& last = game->frames.back();
    // The turn is compared separately because a frame holds it beside its state.
    if (canonical_json_value(to_json_value(*last.state)) !=
            canonical_json_value(to_json_value(state)) ||
        last.turn != gameplay_state.turn) {
        return tavo_base::fail("Current recording is stale");
    }
    // A sequence number of 0 skips this check. Otherwise all frames are searched, since the newest
    // event may sit in an earlier frame when later ones brought none. The epoch must match along
    // with the number.
    if (gameplay_state.event_seq != 0) {
        bool found = false;
        for (const replay::ReplayFrame& frame : game->frames) {
            for (const gameplay::GameplayEvent& event : frame.events) {
                found = found || (event.game_epoch == gameplay_state.game_epoch &&
                                  event.seq == gameplay_state.event_seq);
            }
        }
        if (!found) return tavo_base::fail("Current recording event sequence is stale");
    }
    return game;
}

}  // namespace tavo_log::matchtrack
