// The turn and annotation steps of the gameplay tracker, with the reading rules they share.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "log/gameplay_tracker.hpp"
#include "log/line_json.hpp"
#include "log/object_rules.hpp"

namespace tavo_log::gameplay {

using namespace std::string_view_literals;
namespace {

using nlohmann::json;

// Optional parts of event keys, appended to `out`: JSON text, so that absent (null) and every
// present value differ.
template <class Integer>
void append_number(std::string& out, Integer value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 always suffice
    // and the error code of `to_chars` need not be checked. No terminator is written; the end
    // pointer gives the length.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

// A number is written bare and text in quotes, so an absent value, written as a bare null, can't
// be confused with the text "null", which keeps its quotes.
template <class Integer>
void append_key_part(std::string& out, const std::optional<Integer>& value) {
    if (value) {
        append_number(out, *value);
    } else {
        out += "null";
    }
}

// Printable ASCII without a quote or backslash is its own JSON text inside quotes; other text
// is escaped by the JSON writer.
void append_key_part(std::string& out, const std::optional<std::string>& value) {
    if (!value) {
        out += "null";
        return;
    }
    // Bytes of 0x80 and above fail this test whether `char` is signed (they are negative) or
    // unsigned (they exceed 0x7E), so non-ASCII text takes the slower path. Empty text counts as
    // plain and gives two quotes.
    const bool plain = std::all_of(value->begin(), value->end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    });
    if (!plain) {
        // With the `replace` handler, invalid UTF-8 becomes the replacement character; the default
        // handler would throw here.
        out += json(*value).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += *value;
    out += '"';
}

// The leading sign keeps a missing member apart from one that is present but null: the first gives
// "-", the second "=null".
std::string raw_part(const json* value) {
    if (value == nullptr) return "-";
    std::string part = "=";
    part += value->dump(-1, ' ', false, json::error_handler_t::replace);
    return part;
}

// The integers of several detail keys read in one walk of the details; each key's first
// detail decides (an empty or missing "valueInt32" there gives none).
template <std::size_t N>
std::array<std::optional<std::int64_t>, N> detail_ints(
    const json& annotation, const std::array<std::string_view, N>& keys) {
    std::array<std::optional<std::int64_t>, N> out{};
    const json* details = direct_member(annotation, "details");
    if (details == nullptr || !details->is_array()) return out;
    // Kept apart from `out`, because a key's first detail may yield no number and must still shut
    // out later details of the same key.
    std::array<bool, N> decided{};
    std::size_t left = N;
    for (const json& detail : *details) {
        const std::string* name = string_value(direct_member(detail, "key"));
        if (name == nullptr) continue;
        for (std::size_t i = 0; i < N; ++i) {
            if (decided[i] || *name != keys[i]) continue;
            decided[i] = true;
            --left;
            const json* values = direct_member(detail, "valueInt32");
            if (values != nullptr && values->is_array() && !values->empty()) {
                // Read through `value_i64`, so a number sent as decimal text is accepted too. Only
                // the first element of the list counts.
                out[i] = value_i64(&values->front());
            }
        }
        // Once each key has met its first detail, the rest of the list can't change the result.
        if (left == 0) break;
    }
    return out;
}

// A linear search that gives null when the instance isn't in the context. The pointer leads into
// `context.objects`, so it holds only while that vector is left unchanged.
const PublicObject* find_object(const GameplayContext& context, std::int64_t instance) {
    for (const PublicObject& object : context.objects) {
        if (object.instance_id == instance) return &object;
    }
    return nullptr;
}

// Views into the annotation, which outlives them.
std::vector<std::string_view> annotation_types(const json& annotation) {
    std::vector<std::string_view> types;
    const json* list = direct_member(annotation, "type");
    if (list == nullptr || !list->is_array()) return types;
    for (const json& item : *list) {
        // `get_ref` gives the string stored in the JSON; a copy made with `get` would die at the
        // end of the statement and leave the view dangling.
        if (item.is_string()) types.push_back(item.get_ref<const std::string&>());
    }
    return types;
}

// Order and duplicates are kept, and entries that don't read as integers are dropped. Order
// matters: `annotation_actor` and `zone_transfer` treat the first id as the annotation's subject.
std::vector<std::int64_t> affected_ids(const json& annotation) {
    std::vector<std::int64_t> ids;
    const json* list = direct_member(annotation, "affectedIds");
    if (list == nullptr || !list->is_array()) return ids;
    for (const json& item : *list) {
        if (const auto id = integer_i64(&item)) ids.push_back(*id);
    }
    return ids;
}

// None means that the id is absent or not in the context. A zone that is in the context but has an
// unfamiliar name gives "unknown" instead, which `public_name` rejects just as it rejects none.
std::optional<std::string> zone_of(const GameplayContext& context,
                                   std::optional<std::int64_t> zone_id) {
    if (!zone_id) return std::nullopt;
    const auto it = context.zones.find(*zone_id);
    if (it == context.zones.end()) return std::nullopt;
    return zone_name(it->second);
}

bool public_name(const std::optional<std::string>& zone) {
    return zone && is_public_zone(*zone);
}

// One annotation with the parts its handlers share, worked out once even when it carries several
// types. `value` is a reference into the message, so this must not outlive it.
struct Annotation {
    const json& value;
    std::vector<std::int64_t> affected;
    std::string key;
    std::string actor;
};

// The first affected object decides when the context holds it, even if the answer is "unknown".
// Only without such an object is "affectorId" read, as a seat number.
std::string annotation_actor(const json& annotation, const std::vector<std::int64_t>& affected,
                             const GameplayContext& context) {
    if (!affected.empty()) {
        if (const PublicObject* object = find_object(context, affected.front())) {
            return actor_for_object(*object, context.own_seat.has_value());
        }
    }
    if (const auto seat = integer_i64(direct_member(annotation, "affectorId"))) {
        return actor_for_seat(*seat, context);
    }
    return "unknown";
}

void land_taps(const Annotation& a, const GameplayContext& context, GameplayTracker& tracker) {
    const auto tapped = detail_int(a.value, "tapped");
    if (!tapped || a.affected.empty()) return;
    for (const std::int64_t id : a.affected) {
        const PublicObject* object = find_object(context, id);
        if (object == nullptr) continue;
        // No earlier zone is passed, so an object that isn't ours is identified only if its
        // present zone is public.
        const auto grp = safe_identity(*object, std::nullopt);
        if (!grp) continue;
        bool is_land = false;
        // Lands are matched by `grp_id`, not by instance: an object counts as a land when some
        // entry of `context.lands` has the same `grp_id`.
        for (const auto& land : context.lands) is_land = is_land || land.grp_id == *grp;
        if (!is_land) continue;
        // The id in the key separates the objects of one annotation: annotation 12 affecting 5 and
        // 6 gives "tap:12:5" and "tap:12:6".
        tracker.push_event("land_tap", actor_for_object(*object, context.own_seat.has_value()),
                           *tapped == 0 ? "Public land untapped." : "Public land tapped.", grp,
                           std::nullopt, std::nullopt, "observed",
                           "tap:" + a.key + ":" + std::to_string(id));
    }
}

void zone_transfer(const Annotation& a, const GameplayContext& context, GameplayTracker& tracker) {
    const auto [src, dest] = detail_ints<2>(a.value, {"zone_src", "zone_dest"});
    auto from = zone_of(context, src);
    auto to = zone_of(context, dest);
    // Zero fills the subject's place in the key when no object is affected.
    const std::int64_t subject = a.affected.empty() ? 0 : a.affected.front();
    // The event key, written once it is known that an event is made.
    const auto key = [&](std::string_view kind) {
        // For annotation 12 moving object 5 from zone 31 to zone 27, the zone key is
        // "zone:12:5:31:27"; a missing source would put null in place of 31.
        std::string text;
        text.reserve(kind.size() + a.key.size() + 40);
        text += kind;
        text += ':';
        text += a.key;
        text += ':';
        append_number(text, subject);
        text += ':';
        append_key_part(text, src);
        text += ':';
        append_key_part(text, dest);
        return text;
    };
    // Tested before the public zone check below, which would drop another player's move from the
    // library to the library. The event carries no identity, and the return keeps the same
    // annotation from also making a zone transfer event.
    if (matchtrack::annotation_category(a.value) == "Surveil"sv) {
        tracker.push_event("surveil", a.actor,
                           "Surveil observed; the top-card outcome is unverified.", std::nullopt,
                           std::move(from), std::move(to), "unverified", key("surveil"));
        return;
    }
    const PublicObject* object =
        a.affected.empty() ? nullptr : find_object(context, a.affected.front());
    const bool mine =
        object != nullptr && actor_for_object(*object, context.own_seat.has_value()) == "me"sv;
    // A move between two hidden zones, such as hand to library, is reported only for our own
    // objects. One public end is enough for anyone else's.
    if (!public_name(from) && !public_name(to) && !mine) return;
    std::optional<std::uint32_t> grp;
    if (object != nullptr) {
        // The source zone is passed so that an object that has just left the battlefield for a
        // hand can still be identified, provided its `identity_visible` is set. This must run
        // before `from` is moved away below.
        grp = safe_identity(*object, from ? std::optional<std::string_view>(*from) : std::nullopt);
    }
    // `key` reads `src` and `dest`, not the zone names, so moving `from` and `to` in the same call
    // can't affect it.
    tracker.push_event("zone_transfer", a.actor, "Public zone transfer observed.", grp,
                       std::move(from), std::move(to), "observed", key("zone"));
}

}  // namespace

std::optional<std::int64_t> value_i64(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return parse_signed_decimal(value->get_ref<const std::string&>());
    return integer_i64(value);
}

std::optional<std::string> scalar_string(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    // Must come before the signed test, because `is_number_integer` is also true for unsigned
    // numbers, and one above the signed 64-bit range would come out wrong. Fractions, booleans and
    // containers give none.
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> detail_int(const json& annotation, std::string_view key) {
    return detail_ints<1>(annotation, {key})[0];
}

std::string zone_name(std::string_view text) {
    constexpr std::string_view k_prefix = "ZoneType_";
    // "ZoneType_Hand" becomes "Hand" and then matches "hand". The bare prefix leaves empty text,
    // which ends as "unknown".
    if (text.size() > 8 && text.starts_with(k_prefix)) text.remove_prefix(k_prefix.size());
    static constexpr std::array<std::string_view, 8> k_names{
        "hand", "library", "battlefield", "graveyard", "exile", "stack", "command", "revealed"};
    for (const std::string_view name : k_names) {
        if (text.size() != name.size() || text.empty()) continue;
        const char first = text.front();
        // Only the first letter may differ in case: "Hand" and "hand" match, "HAND" does not.
        if ((first == name.front() || first == name.front() - ('a' - 'A')) &&
            text.substr(1) == name.substr(1)) {
            return std::string(name);
        }
    }
    return "unknown";
}

// Expects a name as `zone_name` returns it. Hand, library and "unknown" all fail, so an
// unrecognised zone is treated as hidden.
bool is_public_zone(std::string_view name) {
    return name == "battlefield"sv || name == "graveyard"sv || name == "exile"sv || name == "stack"sv ||
           name == "command"sv || name == "revealed"sv;
}

// A seat other than our own is called the opponent only if it owns a zone in the context; a seat
// number that owns none stays "unknown".
std::string actor_for_seat(std::int64_t seat, const GameplayContext& context) {
    if (context.own_seat && *context.own_seat == seat) return "me";
    for (const auto& [zone, owner] : context.zone_owners) {
        if (owner == seat) return "opponent";
    }
    return "unknown";
}

// Our side is tested first, so an object that one player owns and the other controls counts as
// ours if either is "me". "opponent" is given only when our own seat is known.
std::string actor_for_object(const PublicObject& object, bool own_seat_known) {
    if (object.owner == "me"sv || object.controller == "me"sv) return "me";
    if (own_seat_known && (object.owner == "opponent"sv || object.controller == "opponent"sv)) {
        return "opponent";
    }
    return "unknown";
}

// Our own objects keep their identity in any zone. Others need `identity_visible` and a public
// zone, either the present one or the one passed in. The object's zone is normalised here; the
// `zone` argument must already be.
std::optional<std::uint32_t> safe_identity(const PublicObject& object,
                                           std::optional<std::string_view> zone) {
    if (!object.grp_id) return std::nullopt;
    if (object.owner == "me"sv || object.controller == "me"sv) return object.grp_id;
    if (object.identity_visible &&
        (is_public_zone(zone_name(object.zone)) || (zone && is_public_zone(*zone)))) {
        return object.grp_id;
    }
    return std::nullopt;
}

// An annotation without an id is keyed by its content: types A and B with no affected ids give
// "A,B:-:" followed by the details. Two such annotations with equal content therefore share a key.
std::string annotation_key(const json& annotation, const std::optional<std::string>& id) {
    if (id) return *id;
    std::string types;
    for (const std::string_view type : annotation_types(annotation)) {
        if (!types.empty()) types += ",";
        types += type;
    }
    return types + ":" + raw_part(direct_member(annotation, "affectedIds")) + ":" +
           raw_part(direct_member(annotation, "details"));
}

void derive_turn_events(const json& state, const GameplayContext& context,
                        GameplayTracker& tracker) {
    const json* info = direct_member(state, "turnInfo");
    if (info == nullptr || !info->is_object()) return;
    // Each field is set in place and the event made only when one of them changed.
    // The four members read, found in one walk of the object.
    const json* number_value = nullptr;
    const json* phase_value = nullptr;
    const json* step_value = nullptr;
    const json* active_value = nullptr;
    for (auto it = info->begin(); it != info->end(); ++it) {
        const std::string_view name = it.key();
        if (name == "turnNumber"sv) {
            number_value = &it.value();
        } else if (name == "phase"sv) {
            phase_value = &it.value();
        } else if (name == "step"sv) {
            step_value = &it.value();
        } else if (name == "activePlayer"sv) {
            active_value = &it.value();
        }
    }
    // A reference to the tracker's own turn, edited in place: a member that the message leaves out
    // keeps the value from earlier messages.
    TurnInfo& turn = tracker.turn();
    bool changed = false;
    // A negative or unreadable number leaves the stored one alone.
    if (const auto number = value_i64(number_value); number && *number >= 0) {
        const auto value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number));
        changed = changed || turn.number != value;
        turn.number = value;
    }
    const auto set_text = [&](std::optional<std::string>& field, const std::string& value) {
        if (field && *field == value) return;
        field = value;
        changed = true;
    };
    const std::string* phase = string_value(phase_value);
    const std::string* step = string_value(step_value);
    if (phase != nullptr) set_text(turn.phase, *phase);
    // The game leaves out a step that has no value (every main phase): a phase without a step
    // means no step.
    if (step != nullptr) {
        set_text(turn.step, *step);
    } else if (phase != nullptr && turn.step) {
        // Clearing counts as a change only if a step was set. A message with neither phase nor
        // step never gets here and keeps the old step.
        turn.step.reset();
        changed = true;
    }
    if (const auto active = value_i64(active_value)) {
        const std::string actor = actor_for_seat(*active, context);
        changed = changed || turn.active_player != actor;
        turn.active_player = actor;
    }
    // A message that repeats the known turn makes no event.
    if (!changed) return;
    // Both texts are written into buffers kept for the next turn event.
    thread_local std::string detail;
    // The buffers survive between calls, so each must be started with `assign`, which drops the
    // text of the previous event.
    thread_local std::string key;
    detail.assign("Turn ");
    detail += turn.number ? std::to_string(*turn.number) : "unknown";
    detail += ": ";
    detail += turn.phase ? std::string_view(*turn.phase) : "unknown"sv;
    detail += " / ";
    detail += turn.step ? std::string_view(*turn.step) : "unknown"sv;
    detail += '.';
    // Turn 3 in phase "Main" without a step gives turn:3:"Main":null, while the detail text reads
    // "Turn 3: Main / unknown."
    key.assign("turn:");
    append_key_part(key, turn.number);
    key += ':';
    append_key_part(key, turn.phase);
    key += ':';
    append_key_part(key, turn.step);
    tracker.push_event("turn", turn.active_player, detail, std::nullopt, std::nullopt, std::nullopt,
                       "observed", key);
    // Must follow `push_event`, which still reads both buffers.
    release_if_large(detail);
    release_if_large(key);
}

void derive_annotation_events(const json& state, const GameplayContext& context,
                              GameplayTracker& tracker) {
    const json* annotations = direct_member(state, "annotations");
    if (annotations == nullptr || !annotations->is_array()) return;
    for (const json& value : *annotations) {
        // Only these three types make events; any other annotation is passed over unread.
        bool taps = false;
        // Flags rather than direct calls, so a type listed twice acts once, and an annotation with
        // several types runs its handlers in the fixed order of taps, shuffle, transfer.
        bool shuffle = false;
        bool transfer = false;
        const json* type_list = direct_member(value, "type");
        if (type_list == nullptr || !type_list->is_array()) continue;
        for (const json& item : *type_list) {
            const std::string* type = string_value(&item);
            if (type == nullptr) continue;
            taps = taps || *type == "AnnotationType_TappedUntappedPermanent"sv;
            shuffle = shuffle || *type == "AnnotationType_Shuffle"sv;
            transfer = transfer || *type == "AnnotationType_ZoneTransfer"sv;
        }
        if (!taps && !shuffle && !transfer) continue;
        // Key and actor start empty and are filled next, since the actor is worked out from
        // `a.affected`.
        Annotation a{value, affected_ids(value), {}, {}};
        // An id of 12 gives the same key whether it is sent as a number or as text.
        a.key = annotation_key(value, scalar_string(direct_member(value, "id")));
        a.actor = annotation_actor(value, a.affected, context);
        if (taps) land_taps(a, context, tracker);
        if (shuffle) {
            tracker.push_event("shuffle", a.actor, "Shuffle observed.", std::nullopt, std::nullopt,
                               std::nullopt, "observed", "shuffle:" + a.key);
        }
        if (transfer) zone_transfer(a, context, tracker);
    }
}

// Gathers the ids from annotations of any type, so the list covers each object that the event
// steps look up by an affected id. `fill_gameplay_context` uses it to show only those objects.
void annotation_subjects(const json& message, std::vector<std::int64_t>& ids) {
    ids.clear();
    for_each_state(message, [&](const json& state) {
        const json* annotations = direct_member(state, "annotations");
        if (annotations == nullptr || !annotations->is_array()) return;
        for (const json& value : *annotations) {
            const json* list = direct_member(value, "affectedIds");
            if (list == nullptr || !list->is_array()) continue;
            for (const json& item : *list) {
                if (const auto id = integer_i64(&item)) ids.push_back(*id);
            }
        }
    });
    // `unique` drops only neighbouring duplicates, so the sort must come first: 7, 3, 7 becomes 3,
    // 7. It also provides the id order that `fill_gameplay_context` relies on for its object list.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace tavo_log::gameplay
