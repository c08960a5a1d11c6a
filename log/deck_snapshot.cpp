// The deck snapshot: the tracker's model turned into one plain `DeckState`.
#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "log/match_tracker.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;
namespace {

using CardKey = std::pair<std::optional<std::uint32_t>, bool>;  // card id, token

// One row of a zone table: its cards as met, counted by key when the list is made.
struct ZoneEntry {
    std::string_view name;
    std::vector<CardKey> cards;
    bool complete = true;
};

// The rows of one snapshot, found by name (a few zones); the names are the static texts of
// `zone_name_view`. Rows and their card lists keep their room from one snapshot to the next.
struct ZoneTable {
    std::vector<ZoneEntry> rows;
    std::size_t used = 0;

    void clear() { used = 0; }
    ZoneEntry& row(std::string_view name, bool complete) {
        for (std::size_t i = 0; i < used; ++i) {
            if (rows[i].name == name) return rows[i];
        }
        if (used == rows.size()) rows.emplace_back();
        ZoneEntry& entry = rows[used++];
        entry.name = name;
        entry.cards.clear();
        entry.complete = complete;
        return entry;
    }
};

// Zone names met as unlisted, few and only searched.
using NameSet = std::vector<std::string_view>;

bool holds(const NameSet& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void add(NameSet& names, std::string_view name) {
    if (!holds(names, name)) names.push_back(name);
}

void record(ZoneTable& table, std::string_view name, const CardKey& key, bool complete) {
    ZoneEntry& entry = table.row(name, complete);
    entry.cards.push_back(key);
    entry.complete = entry.complete && complete;
}

// Zones in byte order of their names; cards sort hidden ones first, then by card id,
// non-tokens first.
std::vector<CardZoneState> zone_list(ZoneTable& table, const NameSet& unlisted) {
    std::vector<ZoneEntry*> order;
    order.reserve(table.used);
    for (std::size_t i = 0; i < table.used; ++i) order.push_back(&table.rows[i]);
    std::sort(order.begin(), order.end(),
              [](const ZoneEntry* a, const ZoneEntry* b) { return a->name < b->name; });
    std::vector<CardZoneState> out;
    out.reserve(order.size());
    for (ZoneEntry* entry : order) {
        CardZoneState zone;
        zone.zone = std::string(entry->name);
        std::sort(entry->cards.begin(), entry->cards.end());
        for (auto at = entry->cards.begin(); at != entry->cards.end();) {
            const auto end = std::find_if(at, entry->cards.end(),
                                          [&](const CardKey& key) { return key != *at; });
            zone.cards.push_back({at->first, static_cast<std::uint32_t>(end - at), at->second});
            at = end;
        }
        if (!holds(unlisted, entry->name)) {
            zone.count = static_cast<std::uint32_t>(entry->cards.size());
            zone.complete = entry->complete;
        }
        out.push_back(std::move(zone));
    }
    return out;
}

void sort_lands(std::vector<BattlefieldLand>& lands) {
    std::sort(lands.begin(), lands.end(), [](const BattlefieldLand& a, const BattlefieldLand& b) {
        return std::pair(a.tapped, a.grp_id) < std::pair(b.tapped, b.grp_id);
    });
}

}  // namespace

DeckState MatchTracker::snapshot() const {
    DeckState out;
    // Two absent seats count as equal where the rules say so.
    const auto same_as_mine = [this](std::optional<std::int64_t> seat) { return seat == my_seat; };
    const auto type_of = [this](std::optional<std::int64_t> zone) -> const std::string* {
        if (!zone) return nullptr;
        const auto it = zone_types.find(*zone);
        return it == zone_types.end() ? nullptr : &it->second;
    };
    const auto canonical = [this](std::int64_t instance, std::uint32_t card) {
        return deck_group_id(instance, card);
    };

    // Step 1: copied values.
    out.deck_name = deck_name;
    out.event_id = event_id;
    out.match_format = match_format;
    out.deck = deck;
    out.in_game = in_game;
    out.my_seat = my_seat;
    out.library_size = library_size;
    out.drawn.assign(drawn.rbegin(), drawn.rend());
    out.opp_cards.assign(opp_cards.rbegin(), opp_cards.rend());

    // Step 2: walk the zone lists.
    // Scratch of this thread's snapshots, kept for its room (a snapshot calls no other).
    thread_local ZoneTable own_table;
    thread_local ZoneTable opponent_table;
    thread_local NameSet unlisted;
    thread_local NameSet unlisted_public;
    // Instances already taken from the zone being walked (each zone is walked once); only
    // looked up, so hashed, and only kept for a list that repeats an id.
    std::unordered_set<std::int64_t> visited;
    thread_local std::vector<std::int64_t> filtered;
    thread_local std::vector<std::int64_t> sorted_ids;
    own_table.clear();
    opponent_table.clear();
    unlisted.clear();
    unlisted_public.clear();
    CardCounts remaining;
    bool own_library_seen = false;
    bool library_identified = true;
    bool own_cards_in_deck = true;
    bool library_card_flagged = false;
    bool own_object_recorded = false;

    for (const auto& [zone, instances] : zone_instances) {
        const std::string* type = type_of(zone);
        if (type == nullptr) continue;
        const std::string_view name = zone_name_view(*type);
        const bool is_public = is_public_zone(*type);
        const bool revealed_zone = *type == "ZoneType_Revealed"sv;
        const bool sideboard_zone = *type == "ZoneType_Sideboard"sv;
        const bool library_zone = name == "library"sv;
        const auto listed_entry = zone_listed.find(zone);
        const bool listed = listed_entry != zone_listed.end() && listed_entry->second;
        const auto owner_entry = zone_owners.find(zone);
        const std::optional<std::int64_t> owner =
            owner_entry == zone_owners.end() ? std::nullopt : owner_entry->second;

        filtered.clear();
        visited.clear();
        for (const std::int64_t id : instances) {
            if (excluded_instances.contains(id)) continue;
            if (revealed_zone &&
                (revealed_created.contains(id) || revealed_deleted.contains(id))) {
                continue;
            }
            filtered.push_back(id);
        }

        bool not_listed = false;
        if (owner) {
            if (!listed) {
                not_listed =
                    is_my_seat(owner) || is_public ||
                    std::any_of(filtered.begin(), filtered.end(), [&](std::int64_t id) {
                        const auto object = objects.find(id);
                        return object != objects.end() && same_as_mine(object->second.owner_seat);
                    });
            }
        } else if (filtered.empty()) {
            not_listed = !listed;
        } else {
            const bool unknown_owner =
                objects.empty() ||
                std::any_of(filtered.begin(), filtered.end(), [&](std::int64_t id) {
                    const auto object = objects.find(id);
                    return object == objects.end() ||
                           (!object->second.owner_seat && !object->second.is_ability);
                });
            not_listed = unknown_owner || !listed;
        }
        if (not_listed) {
            add(unlisted, name);
            if (is_public) add(unlisted_public, name);
        }

        if (library_zone && is_my_seat(owner)) {
            own_library_seen = true;
            if (!listed) library_identified = false;
        }

        sorted_ids.assign(filtered.begin(), filtered.end());
        std::sort(sorted_ids.begin(), sorted_ids.end());
        const bool repeats =
            std::adjacent_find(sorted_ids.begin(), sorted_ids.end()) != sorted_ids.end();
        for (const std::int64_t id : filtered) {
            if (repeats && !visited.insert(id).second) continue;
            const auto found = objects.find(id);
            std::optional<std::uint32_t> card;
            bool token = false;
            std::optional<std::int64_t> effective_owner = owner;
            const TrackedObject* object = nullptr;
            if (found != objects.end()) {
                object = &found->second;
                if (object->is_ability) continue;
                card = object->grp_id;
                token = object->is_token;
                if (object->owner_seat) effective_owner = object->owner_seat;
            }
            if (is_my_seat(effective_owner)) {
                const bool complete = listed && (card || token);
                record(own_table, name, {card, token}, complete);
                own_object_recorded = true;
                if (library_zone) {
                    if (!complete) library_identified = false;
                    if (sideboard_instances.contains(id)) library_card_flagged = true;
                    own_library_seen = true;
                    if (!token && card && deck.contains(canonical(id, *card))) {
                        ++remaining[canonical(id, *card)];
                    }
                } else if (!token && !sideboard_zone &&
                           !sideboard_instances.contains(id)) {
                    if (!card || !deck.contains(canonical(id, *card))) own_cards_in_deck = false;
                }
                continue;
            }
            if (!effective_owner || !is_public) continue;
            std::optional<std::uint32_t> shown;
            if (object != nullptr && object->visibility == "Visibility_Public"sv &&
                !object->face_down) {
                shown = object->grp_id;
            }
            record(opponent_table, name, {shown, token}, listed);
        }
    }

    // Step 3: remaining library counts.
    const bool counted_library = own_library_seen && library_identified;
    bool counts_consistent = true;
    if (counted_library) {
        for (const auto& [card, copies] : deck) remaining.try_emplace(card, 0);
    } else {
        remaining.clear();
        CardCounts seen;
        for (const auto& [id, object] : objects) {
            if (excluded_instances.contains(id) || is_revealed_view_only(id, object.zone_id)) {
                continue;
            }
            const std::string* type = type_of(object.zone_id);
            if (!object.grp_id || type == nullptr || !same_as_mine(object.owner_seat) ||
                zone_name_view(*type) == "library"sv || *type == "ZoneType_Sideboard"sv ||
                sideboard_instances.contains(id) || object.is_token || object.is_ability) {
                continue;
            }
            ++seen[canonical(id, *object.grp_id)];
        }
        for (const auto& [card, copies] : deck) {
            const auto it = seen.find(card);
            const std::uint32_t used = it == seen.end() ? 0 : it->second;
            remaining[card] = used > copies ? 0 : copies - used;
            if (used > copies) counts_consistent = false;
        }
        own_object_recorded = false;
    }
    out.remaining = std::move(remaining);

    // Step 4: zone lists.
    out.zones = zone_list(own_table, unlisted);
    out.opp_public_zones = zone_list(opponent_table, unlisted_public);

    // Step 5: lands.
    for (const auto& [instance, land] : lands) {
        const auto object = objects.find(instance);
        if (object_is_public(instance) ||
            (object != objects.end() && is_my_seat(object->second.owner_seat))) {
            out.land_ids.push_back(land.grp_id);
        }
        const std::string* type = type_of(land.zone_id);
        if (type == nullptr) continue;
        if (same_as_mine(land.controller) && *type == "ZoneType_Battlefield"sv) {
            out.lands_in_play.push_back({land.grp_id, land.tapped});
        }
        if (object_is_public(instance) && land.controller && !is_my_seat(land.controller) &&
            *type == "ZoneType_Battlefield"sv) {
            out.opponent_lands_in_play.push_back({land.grp_id, land.tapped});
        }
        if (same_as_mine(land.controller) && *type == "ZoneType_Hand"sv) {
            out.lands_in_hand.push_back(land.grp_id);
        }
    }
    std::sort(out.land_ids.begin(), out.land_ids.end());
    out.land_ids.erase(std::unique(out.land_ids.begin(), out.land_ids.end()), out.land_ids.end());
    sort_lands(out.lands_in_play);
    sort_lands(out.opponent_lands_in_play);
    std::sort(out.lands_in_hand.begin(), out.lands_in_hand.end());

    // Step 6: whether every zone list is known.
    const bool own_zone_unlisted =
        std::any_of(zone_listed.begin(), zone_listed.end(), [&](const auto& entry) {
            const auto owner = zone_owners.find(entry.first);
            return !entry.second && owner != zone_owners.end() && is_my_seat(owner->second);
        });
    out.zone_tracking_complete = unlisted.empty() && full_state_seen && state_chain_intact &&
                                 my_seat && own_object_recorded && own_cards_in_deck &&
                                 !own_zone_unlisted;

    // Step 7: every own card outside the library is accounted for.
    bool placement_complete = true;
    for (const auto& [id, object] : objects) {
        if (object.is_token || object.is_ability || excluded_instances.contains(id) ||
            sideboard_instances.contains(id) || is_revealed_view_only(id, object.zone_id) ||
            (object.owner_seat && !is_my_seat(object.owner_seat))) {
            continue;
        }
        if (const std::string* type = type_of(object.zone_id)) {
            if (*type == "ZoneType_Sideboard"sv || *type == "ZoneType_Library"sv ||
                (*type == "ZoneType_Limbo"sv && !object.owner_seat && !object.grp_id)) {
                continue;
            }
            if (!object.owner_seat || !object.grp_id) placement_complete = false;
        } else if (!(!object.zone_id && !zoned_instances.contains(id) &&
                     object.object_type == "GameObjectType_Card"sv && object.grp_id &&
                     is_my_seat(object.owner_seat))) {
            placement_complete = false;
        }
    }

    // Step 8: whether the remaining counts are exact.
    std::uint64_t remaining_total = 0;
    for (const auto& [card, count] : out.remaining) remaining_total += count;
    out.remaining_counts_exact =
        my_seat && full_state_seen && state_chain_intact && own_library_seen &&
        !library_card_flagged && !deck.empty() && !holds(unlisted, "library") && library_size &&
        *library_size == remaining_total &&
        (counted_library || (own_cards_in_deck && counts_consistent && placement_complete));

    // Step 9: life totals.
    if (my_seat) {
        if (const auto mine = life_totals.find(*my_seat); mine != life_totals.end()) {
            out.life_me = mine->second;
        }
        for (const auto& [seat, life] : life_totals) {
            if (seat != *my_seat) {
                out.life_opp = life;
                break;
            }
        }
    }
    return out;
}

}  // namespace tavo_log::matchtrack
