#pragma once
// A map from instance ids to small values that is only looked up, never walked in order: open
// addressing with linear probing over one flat array of slots, erasure by shifting the run after
// the slot back (no tombstones), so a game's thousands of ids cost no node of their own each.
// `IdSet` is the same with no value. Nothing here depends on the order of the slots.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavo_log::matchtrack {

// The slot where the search for an id starts in a table of `mask + 1` slots (a power of two, at
// least 2): the ids of one run of 64 take neighbouring slots, as a game's ids mostly come in
// runs, so a walk over them reads the table in order; the runs themselves spread by a
// multiplicative hash of their number, so ids far apart do not crowd one place.
inline std::size_t id_home(std::int64_t id, std::size_t mask) {
    const auto value = static_cast<std::uint64_t>(id);
    const int shift = 64 - std::countr_one(mask);
    const std::uint64_t run = ((value >> 6) * 0x9e3779b97f4a7c15ULL) >> shift;
    return static_cast<std::size_t>(run + (value & 63)) & mask;
}

template <class Value>
class IdMap {
  public:
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // Empties the map and keeps its room.
    void clear() {
        if (m_count == 0) return;
        for (Slot& slot : m_slots) slot.used = false;
        m_count = 0;
    }

    // Room for `count` ids before the map grows again.
    void reserve(std::size_t count) {
        while (2 * count > m_slots.size()) grow();
    }

    Value* find(std::int64_t id) {
        if (m_count == 0) return nullptr;
        Slot& slot = m_slots[position(id)];
        return slot.used ? &slot.value : nullptr;
    }
    const Value* find(std::int64_t id) const { return const_cast<IdMap*>(this)->find(id); }
    bool contains(std::int64_t id) const { return find(id) != nullptr; }

    // The value of `id`, made from `value` when there is none; the bool says it was made.
    std::pair<Value*, bool> try_emplace(std::int64_t id, Value value = Value()) {
        if (2 * (m_count + 1) > m_slots.size()) grow();
        Slot& slot = m_slots[position(id)];
        if (slot.used) return {&slot.value, false};
        slot.id = id;
        slot.value = std::move(value);
        slot.used = true;
        ++m_count;
        return {&slot.value, true};
    }
    void insert_or_assign(std::int64_t id, Value value) {
        const auto [held, made] = try_emplace(id, value);
        if (!made) *held = std::move(value);
    }
    Value& operator[](std::int64_t id) { return *try_emplace(id).first; }

    std::size_t erase(std::int64_t id) {
        if (m_count == 0) return 0;
        const std::size_t mask = m_slots.size() - 1;
        std::size_t hole = position(id);
        if (!m_slots[hole].used) return 0;
        // Each later slot of the run moves into the hole unless its own home lies after the
        // hole (cyclically), where a search for it would then stop short.
        for (std::size_t next = (hole + 1) & mask; m_slots[next].used; next = (next + 1) & mask) {
            const std::size_t home = home_of(m_slots[next].id);
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                m_slots[hole] = std::move(m_slots[next]);
                hole = next;
            }
        }
        m_slots[hole].used = false;
        --m_count;
        return 1;
    }

  private:
    struct Slot {
        std::int64_t id = 0;
        Value value{};
        bool used = false;
    };

    std::size_t home_of(std::int64_t id) const { return id_home(id, m_slots.size() - 1); }
    // The slot holding `id`, or the free slot where it would go; there is always a free slot.
    std::size_t position(std::int64_t id) const {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = home_of(id);
        while (m_slots[at].used && m_slots[at].id != id) at = (at + 1) & mask;
        return at;
    }
    void grow() {
        const std::size_t size = std::max<std::size_t>(16, 2 * m_slots.size());
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(size));
        m_count = 0;
        for (Slot& slot : old) {
            if (slot.used) try_emplace(slot.id, std::move(slot.value));
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

// The ids alone.
class IdSet {
  public:
    std::size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    void clear() { m_ids.clear(); }
    void reserve(std::size_t count) { m_ids.reserve(count); }
    bool contains(std::int64_t id) const { return m_ids.contains(id); }
    // True when the id was not held.
    bool insert(std::int64_t id) { return m_ids.try_emplace(id).second; }
    std::size_t erase(std::int64_t id) { return m_ids.erase(id); }

  private:
    struct Nothing {};
    IdMap<Nothing> m_ids;
};

}  // namespace tavo_log::matchtrack
