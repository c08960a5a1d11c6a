/*
 * Turns replay records into JSON and back. A record can be built as an ordered JSON value,
 * streamed through a compact writer or, for turns, analytics and metadata, measured without being
 * written. The reader takes a parsed node and stops at the first field that fails. Keys and their
 * order are repeated in each of these methods, so a changed field has to be changed in all of
 * them. Enums travel as the text from to_string, and read_variant compares against that same text.
 */
#include "log/replay_records.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "log/record_fields.hpp"

namespace tavo_log::replay {
namespace {

using namespace record_fields;
using tavo_base::fail;
using tavo_base::Result;
using tavo_base::json::Kind;
using tavo_base::json::Node;
using Ordered = nlohmann::ordered_json;

// Finds the enum value whose to_string text equals the node's string exactly, trying them in the
// order given. A node of another kind and an unknown name give different errors, and the second
// lists the accepted names.
template <class Enum, std::size_t N>
Result<Enum> read_variant(const Node& node, const std::array<Enum, N>& values) {
    if (node.kind != Kind::String) {
        return fail(tavo_base::json::invalid_type(node, "variant identifier"));
    }
    for (const Enum value : values) {
        if (node.string == to_string(value)) return value;
    }
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        // The last name is joined with "or", the ones between with a comma. Three values read
        // `win`, `loss` or `draw`; two read `captured` or `imported`.
        if (i > 0) expected += i + 1 == N ? " or " : ", ";
        expected += std::string("`") + to_string(values[i]) + "`";
    }
    return fail("unknown variant `" + node.string + "`, expected " + expected +
                tavo_base::json::at(node.pos));
}

}  // namespace

// These names are the stored form, so changing one makes existing records unreadable. The text
// after the switch is reached only by a value outside the enumerators, and read_variant would not
// accept it back.
const char* to_string(GameOutcome outcome) {
    switch (outcome) {
        case GameOutcome::Win:
            return "win";
        case GameOutcome::Loss:
            return "loss";
        case GameOutcome::Draw:
            return "draw";
    }
    return "unknown";
}

// Serves writing and reading alike, as for the outcome: the name written here is the one the
// reader looks for.
const char* to_string(ReplaySource source) {
    switch (source) {
        case ReplaySource::Captured:
            return "captured";
        case ReplaySource::Imported:
            return "imported";
    }
    return "unknown";
}

Ordered ReplayTurn::to_ordered_json() const {
    // An ordered object keeps its keys in the order they are added, so the order of the lines
    // below is the order in the output.
    Ordered out = Ordered::object();
    out["number"] = number;
    out["frame_index"] = frame_index;
    return out;
}

void ReplayTurn::write_compact(compact::Writer& out) const {
    out.begin_object();
    out.key("number");
    out.value(number);
    out.key("frame_index");
    out.value(frame_index);
    out.end_object();
}

std::uint64_t ReplayTurn::compact_length() const {
    using compact::member_length;
    // The 2 is the number of members and has to follow any change to them. A number counts by its
    // digits: frame index 12 takes 2.
    return compact::bracket_length(2) + member_length("number", compact::digit_count(number)) +
           member_length("frame_index", compact::digit_count(frame_index));
}

Result<ReplayTurn> ReplayTurn::read_json(const Node& node) {
    // The names are listed in the order in which the fields are written.
    const auto reader =
        TAVO_TRY(open_record_or_values(node, "ReplayTurn", {"number", "frame_index"}));
    ReplayTurn turn;
    turn.number = TAVO_TRY(required<std::uint32_t>(reader, "number"));
    turn.frame_index = TAVO_TRY(required<std::uint64_t>(reader, "frame_index"));
    return turn;
}

Ordered GameAnalytics::to_ordered_json() const {
    Ordered out = Ordered::object();
    out["opening_hand"] = opening_hand;
    out["drawn_cards"] = drawn_cards;
    out["hand_complete"] = hand_complete;
    // A missing outcome is written as null, so the key is present either way.
    out["outcome"] = outcome ? Ordered(to_string(*outcome)) : Ordered(nullptr);
    return out;
}

void GameAnalytics::write_compact(compact::Writer& out) const {
    out.begin_object();
    out.key("opening_hand");
    compact::write_field_value(out, opening_hand);
    out.key("drawn_cards");
    compact::write_field_value(out, drawn_cards);
    out.key("hand_complete");
    out.value(hand_complete);
    out.key("outcome");
    // The key is already out at this point, so a value has to follow in both branches.
    if (outcome) {
        out.value(to_string(*outcome));
    } else {
        out.null();
    }
    out.end_object();
}

std::uint64_t GameAnalytics::compact_length() const {
    using compact::field_length;
    using compact::member_length;
    // Adds up the four members as write_compact writes them. The 4 at the end is the length of
    // null, used when there is no outcome; a known one is measured as text.
    return compact::bracket_length(4) + member_length("opening_hand", field_length(opening_hand)) +
           member_length("drawn_cards", field_length(drawn_cards)) +
           member_length("hand_complete", field_length(hand_complete)) +
           member_length("outcome", outcome ? compact::text_length(to_string(*outcome)) : 4);
}

Result<GameAnalytics> GameAnalytics::read_json(const Node& node) {
    const auto reader = TAVO_TRY(open_record_or_values(
        node, "GameAnalytics", {"opening_hand", "drawn_cards", "hand_complete", "outcome"}));
    using Ids = std::vector<std::uint32_t>;
    GameAnalytics analytics;
    analytics.opening_hand = TAVO_TRY(required<Ids>(reader, "opening_hand"));
    analytics.drawn_cards = TAVO_TRY(required<Ids>(reader, "drawn_cards"));
    analytics.hand_complete = TAVO_TRY(required<bool>(reader, "hand_complete"));
    // Read as optional because a game without a known outcome is written with null here.
    analytics.outcome = TAVO_TRY(optional<GameOutcome>(reader, "outcome"));
    return analytics;
}

Ordered ReplayMeta::to_ordered_json() const {
    Ordered out = Ordered::object();
    out["id"] = id;
    out["event_id"] = event_id;
    out["game_number"] = game_number;
    out["recorded_at_ms"] = recorded_at_ms;
    out["frame_count"] = frame_count;
    out["turns"] = compact::field_json(turns);
    out["complete"] = complete;
    out["truncated"] = truncated;
    out["source"] = to_string(source);
    // Absent analytics leave out the key altogether, unlike the missing outcome inside them, which
    // becomes null.
    if (analytics) out["analytics"] = analytics->to_ordered_json();
    return out;
}

void ReplayMeta::write_compact(compact::Writer& out) const {
    out.begin_object();
    out.key("id");
    out.value(id);
    out.key("event_id");
    out.value(event_id);
    out.key("game_number");
    out.value(game_number);
    out.key("recorded_at_ms");
    out.value(recorded_at_ms);
    out.key("frame_count");
    out.value(frame_count);
    out.key("turns");
    compact::write_field_value(out, turns);
    out.key("complete");
    out.value(complete);
    out.key("truncated");
    out.value(truncated);
    out.key("source");
    out.value(to_string(source));
    // Key and value are written together or not at all, to match to_ordered_json.
    if (analytics) {
        out.key("analytics");
        analytics->write_compact(out);
    }
    out.end_object();
}

std::uint64_t ReplayMeta::compact_length() const {
    using compact::field_length;
    using compact::member_length;
    // The member count depends on the analytics: nine fields are written in any case, and the
    // tenth only when they are present. The condition has to agree with the one further down that
    // adds their length.
    std::uint64_t length = compact::bracket_length(analytics ? 10 : 9) +
                           member_length("id", field_length(id)) +
                           member_length("event_id", field_length(event_id)) +
                           member_length("game_number", field_length(game_number)) +
                           member_length("recorded_at_ms", field_length(recorded_at_ms)) +
                           member_length("frame_count", field_length(frame_count)) +
                           member_length("turns", field_length(turns)) +
                           member_length("complete", field_length(complete)) +
                           member_length("truncated", field_length(truncated)) +
                           member_length("source", compact::text_length(to_string(source)));
    if (analytics) length += member_length("analytics", analytics->compact_length());
    return length;
}

// Fills the metadata field by field and gives it back only when each read has succeeded. The
// values are not compared with one another, so frame_count is taken as stored.
Result<ReplayMeta> ReplayMeta::read_json(const Node& node) {
    const auto reader = TAVO_TRY(
        open_record_or_values(node, "ReplayMeta",
                              {"id", "event_id", "game_number", "recorded_at_ms", "frame_count",
                               "turns", "complete", "truncated", "source", "analytics"}));
    ReplayMeta meta;
    meta.id = TAVO_TRY(required<std::string>(reader, "id"));
    meta.event_id = TAVO_TRY(required<std::string>(reader, "event_id"));
    meta.game_number = TAVO_TRY(required<std::uint32_t>(reader, "game_number"));
    meta.recorded_at_ms = TAVO_TRY(required<std::uint64_t>(reader, "recorded_at_ms"));
    meta.frame_count = TAVO_TRY(required<std::uint64_t>(reader, "frame_count"));
    meta.turns = TAVO_TRY(required<std::vector<ReplayTurn>>(reader, "turns"));
    meta.complete = TAVO_TRY(required<bool>(reader, "complete"));
    meta.truncated = TAVO_TRY(required<bool>(reader, "truncated"));
    meta.source = TAVO_TRY(required<ReplaySource>(reader, "source"));
    // The one optional field here, since the writers drop the key when there are no analytics.
    meta.analytics = TAVO_TRY(optional<GameAnalytics>(reader, "analytics"));
    return meta;
}

Ordered ReplayFrame::to_ordered_json() const {
    // A frame names no keys of its own here. This method and write_compact both leave the fields
    // to the shared helpers, while read_json spells them out.
    return compact::field_json(*this);
}

void ReplayFrame::write_compact(compact::Writer& out) const {
    compact::write_field_value(out, *this);
}

Result<ReplayFrame> ReplayFrame::read_json(const Node& node) {
    const auto reader =
        TAVO_TRY(open_record_or_values(node, "ReplayFrame", {"state", "turn", "events"}));
    ReplayFrame frame;
    // Read as a plain DeckState and then put into the frame's shared state, so sharing between
    // frames is not part of the stored form.
    frame.state = TAVO_TRY(required<matchtrack::DeckState>(reader, "state"));
    frame.turn = TAVO_TRY(required<gameplay::TurnInfo>(reader, "turn"));
    frame.events = TAVO_TRY(required<std::vector<gameplay::GameplayEvent>>(reader, "events"));
    return frame;
}

}  // namespace tavo_log::replay

namespace tavo_base::json {

using tavo_log::replay::GameOutcome;
using tavo_log::replay::ReplaySource;

// Lets the field readers above handle an outcome by its name. The array must list each outcome
// that may be stored; one added to the enum and to to_string but not here would be written and
// then rejected on reading.
Result<GameOutcome> ValueReader<GameOutcome>::read(const Node& node) {
    return tavo_log::replay::read_variant(
        node, std::array{GameOutcome::Win, GameOutcome::Loss, GameOutcome::Draw});
}

// The same for the source, with the list of two values that also sets the order of names in the
// error message.
Result<ReplaySource> ValueReader<ReplaySource>::read(const Node& node) {
    return tavo_log::replay::read_variant(
        node, std::array{ReplaySource::Captured, ReplaySource::Imported});
}

}  // namespace tavo_base::json
