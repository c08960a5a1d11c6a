/*
 * Turns the gameplay records into JSON and reads turns and events back from it. Both writing forms
 * pass the whole record to the compact helpers, so the fields are listed once, in each record's
 * visit_fields. Reading names every key itself: the node is opened against a list of keys, then
 * the fields are taken one by one into a fresh record.
 */
#include "log/gameplay_records.hpp"

#include "log/record_fields.hpp"

namespace tavo_log::gameplay {
namespace {

using namespace record_fields;
using tavo_base::Result;
using tavo_base::json::Node;
using Ordered = nlohmann::ordered_json;

}  // namespace

Ordered TurnInfo::to_ordered_json() const {
    return compact::field_json(*this);
}

void TurnInfo::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Result<TurnInfo> TurnInfo::read_json(const Node& node) {
    // These keys must match the names in visit_fields and the reads below; a field added to the
    // record needs all three.
    const auto reader =
        TAVO_TRY(open_record(node, "TurnInfo", {"number", "active_player", "phase", "step"}));
    TurnInfo turn;
    // A game that has just started has no turn number, phase or step, only the active player
    // "unknown", so just that one is required.
    turn.number = TAVO_TRY(optional<std::uint32_t>(reader, "number"));
    turn.active_player = TAVO_TRY(required<std::string>(reader, "active_player"));
    turn.phase = TAVO_TRY(optional<std::string>(reader, "phase"));
    turn.step = TAVO_TRY(optional<std::string>(reader, "step"));
    return turn;
}

Ordered GameplayEvent::to_ordered_json() const {
    return compact::field_json(*this);
}

void GameplayEvent::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Result<GameplayEvent> GameplayEvent::read_json(const Node& node) {
    const auto reader =
        TAVO_TRY(open_record(node, "GameplayEvent",
                             {"seq", "game_epoch", "turn", "actor", "kind", "detail", "grp_id",
                              "from_zone", "to_zone", "certainty"}));
    GameplayEvent event;
    event.seq = TAVO_TRY(required<std::uint64_t>(reader, "seq"));
    // Required beside seq, because resetting the tracker keeps the epoch but not the sequence, so
    // a seq alone does not identify an event.
    event.game_epoch = TAVO_TRY(required<std::uint64_t>(reader, "game_epoch"));
    event.turn = TAVO_TRY(optional<std::uint32_t>(reader, "turn"));
    event.actor = TAVO_TRY(required<std::string>(reader, "actor"));
    event.kind = TAVO_TRY(required<std::string>(reader, "kind"));
    event.detail = TAVO_TRY(required<std::string>(reader, "detail"));
    // The game_start and game_end events carry no card id and no zones.
    event.grp_id = TAVO_TRY(optional<std::uint32_t>(reader, "grp_id"));
    event.from_zone = TAVO_TRY(optional<std::string>(reader, "from_zone"));
    event.to_zone = TAVO_TRY(optional<std::string>(reader, "to_zone"));
    event.certainty = TAVO_TRY(required<std::string>(reader, "certainty"));
    return event;
}

Ordered GameplaySignal::to_ordered_json() const {
    return compact::field_json(*this);
}

void GameplaySignal::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Ordered GameplaySnapshot::to_ordered_json() const {
    return compact::field_json(*this);
}

void GameplaySnapshot::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

}  // namespace tavo_log::gameplay
