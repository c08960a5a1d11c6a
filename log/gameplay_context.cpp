// The gameplay tracker's context: the zones, shown objects, opponent lands and land coverage
// of the tracker's model, refreshed in place for every state message.
#include <algorithm>

#include "log/json_keys.hpp"
#include "log/match_tracker.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;

gameplay::GameplayContext MatchTracker::gameplay_context() const {
    gameplay::GameplayContext context;
    fill_gameplay_context(context);
    return context;
}

namespace {

bool visibility_public(const KindText& visibility) {
    return name_is(visibility, "Visibility_Public"sv);
}

}  // namespace

// The zone maps are kept when they already match, and the lists reuse their room, so a context
// refreshed for every message allocates only when the zones change.
void MatchTracker::fill_gameplay_context(gameplay::GameplayContext& context,
                                         const nlohmann::json* message) const {
    context.own_seat = my_seat;
    context.in_game = in_game;
    // Each zone's name, kind and owner, read once; in zone id order, as the map iterates (the
    // owner map is walked alongside, being ordered by zone id too).
    struct ZoneInfo {
        std::int64_t zone;
        std::string_view name;
        std::optional<std::int64_t> owner;
        bool is_public;
        bool battlefield;
    };
    thread_local std::vector<ZoneInfo> infos;
    infos.clear();
    infos.reserve(zone_types.size());
    auto owner = zone_owners.begin();
    for (const auto& [zone, type] : zone_types) {
        while (owner != zone_owners.end() && owner->first < zone) ++owner;
        const bool owned = owner != zone_owners.end() && owner->first == zone && owner->second;
        const ZoneNaming naming = zone_naming(type);
        infos.push_back({zone, naming.name, owned ? owner->second : std::optional<std::int64_t>(),
                         naming.is_public, name_is(naming.name, "battlefield"sv)});
    }
    // The context's zone maps are kept when they already hold these zones, names and owners.
    bool zones_kept = context.zones.size() == infos.size();
    auto named = context.zones.begin();
    auto owned = context.zone_owners.begin();
    for (const ZoneInfo& info : infos) {
        if (!zones_kept) break;
        zones_kept = named->first == info.zone && name_is(named->second, info.name);
        ++named;
        if (!info.owner) continue;
        zones_kept = zones_kept && owned != context.zone_owners.end() &&
                     owned->first == info.zone && owned->second == *info.owner;
        if (owned != context.zone_owners.end()) ++owned;
    }
    if (!zones_kept || owned != context.zone_owners.end()) {
        context.zones.clear();
        context.zone_owners.clear();
        for (const ZoneInfo& info : infos) {
            context.zones.emplace_hint(context.zones.end(), info.zone, info.name);
            if (info.owner) {
                context.zone_owners.emplace_hint(context.zone_owners.end(), info.zone, *info.owner);
            }
        }
    }
    const auto info_of = [&](std::int64_t zone) -> const ZoneInfo* {
        const auto at = std::lower_bound(
            infos.begin(), infos.end(), zone,
            [](const ZoneInfo& info, std::int64_t id) { return info.zone < id; });
        return at == infos.end() || at->zone != zone ? nullptr : &*at;
    };
    std::size_t shown_objects = 0;
    const auto show = [&](std::int64_t instance, const TrackedObject& object) {
        if (object.is_ability || !object.zone_id) return;
        const ZoneInfo* info = info_of(*object.zone_id);
        if (info == nullptr) return;
        const bool own = is_my_seat(object.owner_seat);
        const bool shown = info->is_public && visibility_public(object.visibility) &&
                           (!object.face_down || own);
        if (!shown && !own) return;
        if (shown_objects == context.objects.size()) context.objects.emplace_back();
        gameplay::PublicObject& entry = context.objects[shown_objects++];
        json_keys::assign_if_changed(entry.owner, seat_label_view(object.owner_seat, my_seat));
        json_keys::assign_if_changed(entry.controller,
                                     seat_label_view(object.controller_seat, my_seat));
        json_keys::assign_if_changed(entry.zone, info->name);
        entry.grp_id = object.grp_id;
        entry.instance_id = instance;
        entry.identity_visible = true;
    };
    if (message == nullptr) {
        for (const auto& [instance, object] : objects) show(instance, object);
    } else {
        // The tracker looks objects up only by these ids; the list holds them in id order.
        thread_local std::vector<std::int64_t> subjects;
        gameplay::annotation_subjects(*message, subjects);
        for (const std::int64_t instance : subjects) {
            const auto object = objects.find(instance);
            if (object != nullptr) show(instance, *object);
        }
        gameplay::release_if_large(subjects);
    }
    context.objects.resize(shown_objects);
    // `object_is_public` with the zone read from `infos`.
    const auto is_public_object = [&](const TrackedObject& o) {
        if (!visibility_public(o.visibility) || o.face_down || !o.zone_id) {
            return false;
        }
        const ZoneInfo* info = info_of(*o.zone_id);
        return info != nullptr && info->is_public;
    };
    const auto public_instance = [&](std::int64_t instance) {
        const auto object = objects.find(instance);
        return object != nullptr && is_public_object(*object);
    };
    context.lands.clear();
    if (!zone_types.empty()) {
        for (const auto& [instance, land] : lands) {
            if (!land.controller || !land.zone_id) continue;
            if (my_seat && land.controller == my_seat) continue;
            const ZoneInfo* info = info_of(*land.zone_id);
            if (info == nullptr || !info->battlefield || !public_instance(instance)) continue;
            context.lands.push_back({land.grp_id, land.tapped});
        }
        // Lands of equal keys are equal lands, so any sort gives the one order (and this one
        // takes no buffer).
        std::sort(context.lands.begin(), context.lands.end(),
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
            if (object == nullptr || !object->controller_seat) {
                coverage = false;
                break;
            }
            if (object->controller_seat != my_seat &&
                (!object->is_land || !is_public_object(*object))) {
                coverage = false;
                break;
            }
        }
    }
    context.land_coverage_complete = coverage && battlefield_seen;
}

}  // namespace tavo_log::matchtrack
