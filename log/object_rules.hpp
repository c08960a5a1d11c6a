#pragma once
// Small rules of the match tracker: reading ids and counts from game-server JSON, annotation
// details, zone names, seat labels, the draw-result test and a canonical JSON form.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavo_log::matchtrack {

// A JSON integer (an unsigned one above the signed range reads as two's complement), or a
// string holding an optional sign and decimal digits within the signed 64-bit range. Inline:
// the state step reads several of them per object.
std::optional<std::int64_t> string_value_i64(const nlohmann::json& value);
inline std::optional<std::int64_t> value_i64(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        return static_cast<std::int64_t>(value->get_ref<const nlohmann::json::number_unsigned_t&>());
    }
    if (value->is_number_integer()) {
        return value->get_ref<const nlohmann::json::number_integer_t&>();
    }
    return string_value_i64(*value);
}
inline std::optional<std::int64_t> value_i64(const nlohmann::json& value) {
    return value_i64(&value);
}

// The first of `keys` whose member reads by `value_i64`; a key of another kind falls through.
std::optional<std::int64_t> first_value_i64(const nlohmann::json& value,
                                            std::initializer_list<std::string_view> keys);
// The members of one game object the tracker reads, found in one walk of the object: each is
// what `direct_member` gives for its key (nothing when absent or the value is no object).
struct ObjectFields {
    const nlohmann::json* instance_id = nullptr;
    const nlohmann::json* grp_id = nullptr;
    const nlohmann::json* owner_seat = nullptr;
    const nlohmann::json* controller_seat = nullptr;
    const nlohmann::json* zone_id = nullptr;
    const nlohmann::json* face_down = nullptr;
    const nlohmann::json* visibility = nullptr;
    const nlohmann::json* is_copy = nullptr;
    const nlohmann::json* type = nullptr;
    const nlohmann::json* card_types = nullptr;
    const nlohmann::json* is_tapped = nullptr;
    const nlohmann::json* parent_id = nullptr;
};
ObjectFields object_fields(const nlohmann::json& object);
// The arrays of one game-state message the state step reads, found in one walk: each is what
// `array_member` gives for its key (nothing when absent, no array, or the value is no object).
struct StateFields {
    const nlohmann::json* annotations = nullptr;
    const nlohmann::json* deleted_ids = nullptr;  // "diffDeletedInstanceIds"
    const nlohmann::json* game_objects = nullptr;
    const nlohmann::json* object_id_changes = nullptr;  // "objectIdChanged"
    const nlohmann::json* zones = nullptr;
};
StateFields state_fields(const nlohmann::json& state);
// The members of one zone the state step reads, found in one walk, as `object_fields` does.
struct ZoneFields {
    const nlohmann::json* instance_ids = nullptr;  // "objectInstanceIds"
    const nlohmann::json* owner_seat = nullptr;
    const nlohmann::json* type = nullptr;
    const nlohmann::json* visibility = nullptr;
    const nlohmann::json* zone_id = nullptr;
};
ZoneFields zone_fields(const nlohmann::json& zone);

// The annotation's "type" array holds `type`.
bool has_annotation_type(const nlohmann::json& annotation, std::string_view type);

// The annotation types the state step acts on, as bits of `annotation_kinds`.
enum AnnotationKind : std::uint8_t {
    k_object_id_changed = 1,
    k_revealed_card_created = 2,
    k_revealed_card_deleted = 4,
    k_zone_transfer = 8,
    k_tapped_untapped = 16,
};
// The bits of the kinds above that `has_annotation_type` finds, read in one walk of the types.
std::uint8_t annotation_kinds(const nlohmann::json& annotation);

// `value_i64` of the first "valueInt32" element of the first detail whose "key" is `name`.
std::optional<std::int64_t> detail_int(const nlohmann::json& annotation, std::string_view name);
// `detail_int` of two names, read in one walk of the details.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> detail_int_pair(
    const nlohmann::json& annotation, std::string_view first, std::string_view second);

// The text of an annotation's first "category" detail: the first element of its "valueString".
std::optional<std::string> annotation_category(const nlohmann::json& annotation);

// "hand", "library", "command", "exile", "stack", "graveyard", "battlefield" or "unknown".
std::string zone_name(std::string_view zone_type);
// The same name, as a view of static text.
std::string_view zone_name_view(std::string_view zone_type);
// Command, exile, stack, graveyard and battlefield zones.
bool is_public_zone(std::string_view zone_type);
// `zone_name_view` and `is_public_zone` of one zone type, found with one search.
struct ZoneNaming {
    std::string_view name;
    bool is_public = false;
};
ZoneNaming zone_naming(std::string_view zone_type);

// "unknown" when either seat is absent, "me" when equal, "opponent" otherwise.
std::string seat_label(std::optional<std::int64_t> seat, std::optional<std::int64_t> my_seat);
std::string_view seat_label_view(std::optional<std::int64_t> seat,
                                 std::optional<std::int64_t> my_seat);

// A "result", "outcome", "resultType" or "reason" string that is "Draw" or ends in "_Draw".
bool explicit_draw(const nlohmann::json& value);

// The value with every object's members in ascending byte order of their names.
nlohmann::json canonical_json_value(const nlohmann::json& value);

}  // namespace tavo_log::matchtrack
