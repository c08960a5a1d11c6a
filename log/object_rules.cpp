/*
 * Turns parsed game JSON into small answers: pointers to wanted members, integers and text from
 * annotation details, zone names, seat labels, a draw test and a rebuilt JSON value. The three
 * field readers hand a sorted name table to one shared merge walk and return pointers into the
 * caller's JSON, so that JSON must outlive them. The annotation readers check the shape of each
 * level before going deeper, and a wrong shape yields null, nothing or zero bits. The zone
 * functions share one constant table and one search. Nothing is kept between calls, so they may
 * run in any order.
 */
#include "log/object_rules.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "log/json_keys.hpp"
#include "log/line_json.hpp"

namespace tavo_log::matchtrack {

// The fallback of `value_i64` once both number kinds are ruled out, so a float, boolean, null,
// array or object ends here with no value.
std::optional<std::int64_t> string_value_i64(const nlohmann::json& value) {
    if (value.is_string()) return parse_signed_decimal(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::int64_t> first_value_i64(const nlohmann::json& value,
                                            std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        // The order of `keys` is their priority. An absent member reaches `value_i64` as null and
        // gives nothing, so with keys "a" and "b" and only "b": "7" present, the result is 7.
        if (const auto number = value_i64(direct_member(value, key))) return number;
    }
    return std::nullopt;
}

namespace {

// A member name and the field of `Fields` that takes its value.
template <class Fields>
using FieldName = std::pair<std::string_view, const nlohmann::json* Fields::*>;

// Each of `names` (in ascending byte order, as the object keeps its members) gets its member of
// `object`: one merge walk of both finds each member with a comparison or two, not one search
// per name.
template <class Fields, std::size_t Count>
Fields read_members(const nlohmann::json& object, const FieldName<Fields> (&names)[Count]) {
    // Fields that find no member keep their null default. Those that do point at the member
    // itself, with no copy made.
    Fields fields;
    if (!object.is_object()) return fields;
    const auto& members = object.get_ref<const nlohmann::json::object_t&>();
    std::size_t next = 0;
    for (auto it = members.begin(); it != members.end() && next < Count; ++it) {
        const std::string_view key = it->first;
        // Mostly the member is the next name itself, which an equality test tells at less cost.
        if (json_keys::equal(names[next].first, key)) {
            // Advancing `next` here is sound because member names are unique: no later member can
            // match the same name.
            fields.*(names[next++].second) = &it->second;
            continue;
        }
        // A positive order means the member sorts before the next wanted name, so the member is
        // passed over and the name stays for a later one.
        int order = json_keys::compare(names[next].first, key);
        while (order < 0 && ++next < Count) order = json_keys::compare(names[next].first, key);
        // When the names run out in the loop above, `order` is still negative, so `names[Count]`
        // is never read here.
        if (order == 0) fields.*(names[next++].second) = &it->second;
    }
    return fields;
}

}  // namespace

ObjectFields object_fields(const nlohmann::json& object) {
    // Keep this table in ascending byte order when adding a name. The walk never goes back, so a
    // misplaced name could be skipped even though the object has it.
    static constexpr FieldName<ObjectFields> k_fields[] = {
        {"cardTypes", &ObjectFields::card_types},
        {"controllerSeatId", &ObjectFields::controller_seat},
        {"faceDown", &ObjectFields::face_down},
        {"grpId", &ObjectFields::grp_id},
        {"instanceId", &ObjectFields::instance_id},
        {"isCopy", &ObjectFields::is_copy},
        {"isTapped", &ObjectFields::is_tapped},
        {"ownerSeatId", &ObjectFields::owner_seat},
        {"parentId", &ObjectFields::parent_id},
        {"type", &ObjectFields::type},
        {"visibility", &ObjectFields::visibility},
        {"zoneId", &ObjectFields::zone_id}};
    return read_members(object, k_fields);
}

StateFields state_fields(const nlohmann::json& state) {
    static constexpr FieldName<StateFields> k_fields[] = {
        {"annotations", &StateFields::annotations},
        {"diffDeletedInstanceIds", &StateFields::deleted_ids},
        {"gameObjects", &StateFields::game_objects},
        {"objectIdChanged", &StateFields::object_id_changes},
        {"zones", &StateFields::zones}};
    StateFields fields = read_members(state, k_fields);
    // Each is read as an array or not at all.
    for (const nlohmann::json** field : {&fields.annotations, &fields.deleted_ids,
                                          &fields.game_objects, &fields.object_id_changes,
                                          &fields.zones}) {
        // With other kinds cleared to null, callers need only one null test before they iterate.
        if (*field != nullptr && !(*field)->is_array()) *field = nullptr;
    }
    return fields;
}

ZoneFields zone_fields(const nlohmann::json& zone) {
    // For a zone holding only "objectInstanceIds", "type" and "zoneId", the walk takes the first
    // at once, skips "ownerSeatId" on meeting "type", and skips "visibility" on meeting "zoneId".
    static constexpr FieldName<ZoneFields> k_fields[] = {
        {"objectInstanceIds", &ZoneFields::instance_ids},
        {"ownerSeatId", &ZoneFields::owner_seat},
        {"type", &ZoneFields::type},
        {"visibility", &ZoneFields::visibility},
        {"zoneId", &ZoneFields::zone_id}};
    return read_members(zone, k_fields);
}

bool has_annotation_type(const nlohmann::json& annotation, std::string_view type) {
    return holds_string(direct_member(annotation, "type"), type);
}

std::uint8_t annotation_kinds(const nlohmann::json& annotation) {
    static constexpr std::pair<std::string_view, AnnotationKind> k_kinds[] = {
        {"AnnotationType_ObjectIdChanged", k_object_id_changed},
        {"AnnotationType_RevealedCardCreated", k_revealed_card_created},
        {"AnnotationType_RevealedCardDeleted", k_revealed_card_deleted},
        {"AnnotationType_ZoneTransfer", k_zone_transfer},
        {"AnnotationType_TappedUntappedPermanent", k_tapped_untapped}};
    const nlohmann::json* types = direct_member(annotation, "type");
    if (types == nullptr || !types->is_array()) return 0;
    // Bits are joined with OR, so repeated types change nothing and unlisted ones add nothing: a
    // zone transfer plus an object id change gives 8 | 1 = 9.
    std::uint8_t kinds = 0;
    for (const nlohmann::json& element : *types) {
        if (!element.is_string()) continue;
        const std::string_view text = element.get_ref<const std::string&>();
        for (const auto& [name, kind] : k_kinds) {
            if (text == name) kinds |= kind;
        }
    }
    return kinds;
}

namespace {

// `detail_int` of each of `names`, read in one walk of the details.
template <std::size_t Count>
std::array<std::optional<std::int64_t>, Count> detail_ints(
    const nlohmann::json& annotation, const std::array<std::string_view, Count>& names) {
    std::array<std::optional<std::int64_t>, Count> values{};
    const nlohmann::json* details = direct_member(annotation, "details");
    if (details == nullptr || !details->is_array()) return values;
    std::array<bool, Count> decided{};  // the first detail of that name was read
    std::size_t open = Count;
    for (const nlohmann::json& detail : *details) {
        const std::string* key = string_value(direct_member(detail, "key"));
        if (key == nullptr) continue;
        for (std::size_t i = 0; i < Count; ++i) {
            // The scan goes on after a match, so if two of `names` are equal, one detail settles
            // both.
            if (decided[i] || *key != names[i]) continue;
            // Marked before the value is read: a first detail with an empty or missing
            // "valueInt32" settles its name as having no value, and a later detail with the same
            // key is not consulted.
            decided[i] = true;
            --open;
            const nlohmann::json* ints = direct_member(detail, "valueInt32");
            if (ints != nullptr && ints->is_array() && !ints->empty()) {
                values[i] = value_i64(ints->front());
            }
        }
        // Each name lowers `open` once at most, so zero means that no remaining detail can change
        // a result.
        if (open == 0) break;
    }
    return values;
}

}  // namespace

std::optional<std::int64_t> detail_int(const nlohmann::json& annotation, std::string_view name) {
    return detail_ints<1>(annotation, {name})[0];
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> detail_int_pair(
    const nlohmann::json& annotation, std::string_view first, std::string_view second) {
    const auto [first_value, second_value] = detail_ints<2>(annotation, {first, second});
    return {first_value, second_value};
}

std::optional<std::string> annotation_category(const nlohmann::json& annotation) {
    const nlohmann::json* details = direct_member(annotation, "details");
    if (details == nullptr || !details->is_array()) return std::nullopt;
    for (const nlohmann::json& detail : *details) {
        const std::string* key = string_value(direct_member(detail, "key"));
        if (key == nullptr || *key != "category") continue;
        const nlohmann::json* values = direct_member(detail, "valueString");
        // The first "category" detail decides alone. If its value is unusable the answer is
        // nothing, even when a later "category" detail holds text.
        if (values == nullptr || !values->is_array() || values->empty()) return std::nullopt;
        const std::string* first = string_value(&values->front());
        // The text is copied out, so the result does not depend on the annotation's lifetime.
        return first != nullptr ? std::optional(*first) : std::nullopt;
    }
    return std::nullopt;
}

namespace {

struct ZoneKind {
    std::string_view type;
    std::string_view name;
    bool is_public;
};

// Both texts are views of string literals, so names handed out from here stay valid for the whole
// run. Each type must begin with "ZoneType_", since the search looks at the letter right after it.
constexpr std::array<ZoneKind, 7> k_zone_kinds{{
    {"ZoneType_Hand", "hand", false},
    {"ZoneType_Library", "library", false},
    {"ZoneType_Command", "command", true},
    {"ZoneType_Exile", "exile", true},
    {"ZoneType_Stack", "stack", true},
    {"ZoneType_Graveyard", "graveyard", true},
    {"ZoneType_Battlefield", "battlefield", true},
}};

// The length and the letter after "ZoneType_" rule out the other kinds before any text compare.
const ZoneKind* zone_kind(std::string_view zone_type) {
    constexpr std::string_view k_prefix = "ZoneType_";
    // Guarantees that the index 9 read next lies inside the text; the bare prefix names no zone.
    if (zone_type.size() <= k_prefix.size()) return nullptr;
    const char first = zone_type[k_prefix.size()];
    for (const ZoneKind& kind : k_zone_kinds) {
        // The length test must come first, as it also keeps the index into `kind.type` in range.
        // "ZoneType_Library" and "ZoneType_Command" are both 16 long, and the letter tells them
        // apart.
        if (kind.type.size() == zone_type.size() && kind.type[k_prefix.size()] == first &&
            kind.type == zone_type) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace

std::string_view zone_name_view(std::string_view zone_type) {
    const ZoneKind* kind = zone_kind(zone_type);
    return kind != nullptr ? kind->name : "unknown";
}

std::string zone_name(std::string_view zone_type) {
    return std::string(zone_name_view(zone_type));
}

bool is_public_zone(std::string_view zone_type) {
    const ZoneKind* kind = zone_kind(zone_type);
    // An unrecognised zone type counts as not public, in agreement with `zone_naming`.
    return kind != nullptr && kind->is_public;
}

ZoneNaming zone_naming(std::string_view zone_type) {
    const ZoneKind* kind = zone_kind(zone_type);
    return kind != nullptr ? ZoneNaming{kind->name, kind->is_public} : ZoneNaming{"unknown", false};
}

std::string_view seat_label_view(std::optional<std::int64_t> seat,
                                 std::optional<std::int64_t> my_seat) {
    // Tested before the comparison so that two absent seats do not pass as equal and read as "me".
    if (!seat || !my_seat) return "unknown";
    return *seat == *my_seat ? "me" : "opponent";
}

std::string seat_label(std::optional<std::int64_t> seat, std::optional<std::int64_t> my_seat) {
    return std::string(seat_label_view(seat, my_seat));
}

bool explicit_draw(const nlohmann::json& value) {
    for (const std::string_view key : {"result", "outcome", "resultType", "reason"}) {
        const std::string* text = string_value(direct_member(value, key));
        if (text == nullptr) continue;
        // A text that is no draw does not end the search, since a later key may still say so. The
        // match is case-sensitive and needs the underscore: "ResultType_Draw" passes, "WithDraw"
        // does not.
        if (*text == "Draw" || (text->size() >= 5 && text->ends_with("_Draw"))) return true;
    }
    return false;
}

nlohmann::json canonical_json_value(const nlohmann::json& value) {
    if (value.is_array()) {
        // Started as an explicit array because a default JSON value is null, which an empty input
        // would otherwise become. Elements keep their order; only object members are sorted.
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json& item : value) out.push_back(canonical_json_value(item));
        return out;
    }
    if (value.is_object()) {
        // The in-memory object already keeps its members in ascending byte order.
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Recursion reaches objects nested at any level, including those inside arrays, and
            // its depth follows the nesting of the input.
            out[it.key()] = canonical_json_value(it.value());
        }
        return out;
    }
    return value;
}

}  // namespace tavo_log::matchtrack
