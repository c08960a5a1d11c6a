// The line recogniser, deck loading, the game lifecycle and the identity rules of the tracker.
#include "log/match_tracker.hpp"

#include <limits>

#include "base/text.hpp"
#include "log/line_json.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;
namespace {

using nlohmann::json;

// The trailing space belongs to the prefix, so cutting it off leaves the JSON text at the front.
constexpr std::string_view k_scene_change = "[UnityCrossThreadLogger]Client.SceneChange ";

// Depth first from `node`: the node's own member is tested first, then array elements in order
// and object members in ascending key order. The first node that `accept` takes wins.
template <class Accept>
const json* find_node(const json& node, const Accept& accept) {
    // Testing the node before its children makes an outer match win over one nested inside it.
    if (accept(node)) return &node;
    if (node.is_array()) {
        for (const json& element : node) {
            if (const json* hit = find_node(element, accept)) return hit;
        }
    } else if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (const json* hit = find_node(it.value(), accept)) return hit;
        }
    }
    return nullptr;
}

// Keeps the low 32 bits and drops the rest without an error: 4294967297 becomes 1.
std::uint32_t low32(std::uint64_t value) {
    return static_cast<std::uint32_t>(value);
}

// Copies per card of the first "deckCards" list holding at least one card id.
CardCounts find_deck_cards(const json& value) {
    // A list that is empty or holds no valid id is not accepted, so the search goes on to later
    // lists instead of ending with an empty deck.
    const auto has_card = [](const json& node) {
        const json* cards = direct_member(node, "deckCards");
        if (cards == nullptr || !cards->is_array()) return false;
        for (const json& element : *cards) {
            if (non_negative_integer(element)) return true;
        }
        return false;
    };
    const json* node = find_node(value, has_card);
    if (node == nullptr) return {};
    std::vector<CardCounts::value_type> copies;
    // Elements that are not ids are passed over. The list [7, 7, 9] yields the pairs (7, 1), (7,
    // 1) and (9, 1), which are then summed per card.
    for (const json& element : node->at("deckCards")) {
        if (const auto id = non_negative_integer(element)) copies.emplace_back(low32(*id), 1);
    }
    return CardCounts::summed(std::move(copies));
}

// The "MainDeck" of the first "CourseDeck" found, as copies per card.
CardCounts find_course_deck(const json& value) {
    // The first node with a "CourseDeck" decides the result. If its "MainDeck" is absent or not an
    // array, the answer is empty and no later node is tried.
    const json* node =
        find_node(value, [](const json& n) { return direct_member(n, "CourseDeck") != nullptr; });
    if (node == nullptr) return {};
    const json* main = direct_member(node->at("CourseDeck"), "MainDeck");
    if (main == nullptr || !main->is_array()) return {};
    std::vector<CardCounts::value_type> copies;
    for (const json& entry : *main) {
        const auto id = non_negative_integer(direct_member(entry, "cardId"));
        const auto quantity = non_negative_integer(direct_member(entry, "quantity"));
        // An entry counts only when both numbers are present and valid; one bad entry does not
        // spoil the others.
        if (id && quantity) copies.emplace_back(low32(*id), low32(*quantity));
    }
    return CardCounts::summed(std::move(copies));
}

// Unlike the deck search, this one passes over a summary without a string "Name" and keeps
// looking. An empty result means that no name was found.
std::string find_course_name(const json& value) {
    const json* node = find_node(value, [](const json& n) {
        const json* summary = direct_member(n, "CourseDeckSummary");
        return summary != nullptr && string_value(direct_member(*summary, "Name")) != nullptr;
    });
    if (node == nullptr) return "";
    return *string_value(direct_member(node->at("CourseDeckSummary"), "Name"));
}

// Absence is kept apart from an empty id, so the caller can leave its current event id alone when
// the line has none.
std::optional<std::string> find_event_id(const json& value) {
    const json* node = find_node(
        value, [](const json& n) { return string_value(direct_member(n, "eventId")) != nullptr; });
    if (node == nullptr) return std::nullopt;
    return *string_value(direct_member(*node, "eventId"));
}

}  // namespace

// ---- Lines ----

bool MatchTracker::ingest_line(std::string_view line) {
    return ingest_line(line, scan_line_keys(line));
}

// The keywords hold no white space, so those of the whole line are those of the trimmed text.
bool MatchTracker::ingest_line(std::string_view line, const LineKeys& keys) {
    // The course tracker gets every line untrimmed, before any of the branches below can return.
    course.ingest_line(line, keys);
    const std::string_view text = tavo_base::text::trim(line);
    bool result = false;
    // The last frame stays current through a line that changes nothing of the model: no deck,
    // room or scene line; each state message of a game-server line says whether it changed it.
    const bool deck_line = keys.deck_cards || (keys.course_deck && keys.main_deck);
    // The flag is cleared up front, so a branch that returns early leaves the frame stale unless
    // it puts frame_current back itself. The room and scene branches rely on this.
    const bool frame_current = std::exchange(m_frame_state_current, false) && !deck_line;

    if (deck_line) {
        if (const auto value = parse_first_object(text)) result = load_deck(*value);
    }

    if (keys.gre_event && keys.game_state) {
        if (const nlohmann::json* value = read_game_server_line(text)) {
            // Restored before the messages are applied, not after, because handling them may clear
            // the flag again, as update_lifecycle does; a later assignment would undo that.
            m_frame_state_current = frame_current;
            // Called on its own line so that a deck already loaded from this line cannot
            // short-circuit the call and skip the game state.
            const bool applied = ingest_gre(*value);
            return result || applied;
        }
    }

    if (keys.room_state && contains(text, "MatchGameRoomStateType_Playing")) {
        // The game counts as started even when the JSON cannot be read; the previous event id then
        // stays.
        in_game = true;
        if (const auto value = parse_first_object(text)) {
            if (auto found = find_event_id(*value)) event_id = std::move(*found);
        }
        return true;
    }
    if (keys.room_state && (contains(text, "MatchGameRoomStateType_MatchCompleted") ||
                            contains(text, "MatchGameRoomStateType_Concluded"))) {
        in_game = false;
        gameplay.finish_game();
        // Must come before new_game, which finishes the recorder and clears the seats, zones and
        // objects of the ended game.
        capture_recording(false);
        gameplay.finish_game();
        new_game();
        // new_game keeps the deck for the next game, so the end of the match has to empty it here.
        deck.clear();
        deck_name.clear();
        return true;
    }
    // Scene changes count only during a game. Each one then returns true and leaves the last frame
    // stale, but only a move to "Draft" resets the tracker.
    if (in_game && text.starts_with(k_scene_change)) {
        const auto value = parse_log_json(text.substr(k_scene_change.size()));
        if (value && string_equals(direct_member(*value, "toSceneName"), "Draft")) {
            if (recorder) recorder->finish(false);
            reset_game();
        }
        return true;
    }
    m_frame_state_current = frame_current;
    return result;
}

// Takes a deck from one of two sources: a "deckCards" list anywhere in the value, or, failing
// that, the course deck of a "CreateMatch" module. Returns false, with nothing changed, when
// neither gives any cards.
bool MatchTracker::load_deck(const json& value) {
    CardCounts cards = find_deck_cards(value);
    if (!cards.empty()) {
        // A repeat of the same deck must not disturb the running game. A different one starts a
        // new game, and since new_game clears in_game and event_id, both are carried across it;
        // the match id, seat and game number are not.
        if (cards != deck) {
            const bool was_in_game = in_game;
            std::string kept_event_id = event_id;
            new_game();
            in_game = was_in_game;
            event_id = std::move(kept_event_id);
            deck = std::move(cards);
        }
        // A name already set, such as one from a course, is kept.
        if (deck_name.empty()) deck_name = "Deck";
        return true;
    }
    if (!string_equals(direct_member(value, "CurrentModule"), "CreateMatch")) return false;
    CardCounts course_deck = find_course_deck(value);
    if (course_deck.empty()) return false;
    // This path replaces the deck without starting a new game. The name may become empty here, in
    // which case a later "deckCards" line sets it to "Deck".
    deck = std::move(course_deck);
    deck_name = find_course_name(value);
    return true;
}

// ---- Lifecycle ----

void MatchTracker::update_lifecycle(const json& state) {
    const json* info = direct_member(state, "gameInfo");
    if (info == nullptr || !info->is_object()) return;
    // Any "gameInfo" object makes the last frame stale, even if its values repeat the known ones.
    m_frame_state_current = false;
    const std::string* new_match = string_value(direct_member(*info, "matchID"));
    if (new_match != nullptr) {
        // A new match drops the deck too, while a new game number below keeps it. The first id or
        // number seen resets nothing, as there is no earlier one to differ from.
        if (match_id && *match_id != *new_match) reset_game();
        match_id = *new_match;
    }
    if (const auto number = value_i64(direct_member(*info, "gameNumber"))) {
        if (game_number && *game_number != *number) new_game();
        game_number = number;
    }
    // Needed again because new_game clears match_id. When match "A" goes from game 1 to game 2,
    // the id is set above, wiped by the reset, and put back here.
    if (new_match != nullptr) match_id = *new_match;
    // Other stage names leave both game_stage and in_game as they were.
    if (const std::string* stage = string_value(direct_member(*info, "stage"))) {
        if (*stage == "GameStage_Start"sv || *stage == "GameStage_Play"sv) {
            game_stage = *stage;
            in_game = true;
        } else if (*stage == "GameStage_GameOver"sv) {
            game_stage = *stage;
            in_game = false;
        }
    }
    // Tested after the stage so that completion wins: "GameStage_Play" together with
    // "MatchState_GameComplete" ends with in_game false.
    const json* match_state = direct_member(*info, "matchState");
    if (string_equals(match_state, "MatchState_GameComplete") ||
        string_equals(match_state, "MatchState_MatchComplete")) {
        in_game = false;
    }
}

// Clears what belongs to one game but keeps the deck, its name and the course and gameplay
// trackers. The recorder is finished first, while the old game's state is still in place. A caller
// that still needs match_id, event_id or in_game must save it beforehand.
void MatchTracker::new_game() {
    m_frame_state_current = false;
    if (recorder) recorder->finish(false);
    my_seat.reset();
    my_team.reset();
    game_number.reset();
    last_game_state_id.reset();
    match_id.reset();
    game_stage.reset();
    library_size.reset();
    library_order.reset();
    event_id.clear();
    match_format.clear();
    instance_grps.clear();
    counted_hand_instances.clear();
    drawn.clear();
    counted_opp_instances.clear();
    opp_cards.clear();
    lands.clear();
    life_totals.clear();
    zone_types.clear();
    zone_owners.clear();
    zone_instances.clear();
    zone_listed.clear();
    objects.clear();
    m_placement_settled = false;
    instance_replacements.clear();
    zoned_instances.clear();
    revealed_created.clear();
    revealed_deleted.clear();
    excluded_instances.clear();
    grp_aliases.clear();
    sideboard_instances.clear();
    analytics = AnalyticsState{};
    in_game = false;
    full_state_seen = false;
    state_chain_intact = true;
}

// The wider reset, for when the deck no longer applies either. Gameplay is finished before
// new_game clears the tracker's state.
void MatchTracker::reset_game() {
    m_frame_state_current = false;
    gameplay.finish_game();
    new_game();
    deck.clear();
    deck_name.clear();
}

// Also resets the course and gameplay trackers, which reset_game does not. Gameplay is reset last,
// since reset_game still calls finish_game on it.
void MatchTracker::reset_for_client_loading() {
    m_frame_state_current = false;
    course.reset();
    reset_game();
    gameplay.reset();
}

// Uses the seat the caller passes, not my_seat, and changes nothing in the tracker.
std::optional<CompletedMatch> MatchTracker::parse_completed_match(
    std::string_view line, std::optional<std::int64_t> seat) const {
    return course.parse_completed_match(line, seat_from_i64(seat));
}

// An alias applies only while the object still shows the group id it was stored with. With the
// pair (5, 9) kept for an instance, asking with 9 gives 5, but asking with 7 gives 7 back.
std::uint32_t MatchTracker::deck_group_id(std::int64_t instance, std::uint32_t grp_id) const {
    const auto it = grp_aliases.find(instance);
    if (it != grp_aliases.end() && it->second.second == grp_id) return it->second.first;
    return grp_id;
}

// ---- Identity and visibility ----

void TrackedObject::refresh_kind() {
    const std::string_view type = object_type ? *object_type : "";
    // Abilities are settled first, so the copy flag cannot turn one into a token. That flag is
    // read only for types not named here, and a missing flag counts as false.
    is_ability = type == "GameObjectType_Ability"sv || type == "GameObjectType_TriggerHolder"sv;
    if (is_ability) {
        is_token = false;
    } else if (type == "GameObjectType_Token"sv || type == "GameObjectType_Copy"sv) {
        is_token = true;
    } else {
        is_token = is_copy.value_or(false);
    }
}

bool TrackedObject::library_identity_is_concealed() const {
    return face_down || visibility == "Visibility_FaceDown"sv || visibility == "Visibility_Hidden"sv;
}

// Follows replacements to the newest id: with 10 to 11 and 11 to 12, asking for 10 gives 12. In
// the cycle 10 to 11 to 10 the walk ends at 10. An id without a replacement is returned before the
// set is built.
std::int64_t MatchTracker::resolve_instance(std::int64_t instance) const {
    // A replacement cycle cannot hide the live object: the walk stops at the first repeat.
    const auto first = instance_replacements.find(instance);
    if (first == instance_replacements.end()) return instance;
    std::set<std::int64_t> visited{instance};
    std::int64_t current = instance;
    for (;;) {
        const auto it = instance_replacements.find(current);
        if (it == instance_replacements.end()) return current;
        current = it->second;
        if (!visited.insert(current).second) return current;
    }
}

// Every condition must hold, so an unknown object, a missing zone or a zone whose type is not yet
// recorded counts as not public.
bool MatchTracker::object_is_public(std::int64_t instance) const {
    const auto object = objects.find(instance);
    if (object == nullptr) return false;
    const TrackedObject& o = *object;
    if (o.visibility != "Visibility_Public"sv || o.face_down || !o.zone_id) return false;
    const auto zone = zone_types.find(*o.zone_id);
    return zone != zone_types.end() && is_public_zone(zone->second);
}

// True for an instance named in a reveal that has no zone, or whose zone is the revealed one. A
// zone of unrecorded type gives false.
bool MatchTracker::is_revealed_view_only(std::int64_t instance,
                                         std::optional<std::int64_t> zone) const {
    if (!revealed_created.contains(instance) && !revealed_deleted.contains(instance)) return false;
    if (!zone) return true;
    const auto type = zone_types.find(*zone);
    return type != zone_types.end() && type->second == "ZoneType_Revealed"sv;
}

}  // namespace tavo_log::matchtrack
