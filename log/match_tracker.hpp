#pragma once
// The live model of the match being played, fed one game-log line at a time: deck lines,
// match-room markers, scene changes and the game server's state messages. From the model come
// the deck snapshot, the gameplay tracker's input and the recorded game frames.
//
// Every container walked is ordered, so no result depends on a hash order; the id tables only
// looked up (`IdMap`, `IdSet`) are flat, and so is the table of game objects (`ObjectTable`),
// which is walked in id order. The fields are public for the views and tests that read the
// model; only the tracker's own operations change them.

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "log/completed_match.hpp"
#include "log/course_identity.hpp"
#include "log/deck_state.hpp"
#include "log/gameplay_tracker.hpp"
#include "log/id_map.hpp"
#include "log/object_rules.hpp"
#include "log/object_table.hpp"
#include "log/replay_recorder.hpp"
#include "log/replay_records.hpp"

namespace tavo_log::matchtrack {

struct LandObject {
    std::optional<std::int64_t> controller;
    std::optional<std::int64_t> zone_id;
    std::uint32_t grp_id = 0;
    bool tapped = false;
    // Created from an object whose card types named a land; never cleared.
    bool typed_land = false;
    bool operator==(const LandObject&) const = default;
};

// Per game; the source of the recorded game's analytics.
struct AnalyticsState {
    std::vector<std::uint32_t> opening_hand;  // ascending
    std::vector<std::uint32_t> drawn_cards;   // after the opening hand, in draw order
    std::set<std::int64_t> counted_draws;
    bool start_seen = false;
    bool opening_moment_seen = false;
    bool opening_captured = false;
    bool incomplete = false;
    std::optional<replay::GameOutcome> outcome;
};

// The player's library counted card by card; empty counts and no land count when it cannot be.
struct VerifiedLibrary {
    CardCounts counts;
    std::optional<std::uint32_t> land_count;
    bool operator==(const VerifiedLibrary&) const = default;
};

// The player's draws of one state message: (instance id, card id) in message order.
struct DrawInstances {
    std::vector<std::pair<std::int64_t, std::uint32_t>> draws;
    bool incomplete = false;
};

// The first JSON object of a game-server line with only the members the tracker reads (of the
// event its messages, of each message its state and seats, of each state, game object, zone,
// annotation and player the fields the game model takes), the same value otherwise. Text the
// fast reader does not take alone, and every line under a `ReferenceJsonScope`, is read as
// `parse_first_object` reads it.
std::optional<nlohmann::json> parse_game_server_line(std::string_view line);
// The same value, read into a tree this thread keeps from line to line (its room reused); valid
// until the next call on this thread. Null where `parse_game_server_line` gives nothing.
const nlohmann::json* read_game_server_line(std::string_view line);

class MatchTracker {
  public:
    MatchTracker() = default;

    // One log line (its line end may be included). True when the line may have changed what
    // the snapshot shows.
    bool ingest_line(std::string_view line);
    // The same with the line's keywords already found (`scan_line_keys`).
    bool ingest_line(std::string_view line, const LineKeys& keys);
    // One parsed "greToClientEvent" value; true when a state message was processed.
    bool ingest_gre(const nlohmann::json& event);
    // The game lifecycle step of one accepted state message.
    void update_lifecycle(const nlohmann::json& state);

    void new_game();
    void reset_game();
    void reset_for_client_loading();

    std::optional<CompletedMatch> parse_completed_match(std::string_view line,
                                                        std::optional<std::int64_t> seat) const;
    gameplay::GameplaySnapshot gameplay_snapshot() const { return gameplay.snapshot(); }
    // An adventure face listed under its deck card counts as that card.
    std::uint32_t deck_group_id(std::int64_t instance, std::uint32_t grp_id) const;

    // The deck snapshot of the moment; never fails.
    DeckState snapshot() const;
    VerifiedLibrary independently_verified_library() const;
    DrawInstances qualifying_draw_instances(const nlohmann::json& state) const;
    std::optional<std::vector<std::uint32_t>> local_opening_hand(const nlohmann::json& state) const;

    // Folds one "gameStateMessage" into the objects, lands, zones and library.
    void apply_game_state(const nlohmann::json& state, bool full);

    // Identity and visibility rules.
    std::int64_t resolve_instance(std::int64_t instance) const;
    bool object_is_public(std::int64_t instance) const;
    bool is_revealed_view_only(std::int64_t instance, std::optional<std::int64_t> zone) const;
    gameplay::GameplayContext gameplay_context() const;
    // The same written into `context`, keeping what already matches. With `message`, the objects
    // are only those its annotations name, all that applying it to the gameplay tracker reads.
    void fill_gameplay_context(gameplay::GameplayContext& context,
                               const nlohmann::json* message = nullptr) const;

    // Recording.
    void enable_recording(replay::ReplaySource source);
    // The same with the recorder's own clock (an import dates games by the log's time stamps).
    void enable_recording(replay::ReplaySource source, replay::ReplayRecorder::Clock clock);
    void finish_recording(bool complete);
    std::vector<replay::ReplayGame> take_recorded_games();
    void capture_recording(bool game_start);
    tavo_base::Result<std::optional<replay::ReplayGame>> current_recording_snapshot() const;
    // Continuity of the state messages was lost (a tracking error, a partial last line): the
    // same as a broken state chain; a later full state restores the chain.
    void mark_continuity_lost();
    // Whether a game is on, as the snapshot's `in_game` says, without building the snapshot.
    bool game_active() const { return in_game; }

    // ---- Match and game identity ----
    std::optional<std::int64_t> my_seat;
    std::optional<std::int64_t> my_team;
    std::optional<std::int64_t> game_number;
    std::optional<std::int64_t> last_game_state_id;
    bool in_game = false;
    bool full_state_seen = false;
    bool state_chain_intact = false;

    // ---- Fields that own storage, in declared order ----
    std::string deck_name;
    std::string event_id;
    std::string match_format;
    CardCounts deck;
    IdMap<std::uint32_t> instance_grps;
    std::set<std::int64_t> counted_hand_instances;
    std::vector<std::uint32_t> drawn;
    std::set<std::int64_t> counted_opp_instances;
    std::vector<std::uint32_t> opp_cards;
    std::map<std::int64_t, LandObject> lands;
    std::map<std::int64_t, std::string> zone_types;
    std::map<std::int64_t, std::optional<std::int64_t>> zone_owners;
    std::map<std::int64_t, std::vector<std::int64_t>> zone_instances;
    std::map<std::int64_t, bool> zone_listed;
    ObjectTable objects;
    std::map<std::int64_t, std::int64_t> instance_replacements;
    IdSet zoned_instances;
    std::set<std::int64_t> revealed_created;
    std::set<std::int64_t> revealed_deleted;
    std::set<std::int64_t> excluded_instances;
    // Parent instance → (deck card id, adventure card id).
    std::map<std::int64_t, std::pair<std::uint32_t, std::uint32_t>> grp_aliases;
    std::set<std::int64_t> sideboard_instances;
    std::optional<std::pair<std::int64_t, std::vector<std::int64_t>>> library_order;
    std::map<std::int64_t, std::int64_t> life_totals;
    std::optional<std::string> match_id;
    std::optional<std::string> game_stage;
    std::optional<std::uint64_t> library_size;

    // ---- Owned components ----
    AnalyticsState analytics;
    gameplay::GameplayTracker gameplay;
    std::optional<replay::ReplayRecorder> recorder;
    course_identity::CourseIdentityTracker course;

  private:
    bool load_deck(const nlohmann::json& value);
    void process_message(const nlohmann::json& message, const nlohmann::json& state, bool full);
    void break_state_chain();
    void record_game_objects(const nlohmann::json& state);
    void record_cards_seen(const nlohmann::json& state);
    void capture_analytics(const nlohmann::json& state, bool full);
    bool leaves_deck_state(const nlohmann::json& state) const;
    std::optional<replay::GameOutcome> game_outcome(const nlohmann::json& state) const;
    // Every zoned object stood in its own zone's list after the last state message, and nothing
    // has changed the objects, lists or zone kinds since.
    bool m_placement_settled = false;
    // The fields of each element of the last state's "gameObjects", read once for the steps
    // that take them; kept for its room.
    std::vector<ObjectFields> m_object_fields;
    void read_object_fields(const nlohmann::json* game_objects);
    // The `annotation_kinds` of each element of the last state's "annotations", read once for
    // the steps that test them; kept for its room.
    std::vector<std::uint8_t> m_annotation_kinds;
    void read_annotation_kinds(const nlohmann::json* annotations);
    // The gameplay tracker's context, refreshed in place for every state message.
    gameplay::GameplayContext m_gameplay_context;

    // The sizes and plain values the deck snapshot reads, a check that nothing changed them
    // from outside since a frame was kept.
    struct FrameInputs {
        std::array<std::size_t, 16> sizes{};
        std::optional<std::int64_t> my_seat;
        std::optional<std::uint64_t> library_size;
        bool in_game = false;
        bool full_state_seen = false;
        bool state_chain_intact = false;
        bool operator==(const FrameInputs&) const = default;
    };
    FrameInputs frame_inputs() const;
    // The recorder's last frame shows the model as it stands: no line, message or reset has
    // changed it since that frame was taken.
    bool m_frame_state_current = false;
    // The state message being processed left the deck snapshot as it was: its frame may take
    // the last frame's state instead of a new snapshot.
    bool m_frame_unchanged = false;
    FrameInputs m_frame_inputs;
    // The deck snapshot written over `out`, whose lists keep their room.
    void fill_snapshot(DeckState& out) const;
    // The snapshot a new frame takes: the running game's last frame's state when it is the same.
    SharedDeckState fresh_frame_state() const;

    bool is_my_seat(std::optional<std::int64_t> seat) const {
        return seat && my_seat && *seat == *my_seat;
    }
};

}  // namespace tavo_log::matchtrack
