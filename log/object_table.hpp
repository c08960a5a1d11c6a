#pragma once
// The game objects of the current game by instance id, in flat storage: each object lives in a
// slot of one vector, an id table (`IdMap`) finds its slot, and a list of (id, slot) pairs sorted
// by id gives the walk in ascending id order that the snapshot and the placement step take.
//
// A state message makes, moves and drops many objects at once; while an `OrderHold` lives, the
// sorted list is only appended to and is sorted once when the hold ends, so a message costs one
// pass over the list, not one shift of it per object. Outside a hold, every change keeps the
// list sorted at once.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "log/id_map.hpp"
#include "log/json_keys.hpp"

namespace tavo_log::matchtrack {

// An object's kind or visibility name as the game writes it, or none: held in place up to
// `k_inline` bytes (every name the game uses fits), so an object made or dropped allocates no
// text; a longer text is held on the heap.
class KindText {
  public:
    static constexpr std::size_t k_inline = 31;

    KindText() = default;
    explicit KindText(std::string_view text) { assign(text); }
    KindText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    KindText& operator=(const char* text) { return *this = std::string_view(text); }
    KindText& operator=(const std::string& text) { return *this = std::string_view(text); }
    KindText& operator=(const std::optional<std::string>& text) {
        if (text) return *this = std::string_view(*text);
        reset();
        return *this;
    }

    bool has_value() const { return m_size != k_absent; }
    explicit operator bool() const { return has_value(); }
    // The text; only asked when there is one.
    std::string_view operator*() const {
        assert(has_value());
        return m_size <= k_inline ? std::string_view(m_inline.data(), m_size) : m_long;
    }
    void reset() { m_size = k_absent; }

    friend bool operator==(const KindText& a, const KindText& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    // As an optional text compares with a text: none equals no text.
    friend bool operator==(const KindText& a, std::string_view b) {
        return a.has_value() && *a == b;
    }

  private:
    static constexpr std::uint32_t k_absent = 0xffffffffu;

    void assign(std::string_view text) {
        m_size = static_cast<std::uint32_t>(text.size());
        if (text.size() <= k_inline) {
            if (!text.empty()) std::memcpy(m_inline.data(), text.data(), text.size());
        } else {
            m_long.assign(text);
        }
    }

    std::uint32_t m_size = k_absent;
    std::array<char, k_inline> m_inline{};
    std::string m_long;  // a text past `k_inline` bytes
};

// Whether a kind or zone name is `name`: compared a word at a time in place (see json_keys),
// with no call into the C library, and at once when the lengths differ, as most names compared
// in the tracker do. An absent text is no name.
inline bool name_is(std::string_view text, std::string_view name) {
    return json_keys::equal(text, name);
}
inline bool name_is(const KindText& text, std::string_view name) {
    return text && json_keys::equal(*text, name);
}

// One game object of the current game, keyed by its instance id.
struct TrackedObject {
    std::optional<std::int64_t> owner_seat;
    std::optional<std::int64_t> controller_seat;
    std::optional<std::int64_t> zone_id;
    KindText object_type;
    KindText visibility;
    std::optional<std::uint32_t> grp_id;
    bool is_token = false;
    bool is_ability = false;
    // The game named its card since it entered its current zone.
    bool identity_in_zone = false;
    bool face_down = false;
    std::optional<bool> is_copy;
    std::optional<bool> is_land;       // kept across zone moves
    std::optional<bool> land_in_zone;  // the land verdict given in the current zone

    // `is_ability` and `is_token` from the object type and the copy flag.
    void refresh_kind();
    // Face down, or hidden or face-down visibility.
    bool library_identity_is_concealed() const;
    bool operator==(const TrackedObject&) const = default;
};

class ObjectTable {
    struct Entry {
        std::int64_t id;
        std::uint32_t slot;
        auto operator<=>(const Entry&) const = default;
    };

  public:
    using value_type = std::pair<const std::int64_t, TrackedObject>;

    ObjectTable() = default;
    ObjectTable(std::initializer_list<value_type> objects) {
        for (const value_type& entry : objects) *try_emplace(entry.first).first = entry.second;
    }

    std::size_t size() const { return m_index.size(); }
    bool empty() const { return m_index.empty(); }
    // Empties the table and keeps its room.
    void clear() {
        m_slots.clear();
        m_free.clear();
        m_index.clear();
        m_order.clear();
        m_unsorted = false;
        m_stale = false;
    }

    // Room for `count` objects before the table grows again.
    void reserve(std::size_t count) {
        m_slots.reserve(count);
        m_order.reserve(count);
        m_index.reserve(count);
    }

    // The object of `id`, or null; valid until the next object is made.
    TrackedObject* find(std::int64_t id) {
        const std::uint32_t* slot = m_index.find(id);
        return slot != nullptr ? &m_slots[*slot]->second : nullptr;
    }
    const TrackedObject* find(std::int64_t id) const {
        return const_cast<ObjectTable*>(this)->find(id);
    }
    bool contains(std::int64_t id) const { return m_index.contains(id); }

    // The object of `id`, made empty when there is none; the bool says it was made.
    std::pair<TrackedObject*, bool> try_emplace(std::int64_t id) {
        if (TrackedObject* held = find(id)) return {held, false};
        const std::uint32_t slot = take_slot();
        // Made in place, not moved from a temporary: an object is some 200 bytes.
        m_slots[slot].emplace(std::piecewise_construct, std::forward_as_tuple(id),
                              std::forward_as_tuple());
        m_index.try_emplace(id, slot);
        place(id, slot);
        return {&m_slots[slot]->second, true};
    }
    TrackedObject& operator[](std::int64_t id) { return *try_emplace(id).first; }

    std::size_t erase(std::int64_t id) {
        const std::uint32_t* found = m_index.find(id);
        if (found == nullptr) return 0;
        const std::uint32_t slot = *found;
        m_index.erase(id);
        m_slots[slot].reset();
        m_free.push_back(slot);
        unplace(id);
        return 1;
    }

    // The object of `from` becomes the object of `to`, which must hold none; false when `from`
    // holds none.
    bool rename(std::int64_t from, std::int64_t to) {
        const std::uint32_t* found = m_index.find(from);
        if (found == nullptr) return false;
        assert(!contains(to));
        const std::uint32_t slot = *found;
        TrackedObject object = std::move(m_slots[slot]->second);
        m_slots[slot].reset();
        m_slots[slot].emplace(to, std::move(object));
        m_index.erase(from);
        m_index.try_emplace(to, slot);
        unplace(from);
        place(to, slot);
        return true;
    }

    // While a hold lives, the walk order is brought up to date only when the hold ends (or at
    // `settle_order`); nothing may walk the table in between.
    class OrderHold {
      public:
        explicit OrderHold(ObjectTable& table) : m_table(table) { m_table.m_deferred = true; }
        ~OrderHold() {
            m_table.settle_order();
            m_table.m_deferred = false;
        }
        OrderHold(const OrderHold&) = delete;
        OrderHold& operator=(const OrderHold&) = delete;

      private:
        ObjectTable& m_table;
    };

    // Brings the walk order up to date: the pairs of objects gone or moved are dropped, those
    // appended out of order sorted in.
    void settle_order() {
        if (m_stale) {
            std::erase_if(m_order, [this](const Entry& entry) {
                const std::uint32_t* slot = m_index.find(entry.id);
                return slot == nullptr || *slot != entry.slot;
            });
        }
        if (m_unsorted) {
            std::sort(m_order.begin(), m_order.end());
            // An id dropped and made again in its old slot is listed twice.
            m_order.erase(std::unique(m_order.begin(), m_order.end()), m_order.end());
        }
        m_stale = false;
        m_unsorted = false;
    }

    // The walk in ascending id order, of `value_type` entries.
    class const_iterator {
      public:
        using value_type = ObjectTable::value_type;
        using reference = const value_type&;
        using pointer = const value_type*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        reference operator*() const { return *(*m_slots)[m_at->slot]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++m_at;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

      private:
        friend class ObjectTable;
        using Slots = std::vector<std::optional<ObjectTable::value_type>>;
        const_iterator(const Slots* slots, const Entry* at) : m_slots(slots), m_at(at) {}
        const Slots* m_slots = nullptr;
        const Entry* m_at = nullptr;
    };
    const_iterator begin() const {
        assert(!m_unsorted && !m_stale);
        return const_iterator(&m_slots, m_order.data());
    }
    const_iterator end() const { return const_iterator(&m_slots, m_order.data() + m_order.size()); }

  private:
    std::uint32_t take_slot() {
        if (!m_free.empty()) {
            const std::uint32_t slot = m_free.back();
            m_free.pop_back();
            return slot;
        }
        m_slots.emplace_back();
        return static_cast<std::uint32_t>(m_slots.size() - 1);
    }

    // Lists a made or moved object in the walk order.
    void place(std::int64_t id, std::uint32_t slot) {
        const Entry entry{.id = id, .slot = slot};
        if (m_order.empty() || m_order.back().id < id) {
            m_order.push_back(entry);
        } else if (m_deferred) {
            m_order.push_back(entry);
            m_unsorted = true;
        } else {
            m_order.insert(lower_bound(id), entry);
        }
    }
    // Unlists a dropped or moved object; while deferred its pair stays until the order settles.
    void unplace(std::int64_t id) {
        if (m_deferred) {
            m_stale = true;
            return;
        }
        const auto at = lower_bound(id);
        if (at != m_order.end() && at->id == id) m_order.erase(at);
    }
    std::vector<Entry>::iterator lower_bound(std::int64_t id) {
        return std::lower_bound(
            m_order.begin(), m_order.end(), id,
            [](const Entry& entry, std::int64_t key) { return entry.id < key; });
    }

    std::vector<std::optional<value_type>> m_slots;
    std::vector<std::uint32_t> m_free;  // slots emptied, taken again first
    IdMap<std::uint32_t> m_index;       // id -> slot
    std::vector<Entry> m_order;         // (id, slot), ascending by id once settled
    bool m_deferred = false;
    bool m_unsorted = false;  // pairs appended out of order since the order settled
    bool m_stale = false;     // pairs of objects gone or moved since the order settled
};

}  // namespace tavo_log::matchtrack
