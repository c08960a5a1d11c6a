// Folding one game-state message into the tracker's objects, lands, zones and library.
#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "log/json_keys.hpp"
#include "log/line_json.hpp"
#include "log/match_tracker.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> k_non_land_types{
    "CardType_Artifact",     "CardType_Battle",  "CardType_Creature",
    "CardType_Enchantment",  "CardType_Instant", "CardType_Kindred",
    "CardType_Planeswalker", "CardType_Sorcery", "CardType_Tribal"};

std::optional<std::int64_t> member_i64(const json& value, std::string_view key) {
    return value_i64(direct_member(value, key));
}

std::uint32_t low32(std::int64_t value) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// What a "cardTypes" value tells of lands, read in one walk: whether it holds "CardType_Land"
// (`holds_string`), and its verdict: a land, only known non-land types, or unknown.
struct LandReading {
    bool land_typed = false;
    std::optional<bool> verdict;
};
LandReading read_land_types(const json* types) {
    if (types == nullptr || !types->is_array() || types->empty()) return {};
    bool land = false;
    bool known = true;  // every element a known non-land type so far
    for (const json& element : *types) {
        if (!element.is_string()) {
            known = false;
            continue;
        }
        const std::string_view text = element.get_ref<const std::string&>();
        if (json_keys::equal(text, "CardType_Land")) {
            land = true;
        } else if (known && std::none_of(k_non_land_types.begin(), k_non_land_types.end(),
                                         [&](std::string_view type) {
                                             return json_keys::equal(type, text);
                                         })) {
            known = false;
        }
    }
    if (land) return {.land_typed = true, .verdict = true};
    return {.land_typed = false, .verdict = known ? std::optional(false) : std::nullopt};
}

bool move_member(std::set<std::int64_t>& set, std::int64_t from, std::int64_t to) {
    if (set.erase(from) == 0) return false;
    set.insert(to);
    return true;
}

// An object replaced by `merged`'s id: what `merged` lacks comes from it, and what its zone gave
// it is forgotten.
void merge_replaced(TrackedObject& merged, const TrackedObject& old) {
    if (!merged.grp_id) merged.grp_id = old.grp_id;
    if (!merged.owner_seat) merged.owner_seat = old.owner_seat;
    if (!merged.controller_seat) merged.controller_seat = old.controller_seat;
    if (!merged.zone_id) merged.zone_id = old.zone_id;
    if (!merged.object_type) merged.object_type = old.object_type;
    if (!merged.is_copy) merged.is_copy = old.is_copy;
    merged.refresh_kind();
    merged.face_down = merged.face_down || old.face_down;
    if (!merged.is_land) merged.is_land = old.is_land;
    merged.land_in_zone.reset();
    merged.identity_in_zone = false;
    if (!merged.visibility) merged.visibility = old.visibility;
}

template <class Value>
void move_key_unless_present(IdMap<Value>& map, std::int64_t from, std::int64_t to) {
    const Value* found = map.find(from);
    if (found == nullptr) return;
    Value value = *found;
    map.erase(from);
    map.try_emplace(to, std::move(value));
}

template <class Map>
void move_key_unless_present(Map& map, std::int64_t from, std::int64_t to) {
    const auto it = map.find(from);
    if (it == map.end()) return;
    auto value = std::move(it->second);
    map.erase(it);
    map.try_emplace(to, std::move(value));
}

using LocalIds = std::unordered_set<std::int64_t>;
// For each value of a replacement map, the keys that were given it. Entries are checked against
// the map before use, so keys that moved on or went away need no removal here.
using Holders = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;

// Every key of `map` whose value is `from` gets `to`.
template <class Map>
void redirect(Map& map, Holders& holders, std::int64_t from, std::int64_t to) {
    const auto found = holders.find(from);
    if (found == holders.end()) return;
    std::vector<std::int64_t> keys = std::move(found->second);
    holders.erase(found);
    std::vector<std::int64_t>& target = holders[to];
    for (const std::int64_t key : keys) {
        const auto entry = map.find(key);
        if (entry == map.end() || entry->second != from) continue;
        entry->second = to;
        target.push_back(key);
    }
}

// Removes every occurrence of the given ids (sorted) from every list, in one pass over the lists.
void remove_from_lists(std::map<std::int64_t, std::vector<std::int64_t>>& lists,
                       const std::vector<std::int64_t>& sorted_ids) {
    if (sorted_ids.empty()) return;
    // Ids outside the range deleted are passed over at once.
    const std::int64_t lowest = sorted_ids.front();
    const std::int64_t highest = sorted_ids.back();
    for (auto& [zone, list] : lists) {
        std::erase_if(list, [&](std::int64_t id) {
            return id >= lowest && id <= highest &&
                   std::binary_search(sorted_ids.begin(), sorted_ids.end(), id);
        });
    }
}

// A set of ids that is only added to and looked up: open addressing over slots kept for their
// room, emptied at once by moving to the next generation.
class IdTable {
  public:
    // Empties the table, with room for `expected` ids before it grows.
    void reset(std::size_t expected) {
        if (++m_generation == 0) {
            std::fill(m_stamps.begin(), m_stamps.end(), 0);
            m_generation = 1;
        }
        m_count = 0;
        if (m_slots.size() < 2 * expected + 16) resize(std::bit_ceil(2 * expected + 16));
    }
    // True when `id` was not in the table yet.
    bool insert(std::int64_t id) {
        if (2 * (m_count + 1) > m_slots.size()) resize(std::max<std::size_t>(16, 2 * m_slots.size()));
        const std::size_t at = find(id);
        if (m_stamps[at] == m_generation) return false;
        m_stamps[at] = m_generation;
        m_slots[at] = id;
        ++m_count;
        return true;
    }
    bool contains(std::int64_t id) const {
        return !m_slots.empty() && m_stamps[find(id)] == m_generation;
    }
    bool empty() const { return m_count == 0; }

  private:
    // The slot holding `id`, or the empty slot where it would go. The ids of one message are
    // mostly neighbours: `id_home` keeps each run of 64 in neighbouring slots (one cache line
    // of stamps), and scatters the runs so no run grows past its own length.
    std::size_t find(std::int64_t id) const {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = id_home(id, mask);
        while (m_stamps[at] == m_generation && m_slots[at] != id) at = (at + 1) & mask;
        return at;
    }
    void resize(std::size_t size) {
        std::vector<std::int64_t> ids;
        ids.reserve(m_count);
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (m_stamps[i] == m_generation) ids.push_back(m_slots[i]);
        }
        m_slots.assign(size, 0);
        m_stamps.assign(size, 0);
        m_generation = 1;
        m_count = 0;
        for (const std::int64_t id : ids) insert(id);
    }

    std::vector<std::int64_t> m_slots;
    std::vector<std::uint32_t> m_stamps;  // a slot is taken when its stamp is the generation
    std::uint32_t m_generation = 1;
    std::size_t m_count = 0;
};

// The ids of every list, each list reduced to its first occurrence of each id after mapping.
void map_and_deduplicate(std::map<std::int64_t, std::vector<std::int64_t>>& lists,
                         const std::unordered_map<std::int64_t, std::int64_t>& mapping) {
    // A short list is searched for repeats directly; a longer one keeps a table beside it.
    constexpr std::size_t k_short_list = 8;
    // The mapping holds the few ids of one message: a sorted copy is searched faster than the
    // hash map, and ids outside its range are passed over at once.
    thread_local std::vector<std::pair<std::int64_t, std::int64_t>> flat;
    flat.assign(mapping.begin(), mapping.end());
    std::sort(flat.begin(), flat.end());
    const std::int64_t lowest = flat.empty() ? 0 : flat.front().first;
    const std::int64_t highest = flat.empty() ? -1 : flat.back().first;
    const auto map_id = [&](std::int64_t id) {
        if (id < lowest || id > highest) return id;
        const auto at = std::lower_bound(flat.begin(), flat.end(), id,
                                         [](const auto& entry, std::int64_t key) {
                                             return entry.first < key;
                                         });
        return at != flat.end() && at->first == id ? at->second : id;
    };
    thread_local IdTable kept;
    thread_local std::vector<std::int64_t> result;
    for (auto& [zone, list] : lists) {
        const bool short_list = list.size() <= k_short_list;
        if (!short_list) kept.reset(list.size());
        result.clear();
        // A list none of whose ids is mapped or repeated stays as it is.
        bool changed = false;
        for (const std::int64_t listed : list) {
            const std::int64_t id = map_id(listed);
            const bool fresh = short_list
                                   ? std::find(result.begin(), result.end(), id) == result.end()
                                   : kept.insert(id);
            if (!fresh) {
                changed = true;
                continue;
            }
            result.push_back(id);
            changed = changed || id != listed;
        }
        if (changed) list.swap(result);
    }
}

// Sets that live for one message; only looked up, never walked. This thread's tables are kept
// from message to message for their room (a message applies no other).
struct MessageSets {
    IdTable zone_given;
    IdTable typed;
    IdTable grp_given;
    IdTable listed_zones;
    // The ids whose placement inputs this message may have changed, each listed once; kept
    // only when the model was settled before a diff (else every object is placed again).
    bool tracking = false;
    IdTable touched;
    std::vector<std::int64_t> touched_ids;
    // A zone was given a kind it did not have.
    bool kinds_changed = false;

    static MessageSets& emptied(bool tracking) {
        thread_local MessageSets sets;
        sets.tracking = tracking;
        sets.reserve(0);
        sets.listed_zones.reset(0);
        sets.touched.reset(0);
        sets.touched_ids.clear();
        sets.kinds_changed = false;
        return sets;
    }
    void touch(std::int64_t id) {
        if (tracking && touched.insert(id)) touched_ids.push_back(id);
    }
    void reserve(std::size_t objects) {
        for (IdTable* set : {&zone_given, &typed, &grp_given}) set->reset(objects);
    }
};

}  // namespace

void MatchTracker::read_object_fields(const json* game_objects) {
    m_object_fields.clear();
    if (game_objects == nullptr) return;
    for (const json& element : *game_objects) m_object_fields.push_back(object_fields(element));
}

void MatchTracker::read_annotation_kinds(const json* annotations) {
    m_annotation_kinds.clear();
    if (annotations == nullptr) return;
    for (const json& element : *annotations) {
        m_annotation_kinds.push_back(annotation_kinds(element));
    }
}

void MatchTracker::apply_game_state(const json& state, bool full) {
    MessageSets& sets = MessageSets::emptied(!full && m_placement_settled);
    const StateFields state_members = state_fields(state);
    const json* annotations = state_members.annotations;
    read_annotation_kinds(annotations);
    const json* game_objects = state_members.game_objects;
    read_object_fields(game_objects);
    const json* zone_list = state_members.zones;
    const json* deleted = state_members.deleted_ids;
    // Whether this message may move an object, change a list or a zone's kind: the inputs of the
    // placement step (10). Without such a change that step would change nothing again.
    bool placement_inputs_changed = full || game_objects != nullptr || zone_list != nullptr ||
                                    deleted != nullptr || !m_placement_settled;
    const bool placement_settled = m_placement_settled;

    // Steps 1 to 7 make, move and drop objects; their walk order is settled once, after them.
    std::optional<ObjectTable::OrderHold> order_held;
    order_held.emplace(objects);

    // 1. A full state rebuilds the per-state model.
    if (full) {
        objects.clear();
        instance_grps.clear();
        lands.clear();
        zone_types.clear();
        zone_owners.clear();
        zone_instances.clear();
        zone_listed.clear();
        library_size.reset();
        library_order.reset();
        full_state_seen = true;
        state_chain_intact = true;
    }

    // 2. Deletions.
    if (deleted != nullptr) {
        // The ids deleted, sorted for search; kept for its room.
        thread_local std::vector<std::int64_t> removed;
        removed.clear();
        for (const json& element : *deleted) {
            const auto id = value_i64(element);
            if (!id) continue;
            sets.touch(*id);
            objects.erase(*id);
            instance_grps.erase(*id);
            lands.erase(*id);
            if (revealed_created.erase(*id) != 0) revealed_deleted.insert(*id);
            counted_hand_instances.erase(*id);
            counted_opp_instances.erase(*id);
            removed.push_back(*id);
        }
        std::sort(removed.begin(), removed.end());
        remove_from_lists(zone_instances, removed);
    }

    // 3. Instance-id replacements.
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    if (const json* changes = state_members.object_id_changes) {
        for (const json& change : *changes) {
            if (!change.is_object()) continue;
            const auto old_id =
                first_value_i64(change, {"oldInstanceId", "oldId", "fromInstanceId"});
            const auto new_id = first_value_i64(change, {"newInstanceId", "newId", "toInstanceId"});
            if (old_id && new_id) pairs.emplace_back(*old_id, *new_id);
        }
    }
    if (annotations != nullptr) {
        for (std::size_t i = 0; i < annotations->size(); ++i) {
            if ((m_annotation_kinds[i] & k_object_id_changed) == 0) continue;
            const json& annotation = (*annotations)[i];
            const auto [old_id, new_id] = detail_int_pair(annotation, "orig_id", "new_id");
            if (old_id && new_id) pairs.emplace_back(*old_id, *new_id);
        }
    }
    // The pairs apply one after another; the zone lists take their combined mapping (old id to
    // its id after the last pair) in one pass. `holders` indexes the replacement map by value.
    Holders holders;
    std::unordered_map<std::int64_t, std::int64_t> list_mapping;
    Holders list_holders;
    if (!pairs.empty()) {
        // Only the keys of values that a pair replaces are ever redirected, so only those are
        // indexed (the map holds every replacement of the game; a message names a few ids).
        thread_local std::vector<std::int64_t> sources;
        sources.clear();
        for (const auto& [old_id, new_id] : pairs) sources.push_back(old_id);
        std::sort(sources.begin(), sources.end());
        for (const auto& [from, to] : instance_replacements) {
            if (std::binary_search(sources.begin(), sources.end(), to)) holders[to].push_back(from);
        }
    }
    for (const auto& [old_id, new_id] : pairs) {
        if (old_id == new_id) continue;
        sets.touch(old_id);
        sets.touch(new_id);
        if (zoned_instances.contains(old_id)) zoned_instances.insert(new_id);
        if (TrackedObject* old = objects.find(old_id)) {
            if (TrackedObject* present = objects.find(new_id)) {
                merge_replaced(*present, *old);
                objects.erase(old_id);
            } else {
                // Merged into an empty object it would stay as it is: the object moves to its
                // new id.
                merge_replaced(*old, TrackedObject{});
                objects.rename(old_id, new_id);
            }
        }
        move_key_unless_present(instance_grps, old_id, new_id);
        move_key_unless_present(lands, old_id, new_id);
        move_member(counted_hand_instances, old_id, new_id);
        move_member(counted_opp_instances, old_id, new_id);
        move_member(revealed_created, old_id, new_id);
        move_member(revealed_deleted, old_id, new_id);
        move_member(excluded_instances, old_id, new_id);
        move_key_unless_present(grp_aliases, old_id, new_id);
        move_member(sideboard_instances, old_id, new_id);
        redirect(list_mapping, list_holders, old_id, new_id);
        if (list_mapping.try_emplace(old_id, new_id).second) list_holders[new_id].push_back(old_id);
        // The map stays flat, and the new id is current again: a chain that came back to an id
        // (10 to 20, then 20 to 10) must not leave that id replaced by itself.
        redirect(instance_replacements, holders, old_id, new_id);
        instance_replacements.erase(new_id);
        instance_replacements[old_id] = new_id;
        holders[new_id].push_back(old_id);
    }
    if (!list_mapping.empty()) map_and_deduplicate(zone_instances, list_mapping);

    const auto replaced = [this](std::int64_t id) { return instance_replacements.contains(id); };
    const auto current_id = [this](std::int64_t id) {
        const auto it = instance_replacements.find(id);
        return it == instance_replacements.end() ? id : it->second;
    };

    // 4. Revealed-card copies.
    if (annotations != nullptr) {
        LocalIds unrevealed;
        for (std::size_t i = 0; i < annotations->size(); ++i) {
            const std::uint8_t kinds = m_annotation_kinds[i];
            if ((kinds & (k_revealed_card_created | k_revealed_card_deleted)) == 0) continue;
            const json& annotation = (*annotations)[i];
            const auto affector = member_i64(annotation, "affectorId");
            if (!affector) continue;
            const json* affected = array_member(annotation, "affectedIds");
            if (affected == nullptr ||
                std::none_of(affected->begin(), affected->end(),
                             [&](const json& e) { return value_i64(e) == affector; })) {
                continue;
            }
            const std::int64_t instance = current_id(*affector);
            sets.touch(instance);
            if ((kinds & k_revealed_card_created) != 0) {
                placement_inputs_changed = true;
                revealed_deleted.erase(instance);
                revealed_created.insert(instance);
            } else if ((kinds & k_revealed_card_deleted) != 0 &&
                       revealed_created.erase(instance) != 0) {
                placement_inputs_changed = true;
                revealed_deleted.insert(instance);
                unrevealed.insert(instance);
            }
        }
        if (!unrevealed.empty()) {
            for (auto& [zone, list] : zone_instances) {
                const auto type = zone_types.find(zone);
                if (type != zone_types.end() && name_is(type->second, "ZoneType_Revealed")) {
                    std::erase_if(list, [&](std::int64_t id) { return unrevealed.contains(id); });
                }
            }
        }
    }

    // 5. Game objects and their lands.
    if (game_objects != nullptr) {
        sets.reserve(game_objects->size());
        if (full) {
            // Every object of a full state is new: the tables take them without growing.
            objects.reserve(game_objects->size());
            instance_grps.reserve(game_objects->size());
            zoned_instances.reserve(zoned_instances.size() + game_objects->size());
        }
        for (const ObjectFields& fields : m_object_fields) {
            const auto id = value_i64(fields.instance_id);
            if (!id || replaced(*id)) continue;
            sets.touch(*id);
            const json* grp_member = fields.grp_id;
            const auto grp = value_i64(grp_member);
            const bool valid = grp && *grp > 0;
            if (valid) instance_grps.insert_or_assign(*id, low32(*grp));
            TrackedObject& object = objects[*id];

            const bool identity_change =
                grp_member != nullptr && !(valid && object.grp_id == low32(*grp));
            if (valid) object.grp_id = low32(*grp);
            if (const auto owner = value_i64(fields.owner_seat)) object.owner_seat = owner;
            if (const auto controller = value_i64(fields.controller_seat)) {
                object.controller_seat = controller;
            }
            if (const auto zone = value_i64(fields.zone_id)) {
                if (object.zone_id != zone) {
                    object.land_in_zone.reset();
                    object.identity_in_zone = false;
                }
                object.zone_id = zone;
                zoned_instances.insert(*id);
                sets.zone_given.insert(*id);
            }
            if (const json* face_down = fields.face_down;
                face_down != nullptr && face_down->is_boolean()) {
                object.face_down = face_down->get<bool>();
            }
            if (const json* visibility = fields.visibility) {
                if (visibility->is_string()) {
                    object.visibility = visibility->get_ref<const std::string&>();
                } else {
                    object.visibility.reset();
                }
            }
            const json* is_copy = fields.is_copy;
            const bool copy_given = is_copy != nullptr && is_copy->is_boolean();
            if (const std::string* type = string_value(fields.type)) {
                object.object_type = *type;
                if (name_is(*type, "GameObjectType_Card") && sets.zone_given.contains(*id)) {
                    excluded_instances.erase(*id);
                }
                object.is_copy = copy_given && is_copy->get<bool>();
                if (name_is(*type, "GameObjectType_RevealedCard") &&
                    !revealed_deleted.contains(*id)) {
                    revealed_created.insert(*id);
                }
            } else if (copy_given) {
                object.is_copy = is_copy->get<bool>();
            }
            object.refresh_kind();
            const json* card_types = fields.card_types;
            const LandReading land_types = read_land_types(card_types);
            const bool land_typed = land_types.land_typed;
            if (card_types != nullptr && card_types->is_array()) object.is_land = land_typed;
            if (grp_member != nullptr) {
                object.identity_in_zone =
                    grp && *grp > 0 && *grp <= std::numeric_limits<std::uint32_t>::max();
                sets.grp_given.insert(*id);
            }
            if (card_types != nullptr || identity_change) {
                sets.typed.insert(*id);
                object.land_in_zone = land_types.verdict;
            }
            if (object.face_down || name_is(object.visibility, "Visibility_Hidden") ||
                name_is(object.visibility, "Visibility_FaceDown")) {
                object.land_in_zone.reset();
                object.identity_in_zone = false;
            }
            if (valid && object.zone_id && (land_typed || lands.contains(*id))) {
                const json* tapped = fields.is_tapped;
                const bool tapped_given = tapped != nullptr && tapped->is_boolean();
                const auto existing = lands.find(*id);
                if (existing == lands.end()) {
                    lands[*id] = LandObject{object.controller_seat, object.zone_id, low32(*grp),
                                            tapped_given && tapped->get<bool>(), true};
                } else {
                    LandObject& land = existing->second;
                    land.grp_id = low32(*grp);
                    land.zone_id = object.zone_id;
                    if (object.controller_seat) land.controller = object.controller_seat;
                    if (tapped_given) land.tapped = tapped->get<bool>();
                    if (land_typed) land.typed_land = true;
                }
            }
        }
    }

    // 6. A full state keeps only the objects it described: step 1 emptied them, and since then
    // only step 5 made objects, each one this state describes (a replacement moves an object
    // that exists), so no pass over them is needed.

    // 7. Zones and their ordered instance lists.
    if (zone_list != nullptr) {
        for (const json& element : *zone_list) {
            const ZoneFields fields = zone_fields(element);
            const auto zone = value_i64(fields.zone_id);
            if (!zone) continue;
            const std::string* type_text = string_value(fields.type);
            const std::string_view type =
                type_text != nullptr ? std::string_view(*type_text) : "ZoneType_Unknown";
            if (const auto [entry, added] = zone_types.try_emplace(*zone, type);
                added || entry->second != type) {
                if (!added) entry->second = type;
                sets.kinds_changed = true;
            }
            const auto owner = value_i64(fields.owner_seat);
            zone_owners[*zone] = owner;

            // A zone is listed by its id array, or as empty by a known kind with a visibility.
            bool listed = false;
            const json* listed_ids = nullptr;
            if (const json* ids = fields.instance_ids) {
                if (ids->is_array()) {
                    listed = true;
                    listed_ids = ids;
                }
            } else if (!name_is(type, "ZoneType_Unknown") &&
                       string_value(fields.visibility) != nullptr) {
                listed = true;
            }
            // Never destroyed: the watcher thread may still read it while the process exits.
            static const json& k_no_ids = *new json(json::array());
            const json& listed_list = listed_ids != nullptr ? *listed_ids : k_no_ids;

            const bool own_library =
                my_seat && owner == my_seat && name_is(type, "ZoneType_Library");
            if (own_library) {
                // The old order's room serves the new one.
                std::vector<std::int64_t> order;
                if (library_order) order.swap(library_order->second);
                library_order.reset();
                if (listed) {
                    order.clear();
                    thread_local IdTable taken;
                    taken.reset(listed_list.size());
                    bool valid = true;
                    for (const json& element_id : listed_list) {
                        const auto id = value_i64(element_id);
                        // An id listed twice ends the order (the table takes each id once).
                        if (!id || *id <= 0 || replaced(*id) || !taken.insert(*id)) {
                            valid = false;
                            break;
                        }
                        order.push_back(*id);
                    }
                    if (valid) library_order.emplace(*zone, std::move(order));
                }
            }

            if (!listed) {
                if (full) {
                    zone_instances[*zone].clear();
                    zone_listed[*zone] = false;
                }
                continue;
            }
            sets.listed_zones.insert(*zone);
            // The zone's new list is written over its old one, once the old one has been read.
            thread_local std::vector<std::int64_t> list;
            list.clear();
            for (const json& element_id : listed_list) {
                const auto id = value_i64(element_id);
                if (id && !replaced(*id)) list.push_back(*id);
            }
            if (const auto previous = zone_instances.find(*zone);
                previous != zone_instances.end()) {
                // The ids listed now, sorted for search; kept for its room.
                thread_local std::vector<std::int64_t> now_listed;
                now_listed.assign(list.begin(), list.end());
                if (!std::is_sorted(now_listed.begin(), now_listed.end())) {
                    std::sort(now_listed.begin(), now_listed.end());
                }
                for (const std::int64_t id : previous->second) {
                    if (std::binary_search(now_listed.begin(), now_listed.end(), id)) continue;
                    sets.touch(id);
                    TrackedObject* object = objects.find(id);
                    if (object != nullptr && object->zone_id == zone) {
                        object->zone_id.reset();
                        object->land_in_zone.reset();
                        object->identity_in_zone = false;
                    }
                }
            }
            zone_listed[*zone] = true;
            const bool sideboard = name_is(type, "ZoneType_Sideboard");
            const bool revealed = name_is(type, "ZoneType_Revealed");
            for (const std::int64_t id : list) {
                sets.touch(id);
                if (sideboard) sideboard_instances.insert(id);
                if (revealed) {
                    if (revealed_created.contains(id) || revealed_deleted.contains(id)) continue;
                } else if (!excluded_instances.empty()) {
                    excluded_instances.erase(id);
                }
                TrackedObject& object = objects[id];
                if (object.zone_id != zone) {
                    if (!sets.typed.contains(id)) object.land_in_zone.reset();
                    if (!sets.grp_given.contains(id)) object.identity_in_zone = false;
                }
                object.zone_id = zone;
                zoned_instances.insert(id);
                if (!object.owner_seat) object.owner_seat = owner;
            }
            if (own_library) library_size = list.size();
            zone_instances[*zone].assign(list.begin(), list.end());
        }
    }

    order_held.reset();

    // 8. Adventure faces listed under their parent card. The lists do not change here, so each
    // zone's members are gathered once, when first asked.
    if (game_objects != nullptr) {
        std::unordered_map<std::int64_t, LocalIds> members;
        const auto lists = [&](std::int64_t zone, std::int64_t id) {
            auto [entry, fresh] = members.try_emplace(zone);
            if (fresh) {
                const std::vector<std::int64_t>& list = zone_instances.at(zone);
                entry->second.insert(list.begin(), list.end());
            }
            return entry->second.contains(id);
        };
        for (const ObjectFields& fields : m_object_fields) {
            const std::string* type = string_value(fields.type);
            if (type == nullptr || !name_is(*type, "GameObjectType_Adventure")) continue;
            const auto id = value_i64(fields.instance_id);
            const auto parent_id = value_i64(fields.parent_id);
            const auto zone = value_i64(fields.zone_id);
            if (!id || !parent_id || !zone) continue;
            const std::int64_t parent = current_id(*parent_id);
            if (replaced(*id)) continue;
            const auto list = zone_instances.find(*zone);
            if (list == zone_instances.end() || !lists(*zone, parent) || lists(*zone, *id)) {
                continue;
            }
            sets.touch(*id);
            excluded_instances.insert(*id);
            const TrackedObject* parent_object = objects.find(parent);
            const TrackedObject* face_object = objects.find(*id);
            if (parent_object == nullptr || face_object == nullptr) continue;
            const auto parent_grp = parent_object->grp_id;
            const auto face_grp = face_object->grp_id;
            if (parent_grp && face_grp && *face_grp != *parent_grp && deck.contains(*parent_grp)) {
                grp_aliases[parent] = {*parent_grp, *face_grp};
            }
        }
    }

    // 9. Cards that left a sideboard.
    if (annotations != nullptr) {
        for (std::size_t i = 0; i < annotations->size(); ++i) {
            if ((m_annotation_kinds[i] & k_zone_transfer) == 0) continue;
            const json& annotation = (*annotations)[i];
            const auto source = detail_int(annotation, "zone_src");
            if (!source) continue;
            const auto type = zone_types.find(*source);
            if (type == zone_types.end() || !name_is(type->second, "ZoneType_Sideboard")) {
                continue;
            }
            if (const json* affected = array_member(annotation, "affectedIds")) {
                for (const json& element : *affected) {
                    if (const auto id = value_i64(element)) {
                        sideboard_instances.insert(current_id(*id));
                    }
                }
            }
        }
    }

    // 10. Every zoned object stands in its own zone's list and in no other. What is decided for
    // one object depends only on where its own id stands, so the removals and appends are
    // gathered first and applied in one pass per list; appends keep the objects' order.
    // Once a pass has settled every object, a pass over them again changes none but those whose
    // inputs this message touched (their fields, the lists naming them, their reveal or
    // exclusion): unless a zone's kind changed, only those are placed again.
    if (!pairs.empty()) placement_inputs_changed = true;
    if (placement_inputs_changed) {
        const bool every_object = full || !placement_settled || sets.kinds_changed;
        // (id, zone) for every list entry (of a touched id), sorted: the zones listing an id are
        // one run, and the runs come in the order of the objects, so one cursor finds each
        // object's run.
        thread_local std::vector<std::pair<std::int64_t, std::int64_t>> listed_in;
        listed_in.clear();
        if (every_object) {
            // Each list's run is sorted alone (a list mostly comes in ascending id order
            // already) and merged into the runs before it, which costs far less than one sort of
            // them all.
            thread_local std::vector<std::pair<std::int64_t, std::int64_t>> merged;
            for (const auto& [zone, list] : zone_instances) {
                const auto start = static_cast<std::ptrdiff_t>(listed_in.size());
                for (const std::int64_t id : list) listed_in.emplace_back(id, zone);
                const auto run = listed_in.begin() + start;
                if (!std::is_sorted(run, listed_in.end())) std::sort(run, listed_in.end());
                if (start == 0) continue;
                merged.clear();
                std::merge(listed_in.begin(), run, run, listed_in.end(),
                           std::back_inserter(merged));
                listed_in.swap(merged);
            }
        } else {
            for (const auto& [zone, list] : zone_instances) {
                for (const std::int64_t id : list) {
                    if (sets.touched.contains(id)) listed_in.emplace_back(id, zone);
                }
            }
            std::sort(listed_in.begin(), listed_in.end());
        }
        listed_in.erase(std::unique(listed_in.begin(), listed_in.end()), listed_in.end());
        // The kind of each zone, read once for the walk; ascending by zone id.
        struct ZoneKind {
            std::int64_t zone;
            bool library, sideboard, revealed;
            bool placed;  // a kind other than limbo, unknown or revealed
        };
        thread_local std::vector<ZoneKind> kinds;
        kinds.clear();
        for (const auto& [zone, type] : zone_types) {
            kinds.push_back(
                {zone, name_is(type, "ZoneType_Library"), name_is(type, "ZoneType_Sideboard"),
                 name_is(type, "ZoneType_Revealed"),
                 !name_is(type, "ZoneType_Limbo") && !name_is(type, "ZoneType_Unknown") &&
                     !name_is(type, "ZoneType_Revealed")});
        }
        // Zone ids are mostly small: those below `k_direct` find their kind by index.
        constexpr std::int64_t k_direct = 1024;
        thread_local std::vector<std::int32_t> kind_at;  // index into `kinds`, or -1
        kind_at.assign(
            kinds.empty() ? 0
                          : static_cast<std::size_t>(std::clamp<std::int64_t>(
                                kinds.back().zone + 1, 0, k_direct)),
            -1);
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const std::int64_t zone = kinds[i].zone;
            if (zone >= 0 && zone < k_direct) {
                kind_at[static_cast<std::size_t>(zone)] = static_cast<std::int32_t>(i);
            }
        }
        // Null for a zone of no known kind.
        const auto kind_of = [&](std::int64_t zone) -> const ZoneKind* {
            if (zone >= 0 && zone < k_direct) {
                if (static_cast<std::size_t>(zone) >= kind_at.size()) return nullptr;
                const std::int32_t at = kind_at[static_cast<std::size_t>(zone)];
                return at < 0 ? nullptr : &kinds[static_cast<std::size_t>(at)];
            }
            const auto at = std::lower_bound(
                kinds.begin(), kinds.end(), zone,
                [](const ZoneKind& kind, std::int64_t id) { return kind.zone < id; });
            return at != kinds.end() && at->zone == zone ? &*at : nullptr;
        };
        // (zone, id) of each id leaving a zone's list, and of each id appended to one; kept for
        // their room.
        thread_local std::vector<std::pair<std::int64_t, std::int64_t>> removals;
        thread_local std::vector<std::pair<std::int64_t, std::int64_t>> appends;
        removals.clear();
        appends.clear();
        auto cursor = listed_in.cbegin();
        // Objects come in ascending id order.
        const auto place = [&](std::int64_t id, const TrackedObject& object) {
            while (cursor != listed_in.cend() && cursor->first < id) ++cursor;
            if (!object.zone_id || excluded_instances.contains(id)) return;
            const std::int64_t zone = *object.zone_id;
            const ZoneKind* kind = kind_of(zone);
            // The zones whose lists hold this id.
            auto run_end = cursor;
            bool in_own_list = false;
            for (; run_end != listed_in.cend() && run_end->first == id; ++run_end) {
                in_own_list = in_own_list || run_end->second == zone;
            }
            if (!in_own_list && kind != nullptr && kind->library &&
                name_is(object.object_type, "GameObjectType_RevealedCard")) {
                if (sets.listed_zones.contains(zone) || !sets.zone_given.contains(id)) return;
                const bool listed_elsewhere = std::any_of(cursor, run_end, [&](const auto& entry) {
                    const ZoneKind* other = kind_of(entry.second);
                    return other != nullptr && other->placed;
                });
                if (!listed_elsewhere) return;
            }
            if (kind != nullptr && kind->sideboard) sideboard_instances.insert(id);
            if (run_end - cursor > (in_own_list ? 1 : 0)) {
                const bool live_revealed = revealed_created.contains(id);
                for (auto entry = cursor; entry != run_end; ++entry) {
                    const std::int64_t other_zone = entry->second;
                    if (other_zone == zone) continue;
                    if (live_revealed) {
                        const ZoneKind* other = kind_of(other_zone);
                        if (other != nullptr && other->revealed) continue;
                    }
                    removals.emplace_back(other_zone, id);
                }
            }
            // A zone listing the id has its list already.
            if (!in_own_list) {
                zone_instances.try_emplace(zone);
                appends.emplace_back(zone, id);
            }
        };
        if (every_object) {
            for (const auto& [id, object] : objects) place(id, object);
        } else {
            std::vector<std::int64_t>& touched = sets.touched_ids;
            std::sort(touched.begin(), touched.end());
            for (const std::int64_t id : touched) {
                if (const TrackedObject* object = objects.find(id)) place(id, *object);
            }
        }
        // Each zone's run of removals, sorted by id, is searched while its list is filtered.
        std::sort(removals.begin(), removals.end());
        for (auto run = removals.begin(); run != removals.end();) {
            const std::int64_t zone = run->first;
            auto run_end = run;
            while (run_end != removals.end() && run_end->first == zone) ++run_end;
            std::erase_if(zone_instances[zone], [&](std::int64_t id) {
                return std::binary_search(run, run_end, std::pair(zone, id));
            });
            run = run_end;
        }
        for (const auto& [zone, id] : appends) zone_instances[zone].push_back(id);
        m_placement_settled = true;
    }

    // 11. Own library order: cards seen moving out of it in a diff that did not list it. Only
    // a card this message gave a zone can have moved.
    if (library_order && !sets.zone_given.empty() &&
        !sets.listed_zones.contains(library_order->first)) {
        const std::int64_t library = library_order->first;
        std::erase_if(library_order->second, [&](std::int64_t id) {
            if (!sets.zone_given.contains(id)) return false;
            const TrackedObject* found = objects.find(id);
            if (found == nullptr) return false;
            const TrackedObject& object = *found;
            if (object.is_token || object.is_ability || object.owner_seat != my_seat) return false;
            if (!object.zone_id || *object.zone_id == library) return false;
            const auto type = zone_types.find(*object.zone_id);
            if (type == zone_types.end()) return false;
            const std::string& t = type->second;
            return name_is(t, "ZoneType_Hand") || name_is(t, "ZoneType_Exile") ||
                   name_is(t, "ZoneType_Stack") || name_is(t, "ZoneType_Graveyard") ||
                   name_is(t, "ZoneType_Battlefield");
        });
    }

    // 12. Own library size from a listed own library.
    if (my_seat) {
        // Both maps are ordered by zone id, so the kinds are walked alongside the lists.
        auto type = zone_types.begin();
        for (const auto& [zone, list] : zone_instances) {
            while (type != zone_types.end() && type->first < zone) ++type;
            if (type == zone_types.end()) break;
            if (type->first != zone || !name_is(type->second, "ZoneType_Library")) continue;
            const auto owner = zone_owners.find(zone);
            const auto listed = zone_listed.find(zone);
            if (owner != zone_owners.end() && owner->second == my_seat &&
                listed != zone_listed.end() && listed->second) {
                library_size = list.size();
            }
        }
    }
}

}  // namespace tavo_log::matchtrack
