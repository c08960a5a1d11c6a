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
// non-tokens first. Each list is sized before it is filled, so a frame allocates it once.
std::vector<CardZoneState> zone_list(ZoneTable& table, const NameSet& unlisted) {
    thread_local std::vector<ZoneEntry*> order;
    order.clear();
    for (std::size_t i = 0; i < table.used; ++i) order.push_back(&table.rows[i]);
    std::sort(order.begin(), order.end(),
              [](const ZoneEntry* a, const ZoneEntry* b) { return a->name < b->name; });
    std::vector<CardZoneState> out(order.size());
    for (std::size_t z = 0; z < order.size(); ++z) {
        ZoneEntry& entry = *order[z];
        CardZoneState& zone = out[z];
        zone.zone = std::string(entry.name);
        std::sort(entry.cards.begin(), entry.cards.end());
        std::size_t distinct = entry.cards.empty() ? 0 : 1;
        for (std::size_t i = 1; i < entry.cards.size(); ++i) {
            distinct += entry.cards[i] != entry.cards[i - 1] ? 1 : 0;
        }
        zone.cards.reserve(distinct);
        for (auto at = entry.cards.begin(); at != entry.cards.end();) {
            const auto end = std::find_if(at, entry.cards.end(),
                                          [&](const CardKey& key) { return key != *at; });
            zone.cards.push_back({at->first, static_cast<std::uint32_t>(end - at), at->second});
            at = end;
        }
        if (!holds(unlisted, entry.name)) {
            zone.count = static_cast<std::uint32_t>(entry.cards.size());
            zone.complete = entry.complete;
        }
    }
    return out;
}

// Tells an instance met again within one zone list. Ids in [0, 65536) are marked in a table
// stamped afresh for each list (at most 256 KiB per thread); a list holding any other id says
// so, and its caller finds repeats another way.
class RepeatMarks {
  public:
    bool begin(const std::vector<std::int64_t>& ids) {
        std::int64_t top = -1;
        for (const std::int64_t id : ids) {
            if (id < 0 || id >= k_limit) return false;
            top = std::max(top, id);
        }
        if (static_cast<std::int64_t>(m_marks.size()) <= top) {
            m_marks.resize(static_cast<std::size_t>(top) + 1, 0);
        }
        if (++m_round == 0) {
            std::fill(m_marks.begin(), m_marks.end(), 0);
            m_round = 1;
        }
        return true;
    }
    // True the first time `id` is met since `begin`.
    bool first(std::int64_t id) {
        std::uint32_t& mark = m_marks[static_cast<std::size_t>(id)];
        if (mark == m_round) return false;
        mark = m_round;
        return true;
    }

  private:
    static constexpr std::int64_t k_limit = 1 << 16;
    std::vector<std::uint32_t> m_marks;
    std::uint32_t m_round = 0;
};

// What a snapshot asks of a zone's kind, worked out once per zone and snapshot.
struct ZoneInfo {
    std::int64_t id = 0;
    const std::string* type = nullptr;
    std::string_view name;  // `zone_name_view` of the type
    bool is_public = false;
    bool revealed = false;
    bool sideboard = false;
    bool library = false;  // the library type itself, not only its name
    bool battlefield = false;
    bool hand = false;
    bool limbo = false;
};

struct ObjectRef {
    std::int64_t id = 0;
    const TrackedObject* object = nullptr;
};

// Rows sorted by id (copied from an ordered map), found by binary search.
template <class Row>
const Row* find_row(const std::vector<Row>& rows, std::int64_t id) {
    const auto at = std::lower_bound(rows.begin(), rows.end(), id,
                                     [](const Row& row, std::int64_t key) { return row.id < key; });
    return at != rows.end() && at->id == id ? &*at : nullptr;
}

// Scratch past this many rows is given back rather than kept for the next snapshot.
constexpr std::size_t k_kept_rows = 1 << 16;

template <class Row>
void reset_rows(std::vector<Row>& rows, std::size_t needed) {
    if (rows.capacity() > k_kept_rows && needed <= k_kept_rows) rows = {};
    rows.clear();
    rows.reserve(needed);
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
    // The zone kinds and the objects as sorted rows, looked up without walking the trees.
    thread_local std::vector<ZoneInfo> zone_rows;
    thread_local std::vector<ObjectRef> object_rows;
    reset_rows(zone_rows, zone_types.size());
    for (const auto& [id, type] : zone_types) {
        zone_rows.push_back({id, &type, zone_name_view(type), is_public_zone(type),
                             type == "ZoneType_Revealed"sv, type == "ZoneType_Sideboard"sv,
                             type == "ZoneType_Library"sv, type == "ZoneType_Battlefield"sv,
                             type == "ZoneType_Hand"sv, type == "ZoneType_Limbo"sv});
    }
    reset_rows(object_rows, objects.size());
    for (const auto& [id, object] : objects) object_rows.push_back({id, &object});
    const auto zone_of = [](std::optional<std::int64_t> zone) -> const ZoneInfo* {
        return zone ? find_row(zone_rows, *zone) : nullptr;
    };
    const auto object_of = [](std::int64_t id) -> const TrackedObject* {
        const ObjectRef* row = find_row(object_rows, id);
        return row != nullptr ? row->object : nullptr;
    };
    // `is_revealed_view_only` over the rows.
    const auto revealed_only = [&](std::int64_t id, std::optional<std::int64_t> zone) {
        if (!revealed_created.contains(id) && !revealed_deleted.contains(id)) return false;
        if (!zone) return true;
        const ZoneInfo* info = zone_of(zone);
        return info != nullptr && info->revealed;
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
    thread_local RepeatMarks marks;
    own_table.clear();
    opponent_table.clear();
    unlisted.clear();
    unlisted_public.clear();
    // The remaining counts hold every deck card: the deck's own tree copied, counted from zero.
    out.remaining = deck;
    for (auto& entry : out.remaining) entry.second = 0;
    bool own_library_seen = false;
    bool library_identified = true;
    bool own_cards_in_deck = true;
    bool library_card_flagged = false;
    bool own_object_recorded = false;

    for (const auto& [zone, instances] : zone_instances) {
        const ZoneInfo* info = zone_of(zone);
        if (info == nullptr) continue;
        const std::string_view name = info->name;
        const bool is_public = info->is_public;
        const bool revealed_zone = info->revealed;
        const bool sideboard_zone = info->sideboard;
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
                        const TrackedObject* object = object_of(id);
                        return object != nullptr && same_as_mine(object->owner_seat);
                    });
            }
        } else if (filtered.empty()) {
            not_listed = !listed;
        } else {
            const bool unknown_owner =
                objects.empty() ||
                std::any_of(filtered.begin(), filtered.end(), [&](std::int64_t id) {
                    const TrackedObject* object = object_of(id);
                    return object == nullptr || (!object->owner_seat && !object->is_ability);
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

        const bool marked = marks.begin(filtered);
        bool repeats = false;
        if (!marked) {
            sorted_ids.assign(filtered.begin(), filtered.end());
            std::sort(sorted_ids.begin(), sorted_ids.end());
            repeats = std::adjacent_find(sorted_ids.begin(), sorted_ids.end()) != sorted_ids.end();
        }
        for (const std::int64_t id : filtered) {
            if (marked ? !marks.first(id) : repeats && !visited.insert(id).second) continue;
            std::optional<std::uint32_t> card;
            bool token = false;
            std::optional<std::int64_t> effective_owner = owner;
            const TrackedObject* object = object_of(id);
            if (object != nullptr) {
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
                    if (!token && card) {
                        const auto entry = out.remaining.find(canonical(id, *card));
                        if (entry != out.remaining.end()) ++entry->second;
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
    if (!counted_library) {
        // The copies of each deck card seen outside the library, counted in the remaining
        // counts' own entries (cards outside the deck are never asked about).
        for (auto& entry : out.remaining) entry.second = 0;
        for (const ObjectRef& row : object_rows) {
            const std::int64_t id = row.id;
            const TrackedObject& object = *row.object;
            if (excluded_instances.contains(id) || revealed_only(id, object.zone_id)) continue;
            const ZoneInfo* zone = zone_of(object.zone_id);
            if (!object.grp_id || zone == nullptr || !same_as_mine(object.owner_seat) ||
                zone->name == "library"sv || zone->sideboard ||
                sideboard_instances.contains(id) || object.is_token || object.is_ability) {
                continue;
            }
            const auto entry = out.remaining.find(canonical(id, *object.grp_id));
            if (entry != out.remaining.end()) ++entry->second;
        }
        // Same keys in the same order: the remaining counts are the deck's copy.
        auto left = out.remaining.begin();
        for (const auto& [card, copies] : deck) {
            const std::uint32_t used = left->second;
            left->second = used > copies ? 0 : copies - used;
            ++left;
            if (used > copies) counts_consistent = false;
        }
        own_object_recorded = false;
    }

    // Step 4: zone lists.
    out.zones = zone_list(own_table, unlisted);
    out.opp_public_zones = zone_list(opponent_table, unlisted_public);

    // Step 5: lands, gathered in this thread's scratch and copied out at their size.
    thread_local std::vector<std::uint32_t> land_ids;
    thread_local std::vector<BattlefieldLand> lands_in_play;
    thread_local std::vector<BattlefieldLand> opponent_lands_in_play;
    thread_local std::vector<std::uint32_t> lands_in_hand;
    land_ids.clear();
    lands_in_play.clear();
    opponent_lands_in_play.clear();
    lands_in_hand.clear();
    for (const auto& [instance, land] : lands) {
        const TrackedObject* object = object_of(instance);
        // `object_is_public` over the rows.
        const ZoneInfo* object_zone = object != nullptr ? zone_of(object->zone_id) : nullptr;
        const bool shown = object != nullptr && object->visibility == "Visibility_Public"sv &&
                           !object->face_down && object_zone != nullptr && object_zone->is_public;
        if (shown || (object != nullptr && is_my_seat(object->owner_seat))) {
            land_ids.push_back(land.grp_id);
        }
        const ZoneInfo* zone = zone_of(land.zone_id);
        if (zone == nullptr) continue;
        if (same_as_mine(land.controller) && zone->battlefield) {
            lands_in_play.push_back({land.grp_id, land.tapped});
        }
        if (shown && land.controller && !is_my_seat(land.controller) && zone->battlefield) {
            opponent_lands_in_play.push_back({land.grp_id, land.tapped});
        }
        if (same_as_mine(land.controller) && zone->hand) {
            lands_in_hand.push_back(land.grp_id);
        }
    }
    std::sort(land_ids.begin(), land_ids.end());
    land_ids.erase(std::unique(land_ids.begin(), land_ids.end()), land_ids.end());
    sort_lands(lands_in_play);
    sort_lands(opponent_lands_in_play);
    std::sort(lands_in_hand.begin(), lands_in_hand.end());
    out.land_ids.assign(land_ids.begin(), land_ids.end());
    out.lands_in_play.assign(lands_in_play.begin(), lands_in_play.end());
    out.opponent_lands_in_play.assign(opponent_lands_in_play.begin(),
                                      opponent_lands_in_play.end());
    out.lands_in_hand.assign(lands_in_hand.begin(), lands_in_hand.end());

    // Step 6: whether every zone list is known.
    const bool own_zone_unlisted =
        std::any_of(zone_listed.begin(), zone_listed.end(), [&](const auto& entry) {
            const auto owner = zone_owners.find(entry.first);
            return !entry.second && owner != zone_owners.end() && is_my_seat(owner->second);
        });
    out.zone_tracking_complete = unlisted.empty() && full_state_seen && state_chain_intact &&
                                 my_seat && own_object_recorded && own_cards_in_deck &&
                                 !own_zone_unlisted;

    // Step 7: every own card outside the library is accounted for; only asked when the
    // remaining counts could be exact by it.
    const auto placement_complete = [&] {
        for (const ObjectRef& row : object_rows) {
            const std::int64_t id = row.id;
            const TrackedObject& object = *row.object;
            if (object.is_token || object.is_ability || excluded_instances.contains(id) ||
                sideboard_instances.contains(id) || revealed_only(id, object.zone_id) ||
                (object.owner_seat && !is_my_seat(object.owner_seat))) {
                continue;
            }
            if (const ZoneInfo* zone = zone_of(object.zone_id)) {
                if (zone->sideboard || zone->library ||
                    (zone->limbo && !object.owner_seat && !object.grp_id)) {
                    continue;
                }
                if (!object.owner_seat || !object.grp_id) return false;
            } else if (!(!object.zone_id && !zoned_instances.contains(id) &&
                         object.object_type == "GameObjectType_Card"sv && object.grp_id &&
                         is_my_seat(object.owner_seat))) {
                return false;
            }
        }
        return true;
    };

    // Step 8: whether the remaining counts are exact.
    std::uint64_t remaining_total = 0;
    for (const auto& [card, count] : out.remaining) remaining_total += count;
    out.remaining_counts_exact =
        my_seat && full_state_seen && state_chain_intact && own_library_seen &&
        !library_card_flagged && !deck.empty() && !holds(unlisted, "library") && library_size &&
        *library_size == remaining_total &&
        (counted_library || (own_cards_in_deck && counts_consistent && placement_complete()));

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
