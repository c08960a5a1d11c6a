// The deck snapshot: the tracker's model turned into one plain `DeckState`.
#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <unordered_set>

#include "log/json_keys.hpp"
#include "log/match_tracker.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;
namespace {

// A card as a zone list counts it (card id, token), packed so that keys sort as the pairs
// (hidden first, then by id, non-tokens first): bit 33 set for a known id, the id in bits 1 to
// 32, the token flag in bit 0.
using CardKey = std::uint64_t;

CardKey card_key(std::optional<std::uint32_t> card, bool token) {
    const std::uint64_t known = card ? (std::uint64_t{1} << 33) | (std::uint64_t{*card} << 1) : 0;
    return known | (token ? 1 : 0);
}

ZoneCard zone_card(CardKey key, std::uint32_t qty) {
    std::optional<std::uint32_t> card;
    if ((key >> 33) != 0) card = static_cast<std::uint32_t>(key >> 1);
    return {card, qty, (key & 1) != 0};
}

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
            if (name_is(rows[i].name, name)) return rows[i];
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

// Adds a card to the row of `name`, found once per zone walked (`row` starts empty; the row
// stays in place while the cards of one zone, all under one name, are added).
void record(ZoneTable& table, ZoneEntry*& row, std::string_view name, CardKey key,
            bool complete) {
    if (row == nullptr) row = &table.row(name, complete);
    row->cards.push_back(key);
    row->complete = row->complete && complete;
}

// Zones in byte order of their names; cards sort hidden ones first, then by card id,
// non-tokens first. Written over `out`, whose zones keep their room; a list grown is sized
// before it is filled, so a frame allocates it once.
void zone_list(ZoneTable& table, const NameSet& unlisted, std::vector<CardZoneState>& out) {
    thread_local std::vector<ZoneEntry*> order;
    order.clear();
    for (std::size_t i = 0; i < table.used; ++i) order.push_back(&table.rows[i]);
    std::sort(order.begin(), order.end(),
              [](const ZoneEntry* a, const ZoneEntry* b) {
                  return json_keys::compare(a->name, b->name) < 0;
              });
    out.resize(order.size());
    for (std::size_t z = 0; z < order.size(); ++z) {
        ZoneEntry& entry = *order[z];
        CardZoneState& zone = out[z];
        zone.zone.assign(entry.name);
        std::sort(entry.cards.begin(), entry.cards.end());
        std::size_t distinct = entry.cards.empty() ? 0 : 1;
        for (std::size_t i = 1; i < entry.cards.size(); ++i) {
            distinct += entry.cards[i] != entry.cards[i - 1] ? 1 : 0;
        }
        zone.cards.clear();
        zone.cards.reserve(distinct);
        for (auto at = entry.cards.begin(); at != entry.cards.end();) {
            const auto end = std::find_if(at, entry.cards.end(),
                                          [&](CardKey key) { return key != *at; });
            zone.cards.push_back(zone_card(*at, static_cast<std::uint32_t>(end - at)));
            at = end;
        }
        const bool listed = !holds(unlisted, entry.name);
        zone.count = listed ? std::optional(static_cast<std::uint32_t>(entry.cards.size()))
                            : std::nullopt;
        zone.complete = listed && entry.complete;
    }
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
    bool listed = false;                 // the zone's list is known
    std::optional<std::int64_t> owner;  // absent when the zone has no owner entry
};

// An object with what the snapshot asks of it more than once: its zone (null when unknown)
// and its instance flags.
struct ObjectRef {
    std::int64_t id = 0;
    const TrackedObject* object = nullptr;
    const ZoneInfo* zone = nullptr;
    std::uint8_t flags = 0;
};

// Walks a map keyed by id alongside ascending ids, in place of a search for each.
template <class Map>
class MapCursor {
  public:
    explicit MapCursor(const Map& map) : m_at(map.begin()), m_end(map.end()) {}
    // The value of `id`, or null; each `id` asked must be above the one asked before.
    const typename Map::mapped_type* seek(std::int64_t id) {
        while (m_at != m_end && m_at->first < id) ++m_at;
        return m_at != m_end && m_at->first == id ? &m_at->second : nullptr;
    }

  private:
    typename Map::const_iterator m_at;
    typename Map::const_iterator m_end;
};

// Rows sorted by id (copied from an ordered map), found by binary search.
template <class Row>
const Row* find_row(const std::vector<Row>& rows, std::int64_t id) {
    const auto at = std::lower_bound(rows.begin(), rows.end(), id,
                                     [](const Row& row, std::int64_t key) { return row.id < key; });
    return at != rows.end() && at->id == id ? &*at : nullptr;
}

// Values by id in a table indexed by id, for ids in [0, 65536) (instance and zone ids are small
// counters). The table keeps its room; `clear` resets only the slots written since the last one.
template <class T>
class DenseSlots {
  public:
    static constexpr std::int64_t k_limit = 1 << 16;
    static bool fits(std::int64_t low, std::int64_t high) { return low >= 0 && high < k_limit; }

    void clear() {
        for (const std::int64_t id : m_written) m_slots[static_cast<std::size_t>(id)] = T{};
        m_written.clear();
    }
    // The slot of `id`, which must fit.
    T& slot(std::int64_t id) {
        const auto at = static_cast<std::size_t>(id);
        if (m_slots.size() <= at) m_slots.resize(at + 1, T{});
        m_written.push_back(id);
        return m_slots[at];
    }
    [[gnu::always_inline]] T get(std::int64_t id) const {
        const auto at = static_cast<std::uint64_t>(id);  // a negative id lands past the end
        return at < m_slots.size() ? m_slots[at] : T{};
    }

  private:
    std::vector<T> m_slots;
    std::vector<std::int64_t> m_written;
};

// Rows sorted by id found by id: through a table indexed by id when every id fits one (at most
// 512 KiB per thread), else by binary search.
template <class Row>
class RowIndex {
  public:
    void build(const std::vector<Row>& rows) {
        m_slots.clear();
        m_rows = &rows;
        m_dense = rows.empty() || DenseSlots<const Row*>::fits(rows.front().id, rows.back().id);
        if (!m_dense) return;
        for (const Row& row : rows) m_slots.slot(row.id) = &row;
    }
    [[gnu::always_inline]] const Row* find(std::int64_t id) const {
        return m_dense ? m_slots.get(id) : find_row(*m_rows, id);
    }

  private:
    const std::vector<Row>* m_rows = nullptr;
    DenseSlots<const Row*> m_slots;
    bool m_dense = false;
};

// Which of the tracker's instance sets hold an id.
enum InstanceFlag : std::uint8_t { k_excluded = 1, k_sideboard = 2, k_revealed = 4 };

// The flags of every instance, read from a table indexed by id when every member of the sets
// fits one, else from the sets themselves.
class InstanceFlags {
  public:
    using Set = std::set<std::int64_t>;

    // `revealed` are the instances created and deleted by a revealed view, one flag for both.
    void build(const Set& excluded, const Set& sideboard, const Set& created, const Set& deleted) {
        m_slots.clear();
        m_sets = {&excluded, &sideboard, &created, &deleted};
        m_dense = true;
        for (const Set* set : m_sets) {
            if (!set->empty()) {
                m_dense = m_dense && DenseSlots<std::uint8_t>::fits(*set->begin(), *set->rbegin());
            }
        }
        if (!m_dense) return;
        static constexpr std::array<std::uint8_t, 4> k_flags = {k_excluded, k_sideboard,
                                                                k_revealed, k_revealed};
        for (std::size_t i = 0; i < m_sets.size(); ++i) {
            for (const std::int64_t id : *m_sets[i]) m_slots.slot(id) |= k_flags[i];
        }
    }

    [[gnu::always_inline]] std::uint8_t of(std::int64_t id) const {
        return m_dense ? m_slots.get(id) : from_sets(id);
    }

  private:
    std::uint8_t from_sets(std::int64_t id) const {
        return (m_sets[0]->contains(id) ? k_excluded : 0) |
               (m_sets[1]->contains(id) ? k_sideboard : 0) |
               (m_sets[2]->contains(id) || m_sets[3]->contains(id) ? k_revealed : 0);
    }

    std::array<const Set*, 4> m_sets{};
    DenseSlots<std::uint8_t> m_slots;
    bool m_dense = false;
};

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
    fill_snapshot(out);
    return out;
}

void MatchTracker::fill_snapshot(DeckState& out) const {
    // Two absent seats count as equal where the rules say so.
    const auto same_as_mine = [this](std::optional<std::int64_t> seat) { return seat == my_seat; };
    // The zone kinds and the objects as sorted rows, looked up without walking the trees.
    thread_local std::vector<ZoneInfo> zone_rows;
    thread_local std::vector<ObjectRef> object_rows;
    reset_rows(zone_rows, zone_types.size());
    MapCursor owner_cursor(zone_owners);
    MapCursor listed_cursor(zone_listed);
    for (const auto& [id, type] : zone_types) {
        const auto* owner = owner_cursor.seek(id);
        const bool* listed = listed_cursor.seek(id);
        // One look-up names the zone; the library, battlefield and hand are the kinds named so.
        const ZoneNaming naming = zone_naming(type);
        zone_rows.push_back({id, &type, naming.name, naming.is_public,
                             name_is(type, "ZoneType_Revealed"sv),
                             name_is(type, "ZoneType_Sideboard"sv),
                             name_is(naming.name, "library"sv),
                             name_is(naming.name, "battlefield"sv),
                             name_is(naming.name, "hand"sv), name_is(type, "ZoneType_Limbo"sv),
                             listed != nullptr && *listed,
                             owner != nullptr ? *owner : std::nullopt});
    }
    thread_local RowIndex<ZoneInfo> zone_index;
    zone_index.build(zone_rows);
    const auto zone_of = [](std::optional<std::int64_t> zone) -> const ZoneInfo* {
        return zone ? zone_index.find(*zone) : nullptr;
    };
    thread_local InstanceFlags flags;
    flags.build(excluded_instances, sideboard_instances, revealed_created, revealed_deleted);
    reset_rows(object_rows, objects.size());
    for (const auto& [id, object] : objects) {
        object_rows.push_back({id, &object, zone_of(object.zone_id), flags.of(id)});
    }
    thread_local RowIndex<ObjectRef> object_index;
    object_index.build(object_rows);
    const auto object_of = [](std::int64_t id) -> const TrackedObject* {
        const ObjectRef* row = object_index.find(id);
        return row != nullptr ? row->object : nullptr;
    };
    // `is_revealed_view_only` over the rows.
    const auto revealed_only = [](const ObjectRef& row) {
        if ((row.flags & k_revealed) == 0) return false;
        return !row.object->zone_id || (row.zone != nullptr && row.zone->revealed);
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
    // looked up, so hashed, and only filled (emptied first) for a list that repeats an id.
    thread_local std::unordered_set<std::int64_t> visited;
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
        const bool library_zone = name_is(name, "library"sv);
        const bool listed = info->listed;
        const std::optional<std::int64_t> owner = info->owner;

        filtered.clear();
        for (const std::int64_t id : instances) {
            const std::uint8_t flagged = flags.of(id);
            if ((flagged & k_excluded) != 0) continue;
            if (revealed_zone && (flagged & k_revealed) != 0) continue;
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
            if (repeats) visited.clear();
        }
        ZoneEntry* own_row = nullptr;
        ZoneEntry* opponent_row = nullptr;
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
                record(own_table, own_row, name, card_key(card, token), complete);
                own_object_recorded = true;
                if (library_zone) {
                    if (!complete) library_identified = false;
                    if ((flags.of(id) & k_sideboard) != 0) library_card_flagged = true;
                    own_library_seen = true;
                    if (!token && card) {
                        const auto entry = out.remaining.find(canonical(id, *card));
                        if (entry != out.remaining.end()) ++entry->second;
                    }
                } else if (!token && !sideboard_zone &&
                           (flags.of(id) & k_sideboard) == 0) {
                    if (!card || !deck.contains(canonical(id, *card))) own_cards_in_deck = false;
                }
                continue;
            }
            if (!effective_owner || !is_public) continue;
            std::optional<std::uint32_t> shown;
            if (object != nullptr && name_is(object->visibility, "Visibility_Public"sv) &&
                !object->face_down) {
                shown = object->grp_id;
            }
            record(opponent_table, opponent_row, name, card_key(shown, token), listed);
        }
    }

    // Step 3: remaining library counts.
    const bool counted_library = own_library_seen && library_identified;
    bool counts_consistent = true;
    if (!counted_library) {
        // The copies of each deck card seen outside the library, gathered first and counted
        // into the remaining counts' own entries (a card outside the deck matches none).
        thread_local std::vector<std::uint32_t> used_outside;
        used_outside.clear();
        for (const ObjectRef& row : object_rows) {
            const TrackedObject& object = *row.object;
            if ((row.flags & k_excluded) != 0 || revealed_only(row)) continue;
            const ZoneInfo* zone = row.zone;
            if (!object.grp_id || zone == nullptr || !same_as_mine(object.owner_seat) ||
                name_is(zone->name, "library"sv) || zone->sideboard || (row.flags & k_sideboard) != 0 ||
                object.is_token || object.is_ability) {
                continue;
            }
            used_outside.push_back(canonical(row.id, *object.grp_id));
        }
        // Both in card id order: the copies seen are counted in one walk beside the entries.
        std::sort(used_outside.begin(), used_outside.end());
        auto seen = used_outside.cbegin();
        for (auto& [card, copies] : out.remaining) {
            while (seen != used_outside.cend() && *seen < card) ++seen;
            copies = 0;
            for (; seen != used_outside.cend() && *seen == card; ++seen) ++copies;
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
    zone_list(own_table, unlisted, out.zones);
    zone_list(opponent_table, unlisted_public, out.opp_public_zones);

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
        const ObjectRef* row = object_index.find(instance);
        const TrackedObject* object = row != nullptr ? row->object : nullptr;
        // `object_is_public` over the rows.
        const ZoneInfo* object_zone = row != nullptr ? row->zone : nullptr;
        const bool shown = object != nullptr && name_is(object->visibility, "Visibility_Public"sv) &&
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
    MapCursor listed_owner(zone_owners);
    const bool own_zone_unlisted =
        std::any_of(zone_listed.begin(), zone_listed.end(), [&](const auto& entry) {
            const auto* owner = listed_owner.seek(entry.first);
            return !entry.second && owner != nullptr && is_my_seat(*owner);
        });
    out.zone_tracking_complete = unlisted.empty() && full_state_seen && state_chain_intact &&
                                 my_seat && own_object_recorded && own_cards_in_deck &&
                                 !own_zone_unlisted;

    // Step 7: every own card outside the library is accounted for; only asked when the
    // remaining counts could be exact by it.
    const auto placement_complete = [&] {
        for (const ObjectRef& row : object_rows) {
            const TrackedObject& object = *row.object;
            if (object.is_token || object.is_ability ||
                (row.flags & (k_excluded | k_sideboard)) != 0 || revealed_only(row) ||
                (object.owner_seat && !is_my_seat(object.owner_seat))) {
                continue;
            }
            if (const ZoneInfo* zone = row.zone) {
                if (zone->sideboard || zone->library ||
                    (zone->limbo && !object.owner_seat && !object.grp_id)) {
                    continue;
                }
                if (!object.owner_seat || !object.grp_id) return false;
            } else if (!(!object.zone_id && !zoned_instances.contains(row.id) &&
                         name_is(object.object_type, "GameObjectType_Card"sv) && object.grp_id &&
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
    out.life_me.reset();
    out.life_opp.reset();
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
}

}  // namespace tavo_log::matchtrack
