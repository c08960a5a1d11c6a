// The game server's state messages: the state-id chain, seats and teams, cards seen, the
// gameplay tracker's context, the opening hand, draws and outcome of each game.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include <simdjson.h>

#include "log/direct_reading.hpp"
#include "log/json_keys.hpp"
#include "log/line_dom.hpp"
#include "log/line_json.hpp"
#include "log/match_tracker.hpp"
#include "log/plain_bytes.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;
namespace {

using nlohmann::json;

// The fast reader's limits, as the log JSON reader keeps them: nesting, the longest text it
// takes, and the capacity a parser keeps after a long line.
constexpr std::size_t k_max_depth = 128;
constexpr std::size_t k_fast_reader_limit = std::size_t{2} << 20;
constexpr std::size_t k_kept_capacity = std::size_t{1} << 20;
// Game-server lines past this size are read over a tree of their own (see
// `read_game_server_line`), which is kept from line to line up to the second size.
constexpr std::size_t k_large_line = std::size_t{8} << 10;
constexpr std::size_t k_kept_large_line = std::size_t{256} << 10;
// Objects with more members than this are built afresh, not matched against the kept tree.
constexpr std::size_t k_matched_members = 64;

// Where a node stands on the way from a line's object down to the members the tracker reads;
// `dropped` marks a member the tracker never reads (a plain value, not an optional, so the hot
// loop keeps it in a register).
enum class Part {
    root, event, messages, message, state, info, turn,
    objects, object, annotations, annotation, zones, zone, players, player, whole, dropped
};

struct Member {
    std::string_view key;
    Part part;
};

// Of each object kind, the members the tracker reads, with the part each becomes; every other
// member is never built. The state's nested game-server event and message are read as a bare
// message would be, so they stay whole.
constexpr Member k_root[] = {{"greToClientEvent", Part::event}};
constexpr Member k_event[] = {{"greToClientMessages", Part::messages}};
constexpr Member k_message[] = {{"gameStateMessage", Part::state},
                                {"systemSeatIds", Part::whole}};
constexpr Member k_state[] = {
    {"annotations", Part::annotations},  {"diffDeletedInstanceIds", Part::whole},
    {"gameInfo", Part::info},            {"gameObjects", Part::objects},
    {"gameStateId", Part::whole},        {"gameStateMessage", Part::whole},
    {"greToClientEvent", Part::whole},   {"objectIdChanged", Part::whole},
    {"players", Part::players},          {"prevGameStateId", Part::whole},
    {"turnInfo", Part::turn},            {"type", Part::whole},
    {"zones", Part::zones}};
constexpr Member k_info[] = {{"gameNumber", Part::whole}, {"matchID", Part::whole},
                             {"matchState", Part::whole}, {"resultList", Part::whole},
                             {"results", Part::whole},    {"stage", Part::whole},
                             {"superFormat", Part::whole}};
constexpr Member k_turn[] = {{"activePlayer", Part::whole}, {"phase", Part::whole},
                             {"step", Part::whole}, {"turnNumber", Part::whole}};
constexpr Member k_object[] = {
    {"cardTypes", Part::whole},  {"controllerSeatId", Part::whole}, {"faceDown", Part::whole},
    {"grpId", Part::whole},      {"instanceId", Part::whole},       {"isCopy", Part::whole},
    {"isTapped", Part::whole},   {"ownerSeatId", Part::whole},      {"parentId", Part::whole},
    {"type", Part::whole},       {"visibility", Part::whole},       {"zoneId", Part::whole}};
constexpr Member k_annotation[] = {{"affectedIds", Part::whole}, {"affectorId", Part::whole},
                                   {"details", Part::whole},     {"id", Part::whole},
                                   {"type", Part::whole}};
constexpr Member k_zone[] = {{"objectInstanceIds", Part::whole}, {"ownerSeatId", Part::whole},
                             {"type", Part::whole}, {"visibility", Part::whole},
                             {"zoneId", Part::whole}};
constexpr Member k_player[] = {{"controllerSeatId", Part::whole}, {"lifeTotal", Part::whole},
                               {"seatId", Part::whole},           {"systemSeatId", Part::whole},
                               {"systemSeatNumber", Part::whole}, {"teamId", Part::whole}};

// The members of one object kind, found by a hash of a key's length and its first and last
// bytes: one probe and one comparison for most keys, and mostly an empty slot at once for a key
// the tracker never reads.
class MemberIndex {
  public:
    static constexpr std::size_t k_most = 16;  // members of one kind, each with its own bit

    template <std::size_t N>
    constexpr explicit MemberIndex(const Member (&members)[N])
        : m_members(members), m_count(static_cast<int>(N)) {
        static_assert(N <= k_most);
        for (std::size_t i = 0; i < N; ++i) {
            std::size_t at = home(members[i].key);
            while (m_slots[at] != 0) at = (at + 1) % k_slots;
            m_slots[at] = static_cast<std::uint8_t>(i + 1);
        }
    }

    // The position of `key` among the members, or -1.
    int position(std::string_view key) const {
        if (key.empty()) return -1;
        for (std::size_t at = home(key); m_slots[at] != 0; at = (at + 1) % k_slots) {
            const int index = m_slots[at] - 1;
            if (json_keys::equal(m_members[index].key, key)) return index;
        }
        return -1;
    }
    Part part_at(int index) const { return m_members[index].part; }
    // `position` of `key`, searched from `from` on: the members are listed in ascending byte
    // order, as an object keeps its keys, so a walk of an object's members finds each one at
    // or just past the one before. Falls back to `position` when the walk finds none.
    int position_from(int from, std::string_view key) const {
        for (int at = from; at < m_count; ++at) {
            if (json_keys::equal(m_members[at].key, key)) return at;
        }
        return position(key);
    }

  private:
    static constexpr std::size_t k_slots = 64;
    static constexpr std::size_t home(std::string_view key) {
        const auto first = static_cast<unsigned char>(key.front());
        const auto last = static_cast<unsigned char>(key.back());
        return (key.size() * 7 + first * 3 + last) % k_slots;
    }

    const Member* m_members;
    int m_count;
    std::array<std::uint8_t, k_slots> m_slots{};  // a member's position + 1, 0 for none
};

constexpr MemberIndex k_root_index(k_root);
constexpr MemberIndex k_event_index(k_event);
constexpr MemberIndex k_message_index(k_message);
constexpr MemberIndex k_state_index(k_state);
constexpr MemberIndex k_info_index(k_info);
constexpr MemberIndex k_turn_index(k_turn);
constexpr MemberIndex k_object_index(k_object);
constexpr MemberIndex k_annotation_index(k_annotation);
constexpr MemberIndex k_zone_index(k_zone);
constexpr MemberIndex k_player_index(k_player);

// The members an object of `part` is built with; null for a whole value, built with all.
const MemberIndex* member_index(Part part) {
    switch (part) {
    case Part::root: return &k_root_index;
    case Part::event: return &k_event_index;
    case Part::message: return &k_message_index;
    case Part::state: return &k_state_index;
    case Part::info: return &k_info_index;
    case Part::turn: return &k_turn_index;
    case Part::object: return &k_object_index;
    case Part::annotation: return &k_annotation_index;
    case Part::zone: return &k_zone_index;
    case Part::player: return &k_player_index;
    default: return nullptr;
    }
}

// The part a member of an object becomes, `dropped` when the tracker never reads it.
Part member_part(Part part, std::string_view key) {
    const MemberIndex* index = member_index(part);
    if (index == nullptr) return Part::whole;
    const int position = index->position(key);
    return position < 0 ? Part::dropped : index->part_at(position);
}

// The part of each element of an array.
Part element_part(Part part) {
    switch (part) {
    case Part::messages: return Part::message;
    case Part::objects: return Part::object;
    case Part::annotations: return Part::annotation;
    case Part::zones: return Part::zone;
    case Part::players: return Part::player;
    default: return Part::whole;
    }
}

// A string as `scalar_to_json` gives it; a string already held keeps its room. A kept tree
// mostly meets the same texts again (kinds, zones, visibilities), which are left as they are,
// and a text of the held one's length is written over it in place.
void assign_string(std::string_view text, json& out) {
    if (!out.is_string()) {
        out = std::string(text);
        return;
    }
    std::string& held = out.get_ref<std::string&>();
    if (held.size() != text.size()) {
        held.assign(text);
    } else if (!json_keys::equal(held, text)) {
        std::memcpy(held.data(), text.data(), text.size());
    }
}

// An integer as `scalar_to_json` gives a signed one (non-negative ones unsigned); a
// non-negative integer where one was is written in place.
void assign_integer(std::int64_t value, json& out) {
    if (value < 0) {
        out = value;
    } else if (out.type() == json::value_t::number_unsigned) {
        out.get_ref<json::number_unsigned_t&>() = static_cast<std::uint64_t>(value);
    } else {
        out = static_cast<std::uint64_t>(value);
    }
}

// A string, number, bool or null as `scalar_to_json` gives it.
void assign_scalar(simdjson::dom::element element, json& out) {
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::STRING: assign_string(element.get_string().value_unsafe(), out); return;
    case element_type::INT64: assign_integer(element.get_int64().value_unsafe(), out); return;
    default: line_dom::scalar_to_json(element, out); return;
    }
}

// The members of the objects being built, each object's run starting at its own mark; a member
// met twice (a repeated key) is listed once.
std::vector<const json*>& built_members() {
    thread_local std::vector<const json*> members;
    return members;
}

// Members and array elements that a line left out, kept for the next line that has them again
// (a state without objects, then one with them; a full state of fewer objects than the one
// after it) so their room is reused: at most `k_spares` members and `k_spares` elements of whole
// values, `k_spare_elements` elements of each part the tracker reads (objects, zones,
// annotations...), and only while the kept tree comes from lines under `k_spare_line`.
constexpr std::size_t k_spares = 64;
constexpr std::size_t k_spare_elements = 1024;
constexpr std::size_t k_spare_line = k_kept_large_line;
constexpr std::size_t k_parts = static_cast<std::size_t>(Part::dropped) + 1;
struct Spares {
    std::vector<json::object_t::node_type> members;
    std::array<std::vector<json>, k_parts> elements;
    bool taking = false;    // this line's left-out parts are kept
    bool last_long = false;  // the last line read was a long one

    void clear() {
        members.clear();
        for (std::vector<json>& list : elements) list.clear();
    }
};
Spares& spares() {
    thread_local Spares kept;
    return kept;
}

// A kept member named `key`, put into `members`; end when there is none.
json::object_t::iterator reuse_member(json::object_t& members, std::string_view key) {
    std::vector<json::object_t::node_type>& kept = spares().members;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (!json_keys::equal(it->key(), key)) continue;
        const auto inserted = members.insert(std::move(*it));
        kept.erase(it);
        return inserted.position;
    }
    return members.end();
}

// Takes the member at `it` out of `members`, as a spare where it may serve; the member after it.
json::object_t::iterator leave_out(json::object_t& members, json::object_t::iterator it) {
    Spares& kept = spares();
    if (!kept.taking || kept.members.size() >= k_spares) return members.erase(it);
    kept.members.push_back(members.extract(it++));
    return it;
}

// Removes the members of `members` not built since `mark`: those kept from an earlier value.
void drop_members_not_built(json::object_t& members, std::size_t mark) {
    const std::vector<const json*>& built = built_members();
    if (members.size() == built.size() - mark) return;
    const auto first = built.begin() + static_cast<std::ptrdiff_t>(mark);
    for (auto it = members.begin(); it != members.end();) {
        if (std::find(first, built.end(), &it->second) != built.end()) {
            ++it;
        } else {
            it = leave_out(members, it);
        }
    }
}

// Shrinks `items` to `count`, keeping what it can of the elements left out.
void drop_elements_after(json::array_t& items, std::size_t count, Part part) {
    if (count == items.size()) return;
    Spares& kept = spares();
    std::vector<json>& list = kept.elements[static_cast<std::size_t>(part)];
    if (kept.taking) {
        const std::size_t most = part == Part::whole ? k_spares : k_spare_elements;
        for (std::size_t at = count; at < items.size() && list.size() < most; ++at) {
            list.push_back(std::move(items[at]));
        }
    }
    items.resize(count);
}

// A new last element of `items`, from the kept elements of its part when there is one.
json& add_element(json::array_t& items, Part part) {
    std::vector<json>& list = spares().elements[static_cast<std::size_t>(part)];
    if (list.empty()) return items.emplace_back();
    items.push_back(std::move(list.back()));
    list.pop_back();
    return items.back();
}

// Writes an object's members, one field at a time, over the members it already holds: a
// member met again is written over, one not met is dropped at `finish` (kept as a spare where
// it may serve). Past `k_matched_members` fields (or members held) the object is written over
// an emptied one, since matching kept members one by one would cost the square of their count.
class MemberWriter {
    static constexpr std::size_t k_walked_members = 12;

  public:
    MemberWriter(json::object_t& members, std::size_t fields)
        : m_members(members), m_mark(built_members().size()) {
        if (members.size() > k_matched_members || fields > k_matched_members) {
            members.clear();
            m_afresh = true;
        }
    }

    // The member named `key`, to be written over; the one of the earlier field of a repeated
    // key, so the last one wins.
    json& slot(std::string_view key) {
        if (!m_afresh && ++m_fields > k_matched_members) {
            // Every member held now was met in this object.
            drop_members_not_built(m_members, m_mark);
            built_members().resize(m_mark);
            m_afresh = true;
        }
        auto found = find_member(key);
        if (found != m_members.end()) {
            if (!m_afresh) note_built(found->second);
            return found->second;
        }
        found = reuse_member(m_members, key);
        if (found == m_members.end()) found = m_members.emplace(std::string(key), json()).first;
        if (!m_afresh) built_members().push_back(&found->second);
        return found->second;
    }

    // Drops the members not met; the members of the members written are listed after this
    // object's, and gone again once each member is written.
    void finish() {
        if (!m_afresh) drop_members_not_built(m_members, m_mark);
        built_members().resize(m_mark);
    }

  private:
    // A walk of a few members, by length first, costs less than the tree's key comparisons.
    json::object_t::iterator find_member(std::string_view key) const {
        if (m_members.size() > k_walked_members) return json_keys::find_member(m_members, key);
        for (auto it = m_members.begin(); it != m_members.end(); ++it) {
            if (json_keys::equal(it->first, key)) return it;
        }
        return m_members.end();
    }

    void note_built(const json& member) const {
        std::vector<const json*>& built = built_members();
        const auto first = built.begin() + static_cast<std::ptrdiff_t>(m_mark);
        if (std::find(first, built.end(), &member) == built.end()) built.push_back(&member);
    }

    json::object_t& m_members;
    std::size_t m_mark;
    std::size_t m_fields = 0;
    bool m_afresh = false;
};

// Writes the members of an object of a kind the tracker reads (`MemberIndex`) over the members
// it already holds, as `MemberWriter` does: the members held are found once, by their position
// among the kind's members, so each field finds its member at once; one not met is dropped at
// `finish`, kept as a spare where it may serve.
class KnownMemberWriter {
  public:
    KnownMemberWriter(json::object_t& members, const MemberIndex& index)
        : m_members(members), m_index(index) {
        int from = 0;
        for (auto it = m_members.begin(); it != m_members.end(); ++it) {
            const int position = m_index.position_from(from, it->first);
            if (position < 0) continue;
            m_held[static_cast<std::size_t>(position)] = &it->second;
            m_has |= 1u << position;
            from = position + 1;
        }
    }

    // The member at `position` (named `key`), to be written over; the one of the earlier field
    // of a repeated key, so the last one wins.
    json& slot(int position, std::string_view key) {
        const auto at = static_cast<std::size_t>(position);
        m_built |= 1u << at;
        if ((m_has >> at & 1u) != 0) return *m_held[at];
        auto found = reuse_member(m_members, key);
        if (found == m_members.end()) found = m_members.emplace(std::string(key), json()).first;
        m_held[at] = &found->second;
        m_has |= 1u << at;
        return found->second;
    }

    // Drops the members not met.
    void finish() {
        if (m_members.size() == static_cast<std::size_t>(std::popcount(m_built))) return;
        for (auto it = m_members.begin(); it != m_members.end();) {
            const int position = m_index.position(it->first);
            if (position >= 0 && (m_built >> position & 1u) != 0) {
                ++it;
            } else {
                it = leave_out(m_members, it);
            }
        }
    }

  private:
    json::object_t& m_members;
    const MemberIndex& m_index;
    // The member held at each position, where its bit in `m_has` is set (the rest is never
    // read, so it is left unwritten).
    std::array<json*, MemberIndex::k_most> m_held;
    std::uint32_t m_has = 0;
    std::uint32_t m_built = 0;  // a bit per position met
};

// The value as the log JSON reader builds it (non-negative integers unsigned, the last of a
// repeated key kept), less the members `member_part` drops, written over `out`: what `out`
// already holds is reused where it fits, so a tree kept from line to line allocates little.
// Recursion is bounded by the parser's depth limit.
void build(simdjson::dom::element element, json& out, Part part) {
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
        if (!out.is_array()) out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        simdjson::dom::array array{};
        if (element.get_array().get(array) != simdjson::SUCCESS) {
            items.clear();
            return;
        }
        const Part child = element_part(part);
        std::size_t count = 0;
        for (const simdjson::dom::element item : array) {
            if (count == items.size()) add_element(items, child);
            build(item, items[count++], child);
        }
        drop_elements_after(items, count, child);
        return;
    }
    case simdjson::dom::element_type::OBJECT: {
        if (!out.is_object()) out = json::object();
        auto& members = out.get_ref<json::object_t&>();
        simdjson::dom::object object{};
        if (element.get_object().get(object) != simdjson::SUCCESS) {
            members.clear();
            return;
        }
        MemberWriter writer(members, object.size());
        for (const simdjson::dom::key_value_pair field : object) {
            const Part child = member_part(part, field.key);
            if (child != Part::dropped) build(field.value, writer.slot(field.key), child);
        }
        writer.finish();
        return;
    }
    default: assign_scalar(element, out); return;
    }
}

// Reads the plain texts the game server writes (ASCII strings without escapes or control
// bytes, integers of at most 18 digits, nesting of at most `k_direct_depth`) in one pass straight
// into the tree, as `build` writes it, passing over the members the tracker never reads while
// still checking them. Whatever it takes, simdjson takes and reads the same; it gives up on
// anything else (false), and the line is then read through simdjson.
class DirectReader {
  public:
    explicit DirectReader(std::string_view text)
        : m_at(text.data()), m_end(text.data() + text.size()) {}

    // The whole text is one object, written over `out`.
    bool read(json& out) {
        return m_at != m_end && *m_at == '{' && m_end[-1] == '}' &&
               object(out, Part::root, 1) && m_at == m_end;
    }

  private:
    static constexpr int k_direct_depth = 96;

    // A value into `out`. Recursion is bounded by the depth. Written into each loop, so a
    // string or number costs no call.
    [[gnu::always_inline]] bool value(json& out, Part part, int depth) {
        skip_space_before_value();
        switch (*m_at) {
        case '{': return depth < k_direct_depth && object(out, part, depth + 1);
        case '[': return depth < k_direct_depth && array(out, part, depth + 1);
        case '"': {
            std::string_view text;
            if (!string(text)) return false;
            assign_string(text, out);
            return true;
        }
        case 't': return literal("true", &out, true);
        case 'f': return literal("false", &out, false);
        case 'n': return literal("null", &out, nullptr);
        default: {
            std::int64_t number = 0;
            if (!integer(number)) return false;
            assign_integer(number, out);
            return true;
        }
        }
    }

    // A value the tracker never reads: checked as `value` checks it, and passed over.
    [[gnu::always_inline]] bool skip(int depth) {
        skip_space_before_value();
        switch (*m_at) {
        case '{': return depth < k_direct_depth && skip_object(depth + 1);
        case '[': return depth < k_direct_depth && skip_array(depth + 1);
        case '"': {
            std::string_view text;
            return string(text);
        }
        case 't': return literal("true", nullptr, true);
        case 'f': return literal("false", nullptr, false);
        case 'n': return literal("null", nullptr, nullptr);
        default: {
            std::int64_t number = 0;
            return integer(number);
        }
        }
    }

    // An object: of a kind the tracker reads with those members alone, else whole (every
    // member of a whole value is whole).
    [[gnu::noinline]] bool object(json& out, Part part, int depth) {
        if (const MemberIndex* index = member_index(part)) return known_object(out, *index, depth);
        ++m_at;
        if (!out.is_object()) out = json::object();
        MemberWriter writer(out.get_ref<json::object_t&>(), 0);
        for (bool more = !closes_at_once('}'); more;) {
            std::string_view key;
            if (!take('"') || !string_after_quote(key) || !take(':')) return false;
            if (!value(writer.slot(key), Part::whole, depth) || !separator('}', more)) return false;
        }
        writer.finish();
        return true;
    }

    // An object of a kind the tracker reads, its other members only checked.
    bool known_object(json& out, const MemberIndex& index, int depth) {
        ++m_at;
        if (!out.is_object()) out = json::object();
        KnownMemberWriter writer(out.get_ref<json::object_t&>(), index);
        for (bool more = !closes_at_once('}'); more;) {
            std::string_view key;
            if (!take('"') || !string_after_quote(key) || !take(':')) return false;
            const int position = index.position(key);
            const bool read =
                position < 0 ? skip(depth)
                             : value(writer.slot(position, key), index.part_at(position), depth);
            if (!read || !separator('}', more)) return false;
        }
        writer.finish();
        return true;
    }

    [[gnu::noinline]] bool array(json& out, Part part, int depth) {
        ++m_at;
        if (!out.is_array()) out = json::array();
        json::array_t& items = out.get_ref<json::array_t&>();
        const Part child = element_part(part);
        std::size_t count = 0;
        for (bool more = !closes_at_once(']'); more;) {
            if (count == items.size()) add_element(items, child);
            if (!value(items[count++], child, depth) || !separator(']', more)) return false;
        }
        drop_elements_after(items, count, child);
        return true;
    }

    [[gnu::noinline]] bool skip_object(int depth) {
        ++m_at;
        for (bool more = !closes_at_once('}'); more;) {
            std::string_view key;
            if (!take('"') || !string_after_quote(key) || !take(':') || !skip(depth) ||
                !separator('}', more)) {
                return false;
            }
        }
        return true;
    }

    [[gnu::noinline]] bool skip_array(int depth) {
        ++m_at;
        for (bool more = !closes_at_once(']'); more;) {
            if (!skip(depth) || !separator(']', more)) return false;
        }
        return true;
    }

    bool string(std::string_view& text) {
        ++m_at;
        return string_after_quote(text);
    }

    // The text up to the closing quote; false at an escape, a control or non-ASCII byte, or
    // the end of the text.
    bool string_after_quote(std::string_view& text) {
        const char* const start = m_at;
        m_at = plain_bytes::first_special(m_at, m_end);
        return close_string(start, text);
    }

    bool close_string(const char* start, std::string_view& text) {
        if (m_at == m_end || *m_at != '"') return false;
        text = std::string_view(start, static_cast<std::size_t>(m_at - start));
        ++m_at;
        return true;
    }

    // An integer without fraction or exponent (a byte after it that is neither white space
    // nor a separator fails the caller), of at most 18 digits and no leading zero. The text ends
    // in '}' (`read` takes no other), so a run of digits ends before the text does.
    bool integer(std::int64_t& out) {
        const bool negative = *m_at == '-';
        if (negative) ++m_at;
        const char* const digits = m_at;
        std::uint64_t value = 0;
        for (unsigned digit = 0; (digit = static_cast<unsigned char>(*m_at) - unsigned{'0'}) <= 9;
             ++m_at) {
            value = value * 10 + digit;
        }
        const std::ptrdiff_t count = m_at - digits;
        if (count == 0 || count > 18 || (*digits == '0' && count > 1) || (negative && value == 0)) {
            return false;
        }
        const auto magnitude = static_cast<std::int64_t>(value);
        out = negative ? -magnitude : magnitude;
        return true;
    }

    template <class Value>
    bool literal(std::string_view word, json* out, Value value) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::string_view(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        if (out != nullptr) *out = value;
        return true;
    }

    // Just past the opening of an object or array: whether `close` ends it at once (then read).
    bool closes_at_once(char close) {
        skip_space_before_value();
        if (*m_at != close) return false;
        ++m_at;
        return true;
    }

    // After a member or element: a ',' before the next one (`more` set) or the `close` that
    // ends them (`more` cleared), read; false for anything else.
    [[gnu::always_inline]] bool separator(char close, bool& more) {
        if (m_at != m_end && (*m_at == ',' || *m_at == close)) {
            more = *m_at++ == ',';
            return true;
        }
        return separator_after_space(close, more);
    }

    [[gnu::noinline]] bool separator_after_space(char close, bool& more) {
        skip_space();
        if (m_at == m_end || (*m_at != ',' && *m_at != close)) return false;
        more = *m_at++ == ',';
        return true;
    }

    // The quote that opens a name and the ':' after it, taken at once (the game server writes
    // no white space) or past white space out of line. Each stands where the text cannot end
    // (past a '{', a ',' or a name's closing quote), so no end test is needed before the first.
    [[gnu::always_inline]] bool take(char c) {
        if (*m_at == c) {
            ++m_at;
            return true;
        }
        return take_after_space(c);
    }

    [[gnu::noinline]] bool take_after_space(char c) {
        skip_space();
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }

    // White space where a value (or the end of an empty object or array) must follow: just
    // past a ':', ',', '[' or '{', which the text never ends in, so its closing '}' stops the
    // scan before the end and no end test is needed.
    void skip_space_before_value() {
        while (static_cast<unsigned char>(*m_at) <= ' ' && plain_bytes::is_space(*m_at)) ++m_at;
    }

    // The game server writes no white space; a byte above the space ends it at once.
    void skip_space() {
        while (m_at != m_end && static_cast<unsigned char>(*m_at) <= ' ' &&
               (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r')) {
            ++m_at;
        }
    }

    const char* m_at;
    const char* m_end;
};

simdjson::dom::parser& lean_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Whether this thread's game-server lines skip the direct reader (`DirectReadingOff`).
bool& direct_reading_off() {
    thread_local bool off = false;
    return off;
}

// Makes the spares of this line's tree: taken unless this line or the last one was long.
void begin_tree(std::size_t size) {
    built_members().clear();
    Spares& kept = spares();
    // The tree of a long line is not taken apart for spares, nor written over by one.
    const bool long_line = size > k_spare_line;
    kept.taking = !long_line && !kept.last_long;
    kept.last_long = long_line;
    if (long_line) kept.clear();
}

// Reads `span` into `out` (reusing what it holds); false when the fast reader refuses it or
// only the tree reader may take it (a text holding the integer -0). A text the direct reader
// gives up on may leave `out` half written; simdjson then writes it. The direct reader takes no
// -0 (nor any fraction), so only a text it gives up on is searched for one, outside its strings.
bool parse_lean(std::string_view span, json& out) {
    begin_tree(span.size());
    if (!direct_reading_off() && DirectReader(span).read(out)) return true;
    if (line_dom::holds_negative_zero(span)) return false;
    built_members().clear();
    simdjson::dom::parser& parser = lean_parser();
    if (parser.max_depth() != k_max_depth &&
        parser.allocate(std::max<std::size_t>(span.size(), 64), k_max_depth) !=
            simdjson::SUCCESS) {
        return false;
    }
    simdjson::dom::element root;
    const bool read = parser.parse(span.data(), span.size(), true).get(root) == simdjson::SUCCESS;
    if (read) build(root, out, Part::root);
    if (parser.capacity() > k_kept_capacity) parser = simdjson::dom::parser();
    return read;
}

// The text from the first '{' to the last '}'; empty when it is too long for the fast reader,
// and only the tree reader may take it.
std::optional<std::string_view> lean_span(std::string_view line) {
    const std::optional<std::string_view> braces = outer_braces(line);
    if (!braces) return std::nullopt;
    const std::string_view span = *braces;
    if (span.size() > k_fast_reader_limit) return std::string_view();
    return span;
}

// A JSON integer within the signed 64-bit range, nothing else.
std::optional<std::int64_t> integer_member(const json& value, std::string_view key) {
    return integer_i64(direct_member(value, key));
}

// A non-negative JSON integer, as a card id (its low 32 bits).
std::optional<std::uint32_t> card_id(const json* value) {
    const auto number = non_negative_integer(value);
    if (!number) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// The first of `keys` present in `value`.
const json* first_present(const json& value, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (const json* member = direct_member(value, key)) return member;
    }
    return nullptr;
}

}  // namespace

// The text from the first '{' to the last '}' is the line's object when it reads as JSON, as
// `parse_first_object` takes it. Texts the log reader would give its tree reader (very long ones,
// or that may hold the integer -0), and texts the fast reader refuses, go the whole way through
// that function.
std::optional<json> parse_game_server_line(std::string_view line) {
    if (line_dom::reference_reading()) return parse_first_object(line);
    const auto span = lean_span(line);
    if (!span) return std::nullopt;
    if (!span->empty()) {
        try {
            json value;
            if (parse_lean(*span, value)) return value;
        } catch (const std::exception&) {
            // An allocation failure: the whole reading decides.
        }
    }
    return parse_first_object(line);
}

DirectReadingOff::DirectReadingOff() : m_was(direct_reading_off()) {
    direct_reading_off() = true;
}

DirectReadingOff::~DirectReadingOff() { direct_reading_off() = m_was; }

const json* read_game_server_line(std::string_view line) {
    // Each lean tree is kept for the next line of its size and written over by it. Lines past
    // `k_large_line` (full states) have a tree of their own, so a full state meets the objects of
    // the full state before it, not the few of the diff read in between; that tree is kept only
    // from a line up to `k_kept_large_line`, and dropped by the next short line otherwise.
    thread_local json short_tree;
    thread_local json large_tree;
    thread_local bool large_tree_kept = true;
    thread_local std::optional<json> whole;
    if (!line_dom::reference_reading()) {
        const auto span = lean_span(line);
        if (!span) return nullptr;
        if (!span->empty()) {
            const bool large = span->size() > k_large_line;
            if (!large && !large_tree_kept) {
                large_tree = json();
                large_tree_kept = true;
            }
            if (large) large_tree_kept = span->size() <= k_kept_large_line;
            json& kept = large ? large_tree : short_tree;
            try {
                if (parse_lean(*span, kept)) return &kept;
            } catch (const std::exception&) {
                kept = json();  // an allocation failure left it half written
            }
        }
    }
    whole = parse_first_object(line);
    return whole ? &*whole : nullptr;
}

bool MatchTracker::ingest_gre(const json& event) {
    const json* messages = member_path(event, {"greToClientEvent", "greToClientMessages"});
    if (messages == nullptr || !messages->is_array() || messages->empty()) return false;
    bool processed = false;
    for (const json& message : *messages) {
        const json* state = direct_member(message, "gameStateMessage");
        if (state == nullptr) continue;
        const bool full = string_equals(direct_member(*state, "type"), "GameStateType_Full");

        const std::string* message_match = nullptr;
        std::optional<std::int64_t> message_number;
        if (const json* info = direct_member(*state, "gameInfo"); info && info->is_object()) {
            message_match = string_value(direct_member(*info, "matchID"));
            message_number = value_i64(direct_member(*info, "gameNumber"));
        }
        const bool starts_new_game =
            (match_id && message_match != nullptr && *match_id != *message_match) ||
            (game_number && message_number && *message_number > *game_number);
        const bool same_match =
            (!match_id && message_match == nullptr) ||
            (match_id && message_match != nullptr && *match_id == *message_match);
        if (same_match && game_number && message_number && *message_number < *game_number) {
            continue;  // a late message of an earlier game
        }

        const auto state_id = value_i64(direct_member(*state, "gameStateId"));
        if (starts_new_game) {
            last_game_state_id.reset();
            state_chain_intact = true;
            update_lifecycle(*state);
            last_game_state_id = state_id;
        } else if (!state_id) {
            update_lifecycle(*state);
        } else {
            if (last_game_state_id && *state_id <= *last_game_state_id) continue;
            if (!full && last_game_state_id) {
                const auto previous = value_i64(direct_member(*state, "prevGameStateId"));
                if (previous != last_game_state_id) break_state_chain();
            }
            last_game_state_id = state_id;
            update_lifecycle(*state);
        }
        process_message(message, *state, full);
        processed = true;
    }
    return processed;
}

void MatchTracker::break_state_chain() {
    m_frame_state_current = false;
    state_chain_intact = false;
    analytics.incomplete = true;
    if (recorder) recorder->mark_broken();
}

void MatchTracker::mark_continuity_lost() {
    break_state_chain();
}

// Whether a diff state message leaves every input of the deck snapshot as it was: it names no
// object, zone, deletion, id change, player or game information, and none of its annotations is
// of a kind the model takes (the kinds read by `apply_game_state`).
bool MatchTracker::leaves_deck_state(const json& state) const {
    for (const std::string_view member : {"gameObjects"sv, "zones"sv, "diffDeletedInstanceIds"sv,
                                          "objectIdChanged"sv, "players"sv, "gameInfo"sv}) {
        if (direct_member(state, member) != nullptr) return false;
    }
    const json* annotations = direct_member(state, "annotations");
    if (annotations == nullptr) return true;
    if (!annotations->is_array() || m_annotation_kinds.size() != annotations->size()) return false;
    return std::all_of(m_annotation_kinds.begin(), m_annotation_kinds.end(),
                       [](std::uint8_t kinds) { return kinds == 0; });
}

void MatchTracker::process_message(const json& message, const json& state, bool full) {
    const bool frame_current = std::exchange(m_frame_state_current, false);
    const bool settled = m_placement_settled;
    if (const std::string* format = string_value(member_path(state, {"gameInfo", "superFormat"}))) {
        match_format = *format;
    }
    if (!my_seat) {
        const json* seats = array_member(message, "systemSeatIds");
        if (seats != nullptr && !seats->empty()) {
            if (const auto seat = integer_i64(&seats->front())) my_seat = seat;
        }
    }

    apply_game_state(state, full);
    m_frame_unchanged = frame_current && settled && !full && leaves_deck_state(state);

    const json* players = array_member(state, "players");
    if (my_seat && players != nullptr) {
        for (const json& player : *players) {
            const auto seat =
                first_value_i64(player, {"systemSeatNumber", "systemSeatId", "seatId"});
            if (seat != my_seat) continue;
            if (const auto team = value_i64(direct_member(player, "teamId"))) my_team = team;
            break;
        }
    }

    record_game_objects(state);

    if (players != nullptr) {
        for (const json& player : *players) {
            const auto seat = integer_member(player, "controllerSeatId");
            const auto life = integer_member(player, "lifeTotal");
            if (seat && life) life_totals[*seat] = *life;
        }
    }

    record_cards_seen(state);

    // Lands stay only while their object is still a land (or not known not to be one).
    for (auto it = lands.begin(); it != lands.end();) {
        const auto object = objects.find(it->first);
        if (object == nullptr || object->is_land == false) {
            it = lands.erase(it);
            continue;
        }
        it->second.controller = object->controller_seat;
        it->second.zone_id = object->zone_id;
        ++it;
    }

    fill_gameplay_context(m_gameplay_context, &state);
    gameplay.ingest_gsm(state, m_gameplay_context);
    if (!in_game) gameplay.finish_game();

    capture_analytics(state, full);

    capture_recording(full && value_i64(direct_member(state, "gameStateId")) == 1);
}

void MatchTracker::record_game_objects(const json& state) {
    // The fields `apply_game_state` read of this state's objects.
    if (array_member(state, "gameObjects") != nullptr) {
        for (const ObjectFields& fields : m_object_fields) {
            if (const auto id = value_i64(fields.instance_id)) {
                if (instance_replacements.contains(*id)) continue;
            }
            const auto id = integer_i64(fields.instance_id);
            const auto grp = card_id(fields.grp_id);
            if (!id || !grp) continue;
            if (*grp != 0) instance_grps.insert_or_assign(*id, *grp);
            const bool typed = holds_string(fields.card_types, "CardType_Land");
            const auto existing = lands.find(*id);
            if (!typed && existing == lands.end()) continue;
            const auto controller = integer_i64(fields.controller_seat);
            const auto zone = integer_i64(fields.zone_id);
            const json* tapped = fields.is_tapped;
            const std::optional<bool> tapped_flag = tapped != nullptr && tapped->is_boolean()
                                                        ? std::optional(tapped->get<bool>())
                                                        : std::nullopt;
            if (existing == lands.end()) {
                lands[*id] = LandObject{controller, zone, *grp, tapped_flag.value_or(false), true};
            } else {
                LandObject& land = existing->second;
                land.grp_id = *grp;
                if (controller) land.controller = controller;
                if (zone) land.zone_id = zone;
                if (tapped_flag) land.tapped = *tapped_flag;
            }
        }
    }
    if (const json* annotations = array_member(state, "annotations")) {
        // The kinds `apply_game_state` read of these annotations.
        const bool kinds_read = m_annotation_kinds.size() == annotations->size();
        for (std::size_t i = 0; i < annotations->size(); ++i) {
            const json& annotation = (*annotations)[i];
            constexpr std::string_view k_taps = "AnnotationType_TappedUntappedPermanent";
            const bool taps = kinds_read ? (m_annotation_kinds[i] & k_tapped_untapped) != 0
                                         : has_annotation_type(annotation, k_taps);
            if (!taps) continue;
            const json* details = array_member(annotation, "details");
            if (details == nullptr) continue;
            const auto detail = std::find_if(details->begin(), details->end(), [](const json& d) {
                return string_equals(direct_member(d, "key"), "tapped");
            });
            if (detail == details->end()) continue;
            const json* values = array_member(*detail, "valueInt32");
            if (values == nullptr || values->empty()) continue;
            const auto value = integer_i64(&values->front());
            if (!value) continue;
            const json* affected = array_member(annotation, "affectedIds");
            if (affected == nullptr) continue;
            for (const json& element : *affected) {
                const auto id = integer_i64(&element);
                if (!id) continue;
                if (const auto land = lands.find(*id); land != lands.end()) {
                    land->second.tapped = *value != 0;
                }
            }
        }
    }
}

void MatchTracker::record_cards_seen(const json& state) {
    const json* zones = array_member(state, "zones");
    if (zones == nullptr) return;
    for (const json& zone : *zones) {
        const auto id = integer_member(zone, "zoneId");
        const std::string* type = string_value(direct_member(zone, "type"));
        if (id && type != nullptr) {
            // A kind the state step did not leave (a later entry of the same zone without one)
            // is an input of the next placement step.
            const auto [entry, added] = zone_types.try_emplace(*id, *type);
            if (added || entry->second != *type) {
                entry->second = *type;
                m_placement_settled = false;
            }
        }
    }
    if (!my_seat) {
        for (const json& zone : *zones) {
            if (!string_equals(direct_member(zone, "type"), "ZoneType_Hand")) continue;
            const json* ids = array_member(zone, "objectInstanceIds");
            if (ids == nullptr) continue;
            const bool known = std::any_of(ids->begin(), ids->end(), [&](const json& e) {
                const auto instance = integer_i64(&e);
                return instance && instance_grps.contains(*instance);
            });
            if (!known) continue;
            my_seat = integer_member(zone, "ownerSeatId");
            break;
        }
    }
    for (const json& zone : *zones) {
        const auto owner = integer_member(zone, "ownerSeatId");
        const std::string* type = string_value(direct_member(zone, "type"));
        const json* ids = array_member(zone, "objectInstanceIds");
        if (!my_seat && owner) continue;
        if (ids == nullptr) continue;
        const bool own = (!owner && !my_seat) || (owner && owner == my_seat);
        if (own && type != nullptr && *type == "ZoneType_Hand"sv) {
            for (const json& element : *ids) {
                const auto instance = integer_i64(&element);
                if (!instance || !counted_hand_instances.insert(*instance).second) continue;
                if (const std::uint32_t* grp = instance_grps.find(*instance)) {
                    drawn.push_back(*grp);
                }
            }
        }
        if (my_seat && type != nullptr && is_public_zone(*type)) {
            for (const json& element : *ids) {
                const auto instance = integer_i64(&element);
                if (!instance) continue;
                const auto object = objects.find(*instance);
                if (object == nullptr) continue;
                const TrackedObject& o = *object;
                if (!o.owner_seat || o.owner_seat == my_seat || o.is_ability || !o.grp_id ||
                    !object_is_public(*instance)) {
                    continue;
                }
                if (counted_opp_instances.insert(*instance).second) opp_cards.push_back(*o.grp_id);
            }
        }
    }
}

void MatchTracker::capture_analytics(const json& state, bool full) {
    if (!analytics.opening_moment_seen && full && game_stage == "GameStage_Start"sv) {
        analytics.start_seen = true;
    }
    const gameplay::TurnInfo& turn = gameplay.current_turn();
    if (game_stage == "GameStage_Play"sv && turn.number == 1u && turn.phase == "Phase_Beginning"sv &&
        turn.step == "Step_Upkeep"sv && !analytics.opening_moment_seen) {
        analytics.opening_moment_seen = true;
        if (analytics.start_seen && state_chain_intact && my_seat) {
            if (auto hand = local_opening_hand(state)) {
                analytics.opening_hand = std::move(*hand);
                analytics.opening_captured = true;
            } else {
                analytics.incomplete = true;
            }
        } else {
            analytics.incomplete = true;
        }
    }
    if (!state_chain_intact) {
        analytics.incomplete = true;
    } else if (analytics.opening_captured && !analytics.incomplete) {
        const DrawInstances draws = qualifying_draw_instances(state);
        if (draws.incomplete) analytics.incomplete = true;
        for (const auto& [instance, card] : draws.draws) {
            if (analytics.counted_draws.insert(instance).second) {
                analytics.drawn_cards.push_back(card);
            }
        }
    }
    if (auto outcome = game_outcome(state)) analytics.outcome = outcome;
}

std::optional<replay::GameOutcome> MatchTracker::game_outcome(const json& state) const {
    const json* info = direct_member(state, "gameInfo");
    if (info == nullptr || !info->is_object() || !my_team) return std::nullopt;
    const json* match_state = direct_member(*info, "matchState");
    if (!string_equals(direct_member(*info, "stage"), "GameStage_GameOver") &&
        !string_equals(match_state, "MatchState_MatchComplete") &&
        !string_equals(match_state, "MatchState_GameComplete")) {
        return std::nullopt;
    }
    const json* results = first_present(*info, {"results", "resultList"});
    if (results == nullptr || !results->is_array()) return std::nullopt;
    const json* candidate = nullptr;
    int candidates = 0;
    for (const json& result : *results) {
        if (!string_equals(direct_member(result, "scope"), "MatchScope_Game")) continue;
        const json* result_match = first_present(result, {"matchID", "matchId"});
        if (const std::string* text = string_value(result_match)) {
            if (!match_id || *match_id != *text) continue;
        }
        const json* number = first_present(result, {"gameNumber", "game_number"});
        if (const auto read = value_i64(number)) {
            if (!game_number || *game_number != *read) continue;
        }
        candidate = &result;
        ++candidates;
    }
    if (candidates != 1) return std::nullopt;
    if (explicit_draw(*candidate)) return replay::GameOutcome::Draw;
    const auto winner = first_value_i64(*candidate, {"winningTeamId", "winningTeam"});
    if (!winner) return std::nullopt;
    return *winner == *my_team ? replay::GameOutcome::Win : replay::GameOutcome::Loss;
}

}  // namespace tavo_log::matchtrack
