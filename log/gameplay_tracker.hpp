#pragma once
// Derives public gameplay events and signals from the game's state messages: gates repeated and
// out-of-chain messages by state id, numbers events per game and keeps the newest in a ring.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "log/gameplay_records.hpp"
#include "log/line_json.hpp"

namespace tavo_log::gameplay {

inline constexpr std::size_t k_event_ring = 200;
inline constexpr std::size_t k_seen_state_ids = 512;
inline constexpr std::size_t k_seen_event_keys = 512;
inline constexpr std::size_t k_detail_chars = 300;

// A buffer kept for reuse gives its room back once a long text (or list) has grown it past
// `limit` elements, so what stays kept between messages is bounded.
template <class Buffer>
void release_if_large(Buffer& buffer, std::size_t limit = 4096) {
    if (buffer.capacity() > limit) Buffer().swap(buffer);
}

// A set with a queue in insertion order; the oldest entry goes once it holds more than `limit`.
// The queue points into the set, so each entry is held once. The set is only searched, so it is
// a hash set, given room for every entry at once: it never rehashes, and the queue stays valid.
template <class T>
class BoundedMemory {
  public:
    explicit BoundedMemory(std::size_t limit) : m_limit(limit) { m_set.reserve(limit + 1); }
    BoundedMemory(const BoundedMemory& other) : m_limit(other.m_limit), m_set(other.m_set) {
        m_set.reserve(m_limit + 1);
        for (const auto at : other.m_order) m_order.push_back(m_set.find(*at));
    }
    BoundedMemory& operator=(const BoundedMemory& other) {
        if (this != &other) *this = BoundedMemory(other);
        return *this;
    }
    // A moved set keeps its nodes, so the queue stays valid.
    BoundedMemory(BoundedMemory&&) = default;
    BoundedMemory& operator=(BoundedMemory&&) = default;

    bool contains(const T& value) const { return m_set.contains(value); }
    // False when `value` is already held (found with one search of the set).
    bool add(const T& value) {
        const auto [at, added] = m_set.insert(value);
        if (!added) return false;
        m_order.push_back(at);
        while (m_order.size() > m_limit) {
            m_set.erase(m_order.front());
            m_order.pop_front();
        }
        return true;
    }
    void clear() {
        m_set.clear();
        m_order.clear();
    }

  private:
    using Set = std::unordered_set<T>;
    std::size_t m_limit;
    Set m_set;
    std::deque<typename Set::const_iterator> m_order;  // oldest first
};

class GameplayTracker {
  public:
    // Applies every game-state message found in `message` (a game-rules message or a bare state).
    void ingest_gsm(const nlohmann::json& message, const GameplayContext& context);
    // Records "game_end" for an open game and leaves the game; a second call records nothing.
    void finish_game();
    // Leaves the game and forgets it; the epoch counter is kept, so epochs never decrease.
    void reset();
    GameplaySnapshot snapshot() const;
    // What `snapshot` would give for the turn and events, without copying them.
    ProgressView progress() const { return {&m_turn, m_game_epoch, m_event_seq, &m_events}; }
    // A game has started since the tracker was built or last reset.
    bool game_seen_since_reset() const { return m_game_seen; }

    // One state message (gate, turn, annotations, game over, signals).
    void ingest_state(const nlohmann::json& state, const GameplayContext& context);
    // Records one event unless its key was already recorded in this game.
    void push_event(std::string_view kind, std::string_view actor, std::string_view detail,
                    std::optional<std::uint32_t> grp_id, std::optional<std::string> from_zone,
                    std::optional<std::string> to_zone, std::string_view certainty,
                    std::string_view key);

    TurnInfo& turn() { return m_turn; }
    // The turn record of the snapshot, without copying the event ring.
    const TurnInfo& current_turn() const { return m_turn; }

  private:
    // `info`: the state's "gameInfo" object, if it has one.
    void game_boundary(const nlohmann::json* info, const GameplayContext& context);
    void start_game(std::uint64_t epoch);
    bool passes_gate(const nlohmann::json& state, bool full);
    void update_signals(const GameplayContext& context);

    std::optional<std::int64_t> m_last_game_number;
    std::optional<std::string> m_last_match_id;
    std::optional<std::int64_t> m_last_state_id;
    TurnInfo m_turn;
    std::deque<GameplayEvent> m_events;
    std::vector<GameplaySignal> m_signals;
    BoundedMemory<std::int64_t> m_seen_state_ids{k_seen_state_ids};
    // Event keys with their game epoch, each held as `event_memory_key` gives it.
    BoundedMemory<std::string> m_seen_event_keys{k_seen_event_keys};
    std::string m_key_text;  // reused for each event's memory key
    std::uint64_t m_game_epoch = 0;
    std::uint64_t m_event_seq = 0;
    bool m_in_game = false;
    bool m_game_open = false;
    bool m_game_seen = false;
};

// Calls `each` with every game-state message of `message` that `ingest_gsm` applies, in order.
template <class Each>
void for_each_state(const nlohmann::json& message, Each&& each);

// The instance ids that applying `message` may look up among the context's objects (every
// affected id of its annotations), sorted, without repeats, into `ids`.
void annotation_subjects(const nlohmann::json& message, std::vector<std::int64_t>& ids);

// What the tracker remembers of an event key: "k" and the text itself when short, else "d" and
// its SHA-256, so a long key holds bounded room. Two keys give the same text only when equal.
void event_memory_key(std::uint64_t epoch, std::string_view key, std::string& out);

// ---- Reading rules of the event derivation ----

// A JSON integer within the signed 64-bit range, or a string holding one; anything else absent.
std::optional<std::int64_t> value_i64(const nlohmann::json* value);
// A string unchanged, an integer in decimal; anything else absent.
std::optional<std::string> scalar_string(const nlohmann::json* value);
std::optional<std::int64_t> detail_int(const nlohmann::json& annotation, std::string_view key);
// "ZoneType_Battlefield", "Battlefield" and "battlefield" all give "battlefield".
std::string zone_name(std::string_view text);
bool is_public_zone(std::string_view name);
std::string actor_for_seat(std::int64_t seat, const GameplayContext& context);
std::string actor_for_object(const PublicObject& object, bool own_seat_known);
std::optional<std::uint32_t> safe_identity(const PublicObject& object,
                                           std::optional<std::string_view> zone);
std::string annotation_key(const nlohmann::json& annotation, const std::optional<std::string>& id);

// The turn and annotation steps of one state message.
void derive_turn_events(const nlohmann::json& state, const GameplayContext& context,
                        GameplayTracker& tracker);
void derive_annotation_events(const nlohmann::json& state, const GameplayContext& context,
                              GameplayTracker& tracker);

template <class Each>
void for_each_state(const nlohmann::json& message, Each&& each) {
    if (direct_member(message, "gameStateId") != nullptr ||
        string_equals(direct_member(message, "type"), "GameStateType_Full") ||
        string_equals(direct_member(message, "type"), "GameStateType_Diff")) {
        each(message);
        return;
    }
    const nlohmann::json* list = member_path(message, {"greToClientEvent", "greToClientMessages"});
    if (list != nullptr && list->is_array()) {
        for (const nlohmann::json& element : *list) {
            if (const nlohmann::json* state = direct_member(element, "gameStateMessage")) {
                each(*state);
            }
        }
        return;
    }
    if (const nlohmann::json* state = direct_member(message, "gameStateMessage")) each(*state);
}

}  // namespace tavo_log::gameplay
