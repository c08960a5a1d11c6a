/*
 * Turns game state messages into a bounded run of numbered events and a pair of signals about the
 * opponent's lands. A state first settles whether a new game begins, then must pass the id gate;
 * only then are events derived from it, the end of the game checked and the signals set. Events go
 * through one function that drops repeats by key, numbers the rest and reuses the oldest slot once
 * the ring is full. The epoch ties events, keys and sequence to one game.
 */
#include "log/gameplay_tracker.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "base/hash.hpp"
#include "log/json_keys.hpp"
#include "log/line_json.hpp"

namespace tavo_log::gameplay {

using namespace std::string_view_literals;
namespace {

// Stays at the maximum instead of wrapping to 0, which would make a new epoch or event look older
// than the ones before it.
std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// The first `limit` Unicode scalar values of UTF-8 text.
std::string_view cut_chars(std::string_view text, std::size_t limit) {
    // No more scalar values than bytes: a text of at most `limit` bytes is whole.
    if (text.size() <= limit) return text;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut never
        // splits one. With limit 2, "aéb" (4 bytes) is cut at index 3, where the third character
        // starts, giving "aé".
        if ((byte & 0xC0) == 0x80) continue;
        if (chars == limit) return text.substr(0, i);
        ++chars;
    }
    return text;
}

// The result may view the argument's own text, so it is good only as long as that text lives.
std::string_view known_actor(std::string_view actor) {
    if (actor == "me"sv || actor == "opponent"sv || actor == "unknown"sv) return actor;
    return "unknown";
}

// Signal `index` of the list set in place: its texts keep their room when the list is set
// again for the next message, and are mostly the same texts, written only where they differ.
void set_signal(std::vector<GameplaySignal>& signals, std::size_t index, std::string_view kind,
                std::string_view certainty, std::string_view detail,
                std::optional<std::uint32_t> count, bool active) {
    // Index may be at most the current size: signal 0 has to be set before signal 1 when the list
    // is empty.
    if (index == signals.size()) signals.emplace_back();
    GameplaySignal& signal = signals[index];
    // The kind doubles as the id, which works because each kind stands in the list once.
    json_keys::assign_if_changed(signal.id, kind);
    json_keys::assign_if_changed(signal.kind, kind);
    json_keys::assign_if_changed(signal.certainty, certainty);
    json_keys::assign_if_changed(signal.detail, detail);
    signal.count = count;
    signal.active = active;
}

}  // namespace

// Epoch 3 with key "game_start" gives "k3:game_start". The leading 'k' or 'd' keeps a plain text
// from ever equalling a digest. The key must not view `out`, which is cleared before the key is
// appended.
void event_memory_key(std::uint64_t epoch, std::string_view key, std::string& out) {
    // Longer texts than this are held by their digest.
    constexpr std::size_t k_kept_text = 64;
    // A 64-bit number has at most 20 digits, so the conversion always fits.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), epoch).ptr;
    const std::string_view epoch_text(digits.data(), static_cast<std::size_t>(end - digits.data()));
    out.clear();
    out.push_back('k');
    out.append(epoch_text);
    out.push_back(':');
    out.append(key);
    // The prefix letter is not counted: with epoch 3 a key of 62 bytes makes 64 and is kept, one
    // of 63 is digested.
    if (out.size() - 1 <= k_kept_text) return;
    const std::string digest = tavo_base::sha256_hex(std::string_view(out).substr(1));
    out.clear();
    out.push_back('d');
    out.append(digest);
}

void GameplayTracker::ingest_gsm(const nlohmann::json& message, const GameplayContext& context) {
    for_each_state(message, [&](const nlohmann::json& state) { ingest_state(state, context); });
}

void GameplayTracker::ingest_state(const nlohmann::json& state, const GameplayContext& context) {
    const bool full = string_equals(direct_member(state, "type"), "GameStateType_Full");
    const nlohmann::json* info = direct_member(state, "gameInfo");
    if (info != nullptr && !info->is_object()) info = nullptr;
    // Must come before the gate: a new game clears the remembered state ids, without which its
    // lower ids would be refused as old. A boundary therefore counts even when the state itself is
    // then refused.
    game_boundary(info, context);
    if (!passes_gate(state, full)) return;
    // Once a game is finished, a context that still says in_game cannot switch it back on.
    if (m_game_open) m_in_game = context.in_game;
    derive_turn_events(state, context, *this);
    derive_annotation_events(state, context, *this);
    if (info != nullptr) {
        const nlohmann::json* match_state = direct_member(*info, "matchState");
        // Checked after the events are derived, so those of the last state come before game_end.
        if (string_equals(direct_member(*info, "stage"), "GameStage_GameOver") ||
            string_equals(match_state, "MatchState_GameComplete") ||
            string_equals(match_state, "MatchState_MatchComplete")) {
            finish_game();
            return;
        }
    }
    update_signals(context);
}

// Match id and game number count as changed only when both the old and the new value are known.
// Going from game 1 to game 2 starts a new epoch; a first sighting does not, and leaves the start
// to the context.
void GameplayTracker::game_boundary(const nlohmann::json* info, const GameplayContext& context) {
    bool changed = false;
    if (info != nullptr) {
        // A text id is compared where it stands; only a numeric one is written out.
        const nlohmann::json* id_value = direct_member(*info, "matchID");
        const std::string* match_id = string_value(id_value);
        std::optional<std::string> numeric_id;
        if (match_id == nullptr && (numeric_id = scalar_string(id_value))) match_id = &*numeric_id;
        const auto game_number = value_i64(direct_member(*info, "gameNumber"));
        changed = (match_id && m_last_match_id && *match_id != *m_last_match_id) ||
                  (game_number && m_last_game_number && *game_number != *m_last_game_number);
        // A missing value leaves the remembered one, so a later message is still compared with the
        // last known id.
        if (match_id && m_last_match_id != *match_id) m_last_match_id = *match_id;
        if (game_number) m_last_game_number = game_number;
    }
    if (changed) {
        start_game(saturating_increment(m_game_epoch));
    } else if (context.in_game && !m_game_seen) {
        // Covers the first game, and the first after a reset. m_game_seen stays set when a game
        // ends, so a lingering in_game does not open another.
        start_game(saturating_increment(m_game_epoch));
    }
}

void GameplayTracker::start_game(std::uint64_t epoch) {
    m_game_epoch = epoch;
    m_game_seen = true;
    m_game_open = true;
    m_in_game = true;
    // Cleared before the event is pushed, so game_start does not carry the last turn number of the
    // previous game.
    m_turn = TurnInfo{std::nullopt, "unknown", std::nullopt, std::nullopt};
    m_last_state_id.reset();
    m_seen_state_ids.clear();
    m_seen_event_keys.clear();
    m_signals.clear();
    // The ring and the sequence are not cleared: events of earlier games stay and are told apart
    // by epoch.
    push_event("game_start", "unknown", "Game started.", std::nullopt, std::nullopt, std::nullopt,
               "observed", "game_start");
}

bool GameplayTracker::passes_gate(const nlohmann::json& state, bool full) {
    const auto id = value_i64(direct_member(state, "gameStateId"));
    // A state without an id cannot be ordered, so it passes and leaves the gate's memory as it
    // was.
    if (!id) return true;
    if (m_last_state_id && *id <= *m_last_state_id) return false;
    if (m_last_state_id && !full) {
        // A partial state must follow directly on the last accepted one. After 41, a state 43
        // naming 42 as its predecessor is refused, while a full state 43 is taken and the chain
        // goes on from there.
        const auto previous = value_i64(direct_member(state, "prevGameStateId"));
        if (!previous || *previous != *m_last_state_id) return false;
    }
    // A state id seen before fails; a new one is remembered.
    if (!m_seen_state_ids.add(*id)) return false;
    m_last_state_id = id;
    return true;
}

void GameplayTracker::update_signals(const GameplayContext& context) {
    if (!m_game_open || !m_in_game || !context.in_game || !context.own_seat) {
        // An empty list means there is no game to judge, or the own seat is unknown; partial
        // coverage instead keeps both signals, inactive and without a count.
        m_signals.clear();
        return;
    }
    if (!context.land_coverage_complete) {
        set_signal(m_signals, 0, "opponent_untapped_lands", "observed",
                   "Opponent land coverage is partial; untapped count is unknown.", std::nullopt,
                   false);
        set_signal(m_signals, 1, "interaction_possible", "possible",
                   "Interaction availability is unknown because public land coverage is partial.",
                   std::nullopt, false);
        m_signals.resize(2);
        return;
    }
    std::uint32_t untapped = 0;
    for (const auto& land : context.lands) {
        if (!land.tapped) ++untapped;
    }
    // Active even at zero, since zero is an observation here. Three lands with one tapped give a
    // count of 2 and make both signals active; all tapped give 0 and only this one.
    set_signal(m_signals, 0, "opponent_untapped_lands", "observed",
               "Observed untapped opponent lands; this is not an exact resource total.", untapped,
               true);
    if (untapped == 0) {
        set_signal(m_signals, 1, "interaction_possible", "possible",
                   "No untapped opponent lands are observed; interaction coverage remains limited.",
                   std::nullopt, false);
    } else {
        set_signal(m_signals, 1, "interaction_possible", "possible",
                   "Interaction may be possible from observed untapped resources; no card or "
                   "resource amount is inferred.",
                   std::nullopt, true);
    }
    m_signals.resize(2);
}

void GameplayTracker::push_event(std::string_view kind, std::string_view actor,
                                 std::string_view detail, std::optional<std::uint32_t> grp_id,
                                 std::optional<std::string> from_zone,
                                 std::optional<std::string> to_zone, std::string_view certainty,
                                 std::string_view key) {
    event_memory_key(m_game_epoch, key, m_key_text);
    // Adding the key is also the test for a repeat. A repeat returns below before taking a
    // sequence number, so it leaves no gap and pushes nothing out of the ring.
    const bool seen = !m_seen_event_keys.add(m_key_text);
    release_if_large(m_key_text);
    if (seen) return;
    m_event_seq = saturating_increment(m_event_seq);
    // A full ring hands its oldest event over to be written anew in place, texts keeping their
    // room; the short texts mostly repeat, and are written only when they differ.
    if (m_events.size() >= k_event_ring) {
        // The slot still holds the old event's values, so every field has to be written below; a
        // field added to GameplayEvent and not set here would keep stale data.
        m_events.push_back(std::move(m_events.front()));
        m_events.pop_front();
    } else {
        m_events.emplace_back();
    }
    GameplayEvent& event = m_events.back();
    event.seq = m_event_seq;
    event.game_epoch = m_game_epoch;
    // The turn held at the moment of the push; an event pushed before m_turn changes keeps the
    // earlier number.
    event.turn = m_turn.number;
    json_keys::assign_if_changed(event.actor, known_actor(actor));
    json_keys::assign_if_changed(event.kind, kind);
    event.detail = cut_chars(detail, k_detail_chars);
    event.grp_id = grp_id;
    event.from_zone = std::move(from_zone);
    event.to_zone = std::move(to_zone);
    json_keys::assign_if_changed(event.certainty, certainty);
    while (m_events.size() > k_event_ring) m_events.pop_front();
}

void GameplayTracker::finish_game() {
    // Several states may report the end, first of the game and then of the match; only the first
    // one adds an event.
    if (m_game_open) {
        push_event("game_end", "unknown", "Game ended.", std::nullopt, std::nullopt, std::nullopt,
                   "observed", "game_end");
    }
    m_game_open = false;
    m_in_game = false;
    m_signals.clear();
}

void GameplayTracker::reset() {
    // Saved because the assignment wipes the whole tracker. After epoch 4 the next game gets 5, so
    // its events are not mistaken for those recorded before the reset.
    const std::uint64_t epoch = m_game_epoch;
    *this = GameplayTracker();
    m_game_epoch = epoch;
}

GameplaySnapshot GameplayTracker::snapshot() const {
    GameplaySnapshot out;
    out.schema = 1;
    out.game_epoch = m_game_epoch;
    out.event_seq = m_event_seq;
    out.in_game = m_in_game;
    out.turn = m_turn;
    // Copied from the ring in order, oldest first, so the snapshot does not change as later
    // messages come in.
    out.events.assign(m_events.begin(), m_events.end());
    out.signals = m_signals;
    out.kept_top_supported = false;
    return out;
}

}  // namespace tavo_log::gameplay
