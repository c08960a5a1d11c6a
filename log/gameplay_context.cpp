// The gameplay tracker's context: the zones, shown objects, opponent lands and land coverage
// of the tracker's model, refreshed in place for every state message.
#include <algorithm>

#include "log/match_tracker.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;

gameplay::GameplayContext MatchTracker::gameplay_context() const {
    gameplay::GameplayContext context;
    fill_gameplay_context(context);
    return context;
}

namespace {

// Most refreshed entries keep their texts; comparing is cheaper than assigning.
void assign_if_changed(std::string& text, std::string_view value) {
    if (text != value) text = value;
}

// The context's zone maps already hold these zones, names and owners.
bool zone_maps_match(const gameplay::GameplayContext& context,
                     const std::map<std::int64_t, std::string>& zone_types,
                     const std::map<std::int64_t, std::optional<std::int64_t>>& zone_owners) {
    if (context.zones.size() != zone_types.size()) return false;
    auto owned = context.zone_owners.begin();
    auto named = context.zones.begin();
    for (const auto& [zone, type] : zone_types) {
        if (named->first != zone || named->second != zone_name_view(type)) return false;
        ++named;
        const auto owner = zone_owners.find(zone);
        if (owner == zone_owners.end() || !owner->second) continue;
        if (owned == context.zone_owners.end() || owned->first != zone ||
            owned->second != *owner->second) {
            return false;
        }
        ++owned;
    }
    return owned == context.zone_owners.end();
}

}  // namespace

// The zone maps are kept when they already match, and the lists reuse their room, so a context
// refreshed for every message allocates only when the zones change.
void MatchTracker::fill_gameplay_context(gameplay::GameplayContext& context) const {
    context.own_seat = my_seat;
    context.in_game = in_game;
    // Each zone's name and kind, read once; in zone id order, as the map iterates.
    struct ZoneInfo {
        std::int64_t zone;
        std::string_view name;
        bool is_public;
        bool battlefield;
    };
    thread_local std::vector<ZoneInfo> infos;
    infos.clear();
    infos.reserve(zone_types.size());
    const bool zones_kept = zone_maps_match(context, zone_types, zone_owners);
    if (!zones_kept) {
        context.zones.clear();
        context.zone_owners.clear();
    }
    for (const auto& [zone, type] : zone_types) {
        const std::string_view name = zone_name_view(type);
        infos.push_back({zone, name, is_public_zone(type), type == "ZoneType_Battlefield"sv});
        if (zones_kept) continue;
        context.zones.emplace_hint(context.zones.end(), zone, name);
        const auto owner = zone_owners.find(zone);
        if (owner != zone_owners.end() && owner->second) {
            context.zone_owners.emplace_hint(context.zone_owners.end(), zone, *owner->second);
        }
    }
    const auto info_of = [&](std::int64_t zone) -> const ZoneInfo* {
        const auto at = std::lower_bound(
            infos.begin(), infos.end(), zone,
            [](const ZoneInfo& info, std::int64_t id) { return info.zone < id; });
        return at == infos.end() || at->zone != zone ? nullptr : &*at;
    };
    std::size_t shown_objects = 0;
    for (const auto& [instance, object] : objects) {
        if (object.is_ability || !object.zone_id) continue;
        const ZoneInfo* info = info_of(*object.zone_id);
        if (info == nullptr) continue;
        const bool own = is_my_seat(object.owner_seat);
        const bool shown = info->is_public && object.visibility == "Visibility_Public"sv &&
                           (!object.face_down || own);
        if (!shown && !own) continue;
        if (shown_objects == context.objects.size()) context.objects.emplace_back();
        gameplay::PublicObject& entry = context.objects[shown_objects++];
        assign_if_changed(entry.owner, seat_label_view(object.owner_seat, my_seat));
        assign_if_changed(entry.controller, seat_label_view(object.controller_seat, my_seat));
        assign_if_changed(entry.zone, info->name);
        entry.grp_id = object.grp_id;
        entry.instance_id = instance;
        entry.identity_visible = true;
    }
    context.objects.resize(shown_objects);
    context.lands.clear();
    if (!zone_types.empty()) {
        for (const auto& [instance, land] : lands) {
            if (!land.controller || !land.zone_id) continue;
            if (my_seat && land.controller == my_seat) continue;
            const ZoneInfo* info = info_of(*land.zone_id);
            if (info == nullptr || !info->battlefield || !object_is_public(instance)) continue;
            context.lands.push_back({land.grp_id, land.tapped});
        }
        std::stable_sort(context.lands.begin(), context.lands.end(),
                         [](const BattlefieldLand& a, const BattlefieldLand& b) {
                             return std::pair(a.tapped, a.grp_id) < std::pair(b.tapped, b.grp_id);
                         });
    }
    bool battlefield_seen = false;
    bool coverage = my_seat.has_value();
    for (const ZoneInfo& info : infos) {
        if (!coverage) break;
        if (!info.battlefield) continue;
        const std::int64_t zone = info.zone;
        battlefield_seen = true;
        const auto listed = zone_listed.find(zone);
        const auto list = zone_instances.find(zone);
        if (listed == zone_listed.end() || !listed->second) {
            coverage = false;
            break;
        }
        if (list == zone_instances.end()) continue;
        for (const std::int64_t instance : list->second) {
            const auto object = objects.find(instance);
            if (object == objects.end() || !object->second.controller_seat) {
                coverage = false;
                break;
            }
            if (object->second.controller_seat != my_seat &&
                (!object->second.is_land || !object_is_public(instance))) {
                coverage = false;
                break;
            }
        }
    }
    context.land_coverage_complete = coverage && battlefield_seen;
}

}  // namespace tavo_log::matchtrack
