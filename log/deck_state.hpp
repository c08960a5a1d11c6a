#pragma once
// The deck snapshot of the live game and its three small records, with their JSON form: the
// "state" member of every replay frame. Text writers keep the declared member order; the JSON
// value form sorts members by name.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "log/byte_budget.hpp"
#include "log/compact_writer.hpp"

namespace tavo_log::matchtrack {

// Copies per card id, kept as one vector sorted by id: a deck is a few dozen ids, found by
// binary search. It reads like a map of ids (find, `[]`, emplace, iteration yielding
// `[id, copies]` in id order). Copies share one list until one of them is changed, so the deck
// copied into every frame of a game, and counts equal to the previous frame's, cost no room of
// their own. A reference or iterator taken for changing an entry is valid until the next copy
// or change of these counts.
class CardCounts {
  public:
    using key_type = std::uint32_t;
    using mapped_type = std::uint32_t;
    using value_type = std::pair<std::uint32_t, std::uint32_t>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    CardCounts() = default;
    // From a map of ids (in id order already), as callers that build one pass it.
    CardCounts(const std::map<std::uint32_t, std::uint32_t>& map) {
        if (!map.empty()) m_entries = std::make_shared<List>(map.begin(), map.end());
    }
    // The first of a repeated id is kept, as a map built from the list keeps it.
    CardCounts(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) emplace(entry.first, entry.second);
    }

    iterator begin() { return changeable().begin(); }
    iterator end() { return changeable().end(); }
    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    void clear() { m_entries.reset(); }
    void reserve(std::size_t entries) { own().reserve(entries); }

    iterator lower_bound(std::uint32_t id) {
        List& entries = changeable();
        return std::lower_bound(entries.begin(), entries.end(), id, before);
    }
    const_iterator lower_bound(std::uint32_t id) const {
        return std::lower_bound(list().begin(), list().end(), id, before);
    }
    iterator find(std::uint32_t id) {
        const iterator at = lower_bound(id);
        return at != end() && at->first == id ? at : end();
    }
    const_iterator find(std::uint32_t id) const {
        const const_iterator at = lower_bound(id);
        return at != end() && at->first == id ? at : end();
    }
    bool contains(std::uint32_t id) const { return find(id) != end(); }
    std::size_t count(std::uint32_t id) const { return contains(id) ? 1 : 0; }

    // The entry of `id`, made with `copies` when there is none; the bool says it was made.
    std::pair<iterator, bool> emplace(std::uint32_t id, std::uint32_t copies) {
        List& entries = own();
        const iterator at = std::lower_bound(entries.begin(), entries.end(), id, before);
        if (at != entries.end() && at->first == id) return {at, false};
        return {entries.insert(at, value_type(id, copies)), true};
    }
    std::pair<iterator, bool> insert(const value_type& entry) {
        return emplace(entry.first, entry.second);
    }
    // The copies of `id`; std::out_of_range when absent.
    std::uint32_t& at(std::uint32_t id) {
        const iterator entry = find(id);
        if (entry == end()) throw std::out_of_range("CardCounts::at");
        return entry->second;
    }
    const std::uint32_t& at(std::uint32_t id) const {
        const const_iterator entry = find(id);
        if (entry == end()) throw std::out_of_range("CardCounts::at");
        return entry->second;
    }
    // The copies of `id`, made zero when absent. Valid until the next entry is made.
    std::uint32_t& operator[](std::uint32_t id) { return emplace(id, 0).first->second; }
    std::size_t erase(std::uint32_t id) {
        if (!contains(id)) return 0;
        const iterator at = find(id);
        own().erase(at);
        return 1;
    }

    bool operator==(const CardCounts& other) const {
        return m_entries == other.m_entries || list() == other.list();
    }
    // Both read the same list, not only equal ones.
    bool shares_with(const CardCounts& other) const {
        return m_entries != nullptr && m_entries == other.m_entries;
    }

    // Copies of each id summed over `entries` in any order, a sum stopping at the largest
    // count: one sort, where inserting each id in turn could move the whole list every time.
    static CardCounts summed(std::vector<value_type> entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const value_type& a, const value_type& b) { return a.first < b.first; });
        CardCounts counts;
        if (entries.empty()) return counts;
        List& out = counts.own();
        for (const value_type& entry : entries) {
            if (!out.empty() && out.back().first == entry.first) {
                constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
                std::uint32_t& copies = out.back().second;
                copies = entry.second > most - copies ? most : copies + entry.second;
            } else {
                out.push_back(entry);
            }
        }
        return counts;
    }

  private:
    using List = std::vector<value_type>;
    static bool before(const value_type& entry, std::uint32_t id) { return entry.first < id; }
    // The list of counts never changed: empty for good (every entry made goes through `own`),
    // so iterators over it compare with those of any other empty counts never changed.
    static List& no_entries() {
        static List empty;
        return empty;
    }
    const List& list() const { return m_entries ? *m_entries : no_entries(); }
    // The list for changing entries in place; none made while there is none.
    List& changeable() { return m_entries ? own() : no_entries(); }
    // The list for changing: this copy's alone from here on.
    List& own() {
        if (!m_entries) {
            m_entries = std::make_shared<List>();
        } else if (m_entries.use_count() > 1) {
            m_entries = std::make_shared<List>(*m_entries);
        } else {
            // The last other owner may have let go on another thread: its reads come before
            // this copy's changes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *m_entries;
    }

    // Null while empty and never changed.
    std::shared_ptr<List> m_entries;
};

struct ZoneCard {
    std::optional<std::uint32_t> grp_id;  // absent for a hidden card
    std::uint32_t qty = 0;
    bool is_token = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("grp_id", grp_id);
        visit("qty", qty);
        visit("is_token", is_token);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<ZoneCard> read_json(const tavo_base::json::Node& node);
    bool operator==(const ZoneCard&) const = default;
};

struct CardZoneState {
    std::string zone;
    std::vector<ZoneCard> cards;
    std::optional<std::uint32_t> count;
    bool complete = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("zone", zone);
        visit("cards", cards);
        visit("count", count);
        visit("complete", complete);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<CardZoneState> read_json(const tavo_base::json::Node& node);
    bool operator==(const CardZoneState&) const = default;
};

struct BattlefieldLand {
    std::uint32_t grp_id = 0;
    bool tapped = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("grp_id", grp_id);
        visit("tapped", tapped);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<BattlefieldLand> read_json(const tavo_base::json::Node& node);
    bool operator==(const BattlefieldLand&) const = default;
};

struct DeckState {
    std::string deck_name;
    CardCounts deck;
    std::vector<std::uint32_t> land_ids;
    CardCounts remaining;
    std::vector<std::uint32_t> drawn;
    std::vector<std::uint32_t> opp_cards;
    std::vector<BattlefieldLand> lands_in_play;
    std::vector<std::uint32_t> lands_in_hand;
    std::optional<std::uint64_t> library_size;
    std::optional<std::int64_t> life_me;
    std::optional<std::int64_t> life_opp;
    std::optional<std::int64_t> my_seat;
    bool in_game = false;
    std::string event_id;
    std::string match_format;
    std::vector<CardZoneState> zones;
    std::vector<CardZoneState> opp_public_zones;
    std::vector<BattlefieldLand> opponent_lands_in_play;
    bool zone_tracking_complete = false;
    bool remaining_counts_exact = false;

    template <class Visit>
    void visit_fields(Visit&& visit) const {
        visit("deck_name", deck_name);
        visit("deck", deck);
        visit("land_ids", land_ids);
        visit("remaining", remaining);
        visit("drawn", drawn);
        visit("opp_cards", opp_cards);
        visit("lands_in_play", lands_in_play);
        visit("lands_in_hand", lands_in_hand);
        visit("library_size", library_size);
        visit("life_me", life_me);
        visit("life_opp", life_opp);
        visit("my_seat", my_seat);
        visit("in_game", in_game);
        visit("event_id", event_id);
        visit("match_format", match_format);
        visit("zones", zones);
        visit("opp_public_zones", opp_public_zones);
        visit("opponent_lands_in_play", opponent_lands_in_play);
        visit("zone_tracking_complete", zone_tracking_complete);
        visit("remaining_counts_exact", remaining_counts_exact);
    }
    nlohmann::ordered_json to_ordered_json() const;
    void write_compact(compact::Writer& out) const;
    static tavo_base::Result<DeckState> read_json(const tavo_base::json::Node& node);
    bool operator==(const DeckState&) const = default;
};

// A deck snapshot as the frames showing it hold it: frames in a row that show the same state
// share one, so a frame like the one before costs neither a copy nor another measure of its
// text. A shared state is never changed in place; `edit` gives this holder its own first. A
// default one reads as the default `DeckState`. Compared, measured and written as the state it
// reads.
class SharedDeckState {
  public:
    SharedDeckState() = default;
    SharedDeckState(DeckState state) : m_state(std::make_shared<DeckState>(std::move(state))) {}

    const DeckState& operator*() const { return m_state ? *m_state : no_state(); }
    const DeckState* operator->() const { return &**this; }
    // The state for changing: this holder's alone from here on.
    DeckState& edit() {
        if (!m_state || m_state.use_count() > 1) {
            m_state = std::make_shared<DeckState>(**this);
        } else {
            // The last other holder may have let go on another thread: its reads come before
            // this holder's changes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *m_state;
    }
    // Both read the same state, not only equal ones.
    bool shares_with(const SharedDeckState& other) const {
        return m_state != nullptr && m_state == other.m_state;
    }
    bool operator==(const SharedDeckState& other) const {
        return m_state == other.m_state || **this == *other;
    }

    nlohmann::ordered_json to_ordered_json() const { return (**this).to_ordered_json(); }
    void write_compact(compact::Writer& out) const { (**this).write_compact(out); }
    std::uint64_t compact_length() const { return compact::field_length(**this); }

  private:
    static const DeckState& no_state() {
        // Never destroyed: the replay worker's detached thread may still read a frame while
        // the process exits.
        static const DeckState& empty = *new DeckState();
        return empty;
    }
    // Null for the default state.
    std::shared_ptr<DeckState> m_state;
};

// Writer 1: the in-memory value (members sorted by name).
template <class Record>
nlohmann::json to_json_value(const Record& record) {
    return nlohmann::json(record.to_ordered_json());
}

// Writer 2: compact text in declared member order, appended to `out`. Never fails for the
// records, which nest a few levels; only a value nested deeper than the reader accepts fails.
template <class Record>
tavo_base::Result<void> append_json(const Record& record, std::string& out) {
    compact::AppendSink sink(out);
    compact::Writer writer(sink);
    compact::write_record(record, writer);
    if (writer.too_deep()) return tavo_base::fail(compact::k_too_deep);
    return {};
}

// Writer 3: the bytes of writer 2 offered to the budget piece by piece; the first refused piece
// stops the writing with "replay byte limit reached".
template <class Record>
tavo_base::Result<void> write_json(const Record& record, replay::ByteBudget& budget) {
    compact::Writer writer(budget);
    compact::write_record(record, writer);
    if (writer.too_deep()) return tavo_base::fail(compact::k_too_deep);
    if (!writer.ok()) return tavo_base::fail(replay::k_byte_limit_reached);
    return {};
}

// Reader: one record from JSON text (a stored replay frame).
template <class Record>
tavo_base::Result<Record> read_record(std::string_view text) {
    const auto node = TAVO_TRY(tavo_base::json::parse_record_node(text));
    return Record::read_json(node);
}

}  // namespace tavo_log::matchtrack
