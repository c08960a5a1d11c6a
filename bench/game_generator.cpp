/*
 * Writes an artificial game log by simulating simplified card games and printing each change as
 * the JSON messages a client log would hold. A planner first fixes the length and winner of every
 * game; the generator then plays each match turn by turn, with rules that keep the planned result
 * true. Moves, taps and life changes update the board at once and collect in a pending record,
 * which the next state message writes out and empties. Message, annotation and time counters run
 * on across games, while the board, instance ids and state ids start afresh with each game. The
 * writer puts one match at a time into the file and returns totals counted along the way.
 */
#include "bench/game_generator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavo_bench {
namespace {

// Seat numbers double as team ids and as the winner in a plan, where 0 is kept for a draw, so no
// seat may be 0.
constexpr std::int64_t k_me = 1;
constexpr std::int64_t k_opponent = 2;
// Zone ids here and in the functions below must agree with the table in zone_json and the list in
// all_zones.
constexpr std::int64_t k_stack = 27;
constexpr std::int64_t k_battlefield = 28;
// Instance ids restart here in every game. With 40-card decks seat 1 gets 160 to 199, seat 2 gets
// 200 to 239, and the first move that renames a card hands out 240.
constexpr std::int64_t k_first_instance = 160;
// Serves both as the size of the opening hand and as the limit for the discard at the end of a
// turn.
constexpr int k_hand_limit = 7;
constexpr int k_casts_per_turn = 2;
// Every this many phase steps the same event is sent a second time.
constexpr std::uint64_t k_repeat_every = 37;
constexpr const char* k_player_id = "BENCHPLAYER";
constexpr const char* k_bo1_event = "PremierDraft_BLB_20240801";
constexpr const char* k_bo3_event = "TradDraft_BLB_20240801";

std::int64_t hand_zone(std::int64_t seat) {
    return seat == k_me ? 31 : 35;
}
std::int64_t library_zone(std::int64_t seat) {
    return seat == k_me ? 32 : 36;
}
std::int64_t graveyard_zone(std::int64_t seat) {
    return seat == k_me ? 33 : 37;
}
std::int64_t other_seat(std::int64_t seat) {
    return seat == k_me ? k_opponent : k_me;
}

enum class Kind { Land, Creature, Instant, Sorcery, Enchantment };

// The fixed data of one card. Objects and decks point to entries of the generator's pool instead
// of copying them.
struct CardDef {
    std::uint32_t grp_id = 0;
    Kind kind = Kind::Land;
    int colour = 0;  // 0..4 for W, U, B, R, G
    int cost = 0;
    int power = 0;
    int toughness = 0;
    std::uint32_t title = 0;
};

constexpr std::array<const char*, 5> k_basics = {"Plains", "Island", "Swamp", "Mountain", "Forest"};
constexpr std::array<const char*, 5> k_colours = {"White", "Blue", "Black", "Red", "Green"};
constexpr std::array<const char*, 10> k_creature_types = {
    "Rabbit", "Bird", "Rat", "Lizard", "Raccoon", "Otter", "Bat", "Frog", "Squirrel", "Mouse"};

// Five basic lands, then 150 spells of every colour and kind.
std::vector<CardDef> card_pool() {
    // The order matters: build_deck takes indexes 0 to 4 as the basic land of each colour and 5 to
    // 154 as spells.
    std::vector<CardDef> pool;
    for (int i = 0; i < 5; ++i) {
        pool.push_back({static_cast<std::uint32_t>(87001 + i), Kind::Land, i, 0, 0, 0,
                        static_cast<std::uint32_t>(5001 + i)});
    }
    for (int i = 0; i < 150; ++i) {
        CardDef card;
        card.grp_id = static_cast<std::uint32_t>(91537 + i);
        // The kind repeats every ten cards: six creatures, two instants, one sorcery, one
        // enchantment.
        const int kind = i % 10;
        card.kind = kind < 6    ? Kind::Creature
                    : kind < 8  ? Kind::Instant
                    : kind == 8 ? Kind::Sorcery
                                : Kind::Enchantment;
        card.colour = i % 5;
        // Since 7 * i modulo 5 depends only on i modulo 5, each colour has one cost: White 1, Blue
        // 3, Black 5, Red 2, Green 4.
        card.cost = 1 + (i * 7) % 5;
        // Both values lie between 1 and 4 for creatures. Card i = 1 gets 1 + 3 = 4 power and,
        // below, 1 + 1 = 2 toughness; card i = 2 is a 3/3.
        card.power = card.kind == Kind::Creature ? 1 + (i * 3) % 4 : 0;
        card.toughness = card.kind == Kind::Creature ? 1 + (i * 5) % 4 : 0;
        // Titles are 3 apart, so title + 1, which object_json writes as the ability id, never
        // equals the title of another spell.
        card.title = static_cast<std::uint32_t>(600000 + i * 3);
        pool.push_back(card);
    }
    return pool;
}

// Comma-separated ids without brackets; an empty list gives an empty string, so callers decide
// whether to write the field at all.
std::string join_ids(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (const std::int64_t id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += ',';
        out += part;
    }
    return out;
}

// One key with a one-element integer list, the form in which annotations carry their numbers. The
// key is inserted without escaping, so it must be plain text.
std::string int_detail(const char* key, std::int64_t value) {
    return fmt::format(R"({{"key":"{}","type":"KeyValuePairValueType_int32","valueInt32":[{}]}})",
                       key, value);
}

// One card instance of the running game, stored in m_objects under its instance id. Its zone must
// name the list that holds the id; move changes both together.
struct Object {
    const CardDef* card = nullptr;
    std::int64_t owner = 0;
    std::int64_t zone = 0;
    bool tapped = false;
    bool sick = false;
};

// The deck stays for the whole match, while game rebuilds the other members before each game.
struct Seat {
    std::vector<const CardDef*> deck;
    std::vector<std::int64_t> library;  // top first
    std::vector<std::int64_t> hand;
    std::vector<std::int64_t> graveyard;
    std::int64_t life = 20;
};

// What the next difference message carries.
struct Pending {
    std::set<std::int64_t> objects;
    std::set<std::int64_t> zones;
    std::vector<std::string> annotations;
    std::vector<std::string> persistent;
    std::vector<std::int64_t> deleted;
    // Finished JSON; empty means that the message leaves the field out.
    std::string game_info;
    bool players = false;
    bool turn = false;
};

// How one game ends: `winner` 0 is a drawn game; `last_turn` is the turn after which the
// losing side concedes (or the draw is agreed) when no one has died by then.
struct GamePlan {
    std::uint32_t game_number = 1;
    std::int64_t starter = k_me;
    std::int64_t winner = k_me;
    int last_turn = 12;
    bool last_of_match = true;
    bool mid_game_full_state = false;
};

// Plays planned matches and appends their log text to the string given to match. It keeps a
// reference to the summary, which must outlive it. Decks and objects hold pointers into m_pool, so
// the pool must not change after construction.
class Generator {
  public:
    Generator(std::uint32_t seed, GameLogSummary& summary, std::uint32_t deck_size)
        : m_random(seed), m_summary(summary), m_pool(card_pool()), m_deck_size(deck_size) {}

    // One match of `plans.size()` games, appended to `out`.
    void match(const std::vector<GamePlan>& plans, std::string& out) {
        m_out = &out;
        ++m_summary.matches;
        m_match_id = uuid();
        // A planned single game counts as best of one, and two or three games as best of three;
        // this also picks the event name and the win condition in game_info.
        m_best_of_three = plans.size() > 1;
        m_event = m_best_of_three ? k_bo3_event : k_bo1_event;
        m_seats[0].deck = build_deck();
        m_seats[1].deck = build_deck();
        room_line("MatchGameRoomStateType_Playing", "");
        for (const GamePlan& plan : plans) {
            // The deck is announced in a connect message before game 1 and in a submit-deck
            // message before later games.
            if (plan.game_number == 1) {
                connect_response();
            } else {
                submit_deck_request();
            }
            game(plan);
        }
        // The last game's winner is the match winner, because plan_matches gives both games of a
        // two-game match to one side and splits the first two of a three-game match. A drawn
        // single game passes 0 on.
        const std::int64_t winner = plans.back().winner;
        room_line("MatchGameRoomStateType_MatchCompleted",
                  fmt::format(R"(,"finalMatchResult":{{"matchId":"{}","matchCompletedReason":)"
                              R"("MatchCompletedReasonType_Success","resultList":[{}]}})",
                              m_match_id, game_result(winner, "ResultReason_Game", true)));
    }

  private:
    // ---- Match-level lines ----

    std::vector<const CardDef*> build_deck() {
        const int first = static_cast<int>(m_random() % 5);
        // The offset is 1 to 4, so the second colour always differs from the first: first 3 and a
        // roll of 2 give (3 + 1 + 2) % 5 = 1.
        const int second = (first + 1 + static_cast<int>(m_random() % 4)) % 5;
        std::vector<const CardDef*> deck;
        // 17 lands in 40 cards, the same share in larger decks.
        const std::uint32_t lands = m_deck_size * 17 / 40;
        for (std::uint32_t i = 0; i < lands; ++i) {
            // The first colour gets the odd land: with 17 lands, indexes 0 to 8 are nine of the
            // first colour and the other eight are of the second.
            deck.push_back(&m_pool[i < (lands + 1) / 2 ? first : second]);
        }
        // Draws until the deck is full and drops cards outside the two colours, so the number of
        // random draws varies from deck to deck.
        while (deck.size() < m_deck_size) {
            // Adding 5 skips the basic lands at the front of the pool.
            const CardDef& card = m_pool[5 + m_random() % 150];
            if (card.colour == first || card.colour == second) deck.push_back(&card);
        }
        return deck;
    }

    std::string deck_cards(const Seat& seat) const {
        std::string out;
        for (const CardDef* card : seat.deck) {
            if (!out.empty()) out += ',';
            out += std::to_string(card->grp_id);
        }
        return out;
    }

    // Writes a header line and the room event. The extra text goes in unchanged right after the
    // state type, so it must be empty or begin with a comma.
    void room_line(const char* state_type, const std::string& extra) {
        // Comes first because it advances the clock that timestamp_ms reads for the line below.
        header("MatchGameRoomStateChangedEvent");
        std::string players;
        for (std::int64_t seat : {k_me, k_opponent}) {
            if (!players.empty()) players += ',';
            players += fmt::format(
                R"({{"userId":"{}","playerName":"{}","systemSeatId":{},"teamId":{},"eventId":"{}"}})",
                seat == k_me ? k_player_id : "OPPONENT", seat == k_me ? "Bench" : "Other", seat,
                seat, m_event);
        }
        line(fmt::format(
            R"({{"transactionId":"{}","timestamp":"{}","matchGameRoomStateChangedEvent":{{)"
            R"("gameRoomInfo":{{"gameRoomConfig":{{"reservedPlayers":[{}],"matchId":"{}",)"
            R"("eventId":"{}"}},"stateType":"{}"{}}}}}}})",
            uuid(), timestamp_ms(), players, m_match_id, m_event, state_type, extra));
    }

    // Carries only the deck of seat 1, the player whose log this is; the other deck is never
    // listed.
    void connect_response() {
        event({fmt::format(
            R"({{"type":"GREMessageType_ConnectResp","systemSeatIds":[1],"msgId":{},)"
            R"("connectResp":{{"status":"ConnectionStatus_Success","protoVer":"ProtoVersion_V2",)"
            R"("settings":{{"stops":[{{"stopType":"StopType_UpkeepStep","appliesTo":)"
            R"("SettingScope_Team","status":"SettingStatus_Clear"}}],"autoPassOption":)"
            R"("AutoPassOption_ResolveMyStackEffects"}},"deckMessage":{{"deckCards":[{}],)"
            R"("sideboardCards":[]}}}}}})",
            ++m_msg, deck_cards(m_seats[0]))});
    }

    void submit_deck_request() {
        event({fmt::format(
            R"({{"type":"GREMessageType_SubmitDeckReq","systemSeatIds":[1],"msgId":{},)"
            R"("submitDeckReq":{{"deck":{{"deckCards":[{}],"sideboardCards":[]}}}}}})",
            ++m_msg, deck_cards(m_seats[0]))});
    }

    // ---- One game ----

    void game(const GamePlan& plan) {
        ++m_summary.games;
        m_plan = plan;
        m_objects.clear();
        m_battlefield.clear();
        m_stack.clear();
        m_next_instance = k_first_instance;
        m_state_id = 0;
        // Turn 0 means that play has not begun: full_state then writes a short turn record and
        // players_json marks both players as waiting for the mulligan answer.
        m_turn = 0;
        m_active = plan.starter;
        m_phase = "";
        m_step = "";
        m_over = false;
        for (std::int64_t seat : {k_me, k_opponent}) {
            Seat& s = this->seat(seat);
            s.library.clear();
            s.hand.clear();
            s.graveyard.clear();
            s.life = 20;
            // Shuffles a copy, so the deck keeps its announced order for later games of the match.
            std::vector<const CardDef*> order = s.deck;
            std::shuffle(order.begin(), order.end(), m_random);
            for (const CardDef* card : order) {
                const std::int64_t id = m_next_instance++;
                m_objects[id] = Object{card, seat, library_zone(seat), false, false};
                s.library.push_back(id);
            }
            // Deals straight from the top of the library without move, so the opening hand keeps
            // its ids and leaves no annotations; the full state below shows it. The deck needs at
            // least seven cards.
            for (int i = 0; i < k_hand_limit; ++i) {
                const std::int64_t id = s.library.front();
                s.library.erase(s.library.begin());
                m_objects[id].zone = hand_zone(seat);
                s.hand.push_back(id);
            }
        }
        event({state_message(full_state("GameStage_Start"))});
        // Set after the full state, since full_state empties the pending record and would drop it.
        m_pending.players = true;
        // The braces evaluate from left to right, so the state message takes its message id before
        // the mulligan request does.
        event({state_message(diff_state()),
               fmt::format(R"({{"type":"GREMessageType_MulliganReq","systemSeatIds":[1],)"
                           R"("msgId":{},"prompt":{{"promptId":34}},"mulliganReq":{{)"
                           R"("mulliganType":"MulliganType_London"}}}})",
                           ++m_msg)});
        // Waits in the pending record and goes out with the first step of turn 1.
        m_pending.game_info = game_info("GameStage_Play", "MatchState_GameInProgress", "");
        for (m_turn = 1; !m_over; ++m_turn) {
            turn();
            // Leaves with no one dead; game_over then reports a concession or a draw. On a death
            // the loop condition ends the game instead.
            if (!m_over && m_turn >= m_plan.last_turn) break;
            // The planner's shortest game has 9 turns, so turn 6 is reached unless someone dies
            // earlier. The turn's last step has already sent everything pending, so the reset
            // inside full_state loses nothing.
            if (!m_over && m_plan.mid_game_full_state && m_turn == 6) {
                event({state_message(full_state("GameStage_Play"))});
            }
        }
        game_over();
    }

    // Plays one turn as a chain of steps. Each step sends what has collected since the previous
    // message, so a change must be made before the step that should carry it.
    void turn() {
        m_step_in_turn = 0;
        // Odd turns belong to the starter: with starter 2, turn 1 is seat 2's and turn 2 is seat
        // 1's.
        m_active = (m_turn % 2 == 1) ? m_plan.starter : other_seat(m_plan.starter);
        const std::int64_t active = m_active;
        // Untap and upkeep.
        for (const std::int64_t id : m_battlefield) {
            Object& object = m_objects[id];
            if (object.owner != active) continue;
            if (object.tapped) {
                object.tapped = false;
                tap_annotation(id, false);
            }
            // Cleared only at the owner's own turn start, so a creature can first attack in the
            // turn after it was cast.
            if (object.sick) object.sick = false;
            m_pending.objects.insert(id);
        }
        m_pending.annotations.push_back(
            fmt::format(R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":)"
                        R"(["AnnotationType_NewTurnStarted"]}})",
                        ++m_annotation, active, active));
        step("Phase_Beginning", "Step_Upkeep");
        // The starter skips the draw of turn 1. An empty library just means no card and does not
        // end the game.
        if (m_turn > 1 && !seat(active).library.empty()) {
            const std::int64_t id = seat(active).library.front();
            move(id, hand_zone(active), "Draw", true);
            // Counts turn draws of seat 1 only; the opening hand is not included.
            if (active == k_me) ++m_summary.own_draws;
        }
        step("Phase_Beginning", "Step_Draw");
        step("Phase_Main1", "");
        main_phase(active);
        if (!m_over) combat(active);
        // Stops before the second main phase when a spell or combat has ended the game, so the
        // final state follows directly.
        if (m_over) return;
        step("Phase_Main2", "");
        step("Phase_Ending", "Step_End");
        Seat& s = seat(active);
        // Discards from the back, the newest card first; each move shortens the hand, so the loop
        // ends at seven cards.
        while (static_cast<int>(s.hand.size()) > k_hand_limit) {
            move(s.hand.back(), graveyard_zone(active), "Discard", true);
        }
        step("Phase_Ending", "Step_Cleanup");
    }

    // Plays the first land in hand, if there is one, and then tries up to two spells. Seat 1 and
    // seat 2 follow the same rules.
    void main_phase(std::int64_t active) {
        Seat& s = seat(active);
        const auto land = std::find_if(s.hand.begin(), s.hand.end(), [&](std::int64_t id) {
            return m_objects[id].card->kind == Kind::Land;
        });
        if (land != s.hand.end()) {
            // Copies the id, because move erases it from the hand and makes the iterator invalid.
            const std::int64_t id = *land;
            // Must come before move, which removes the old id from m_objects; looking it up
            // afterwards would insert an empty object without a card.
            client_action("ActionType_Play", id);
            const std::int64_t played = move(id, k_battlefield, "PlayLand", true);
            user_action(active, played, 3);
            send_diff();
        }
        for (int casts = 0; casts < k_casts_per_turn && !m_over; ++casts) {
            // Collected again for each spell, since the previous cast has tapped some lands.
            std::vector<std::int64_t> untapped;
            for (const std::int64_t id : m_battlefield) {
                const Object& object = m_objects[id];
                if (object.owner == active && object.card->kind == Kind::Land && !object.tapped) {
                    untapped.push_back(id);
                }
            }
            // Takes the first spell in hand order that the number of untapped lands can pay; land
            // colours are not checked.
            const auto spell = std::find_if(s.hand.begin(), s.hand.end(), [&](std::int64_t id) {
                const CardDef& card = *m_objects[id].card;
                return card.kind != Kind::Land && card.cost <= static_cast<int>(untapped.size());
            });
            if (spell == s.hand.end()) break;
            cast(active, *spell, untapped);
        }
    }

    // Puts a spell on the stack and resolves it at once, as two state messages. The caller
    // guarantees at least as many untapped lands as the card costs.
    void cast(std::int64_t active, std::int64_t id, const std::vector<std::int64_t>& untapped) {
        // Refers to the pool entry, so it stays valid when move removes the object under its old
        // id.
        const CardDef& card = *m_objects[id].card;
        client_action("ActionType_Cast", id);
        for (int i = 0; i < card.cost; ++i) {
            m_objects[untapped[i]].tapped = true;
            tap_annotation(untapped[i], true);
            m_pending.objects.insert(untapped[i]);
        }
        const std::int64_t on_stack = move(id, k_stack, "CastSpell", true);
        user_action(active, on_stack, 1);
        // Building the text empties the pending record, so all that follows belongs to the second
        // state. Sending waits until both are ready, because the other side's pair shares one
        // event.
        std::string cast_state = state_message(diff_state());
        // Resolution: permanents keep their instance id on the way to the battlefield.
        resolution_annotations(on_stack, card.grp_id);
        if (card.kind == Kind::Creature || card.kind == Kind::Enchantment) {
            move(on_stack, k_battlefield, "Resolve", false);
            // Set after the move, because the creature only now becomes a permanent; turn clears
            // it again.
            m_objects[on_stack].sick = card.kind == Kind::Creature;
        } else {
            // Runs while the spell is still on the stack, so its annotations name an id that has
            // not yet been replaced.
            spell_effect(active, on_stack);
            move(on_stack, graveyard_zone(active), "Resolve", true);
        }
        std::string resolve_state = state_message(diff_state());
        // The player's own spells arrive one state per event; the other side's in one event.
        if (active == k_me) {
            event({std::move(cast_state)});
            event({std::move(resolve_state)});
        } else {
            event({std::move(cast_state), std::move(resolve_state)});
        }
    }

    // An instant or sorcery destroys the other side's first creature, else deals 2 damage.
    void spell_effect(std::int64_t active, std::int64_t source) {
        const std::int64_t defender = other_seat(active);
        for (const std::int64_t id : m_battlefield) {
            const Object& object = m_objects[id];
            if (object.owner == defender && object.card->kind == Kind::Creature) {
                // Changes the battlefield list this loop walks and deletes the object it refers
                // to, so the function has to return right away.
                move(id, graveyard_zone(defender), "Destroy", true);
                return;
            }
        }
        damage_player(source, defender, 2);
    }

    // Attacks with some creatures, allows at most one block, and applies damage and deaths before
    // the damage step sends them.
    void combat(std::int64_t active) {
        const std::int64_t defender = other_seat(active);
        std::vector<std::int64_t> attackers;
        std::vector<std::int64_t> blockers;
        for (const std::int64_t id : m_battlefield) {
            const Object& object = m_objects[id];
            if (object.card->kind != Kind::Creature || object.tapped) continue;
            // Each creature able to attack does so in three of four cases. The random number is
            // drawn last, so tapped or freshly cast creatures use none up.
            if (object.owner == active && !object.sick && m_random() % 4 != 0) {
                attackers.push_back(id);
            }
            // A freshly cast creature may block; only being tapped prevents it, and the first
            // check has ruled that out.
            if (object.owner == defender) blockers.push_back(id);
        }
        step("Phase_Combat", "Step_BeginCombat");
        // Without attackers only the begin-combat step is sent.
        if (attackers.empty()) return;
        if (active == k_me) client_action("ActionType_Attack", attackers.front());
        for (const std::int64_t id : attackers) {
            m_objects[id].tapped = true;
            tap_annotation(id, true);
            m_pending.objects.insert(id);
        }
        step("Phase_Combat", "Step_DeclareAttack");
        std::optional<std::pair<std::int64_t, std::int64_t>> block;
        // With a blocker at hand, half of the combats have a block, and it is always the first
        // attacker against the first blocker.
        if (!blockers.empty() && m_random() % 2 == 0) {
            block = std::make_pair(attackers.front(), blockers.front());
            m_pending.objects.insert(blockers.front());
        }
        step("Phase_Combat", "Step_DeclareBlock");
        int damage = 0;
        for (const std::int64_t id : attackers) {
            // A blocked attacker deals its damage to the blocker, so it adds nothing to the
            // player's loss.
            if (block && block->first == id) continue;
            damage += m_objects[id].card->power;
            m_pending.annotations.push_back(fmt::format(
                R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":)"
                R"(["AnnotationType_DamageDealt"],"details":[{},{}]}})",
                ++m_annotation, id, defender, int_detail("damage", m_objects[id].card->power),
                int_detail("type", 1)));
        }
        // One life change for the sum of all unblocked attackers. Creatures have at least 1 power,
        // so 0 means that the only attacker was blocked.
        if (damage > 0) damage_player(attackers.front(), defender, damage);
        if (block) {
            const Object& attacker = m_objects[block->first];
            const Object& blocker = m_objects[block->second];
            // Both outcomes are settled before either card moves, since a move deletes the object
            // behind the reference. A 4/2 attacked into a 3/3: 3 >= 2 and 4 >= 3, so both die.
            const bool attacker_dies = blocker.card->power >= attacker.card->toughness;
            const bool blocker_dies = attacker.card->power >= blocker.card->toughness;
            if (attacker_dies) move(block->first, graveyard_zone(active), "SBA_Damage", true);
            if (blocker_dies) move(block->second, graveyard_zone(defender), "SBA_Damage", true);
        }
        step("Phase_Combat", "Step_CombatDamage");
        if (m_over) return;
        step("Phase_Combat", "Step_EndCombat");
    }

    // Life loss; the planned winner (and both sides of a planned draw) never drops below 1.
    void damage_player(std::int64_t source, std::int64_t target, int amount) {
        Seat& s = seat(target);
        const bool protected_seat = m_plan.winner == 0 || m_plan.winner == target;
        const std::int64_t before = s.life;
        // A planned winner at 3 life taking 5 stays at 1, and the annotation says -2; a planned
        // loser falls to -2 and the game ends.
        s.life = protected_seat ? std::max<std::int64_t>(1, s.life - amount) : s.life - amount;
        m_pending.players = true;
        m_pending.annotations.push_back(fmt::format(
            R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":["AnnotationType_ModifiedLife"],)"
            R"("details":[{}]}})",
            ++m_annotation, source, target, int_detail("life", s.life - before)));
        if (s.life <= 0) m_over = true;
    }

    // Sends the final state with the results and counts the game. The reason follows from the
    // loser's life total: 0 or less is a normal loss, otherwise a concession.
    void game_over() {
        const char* reason = m_plan.winner == 0                          ? "ResultReason_Draw"
                             : seat(other_seat(m_plan.winner)).life <= 0 ? "ResultReason_Game"
                                                                         : "ResultReason_Concede";
        std::string results = game_result(m_plan.winner, reason, false);
        // The last game lists two results, one for the game and one for the match.
        if (m_plan.last_of_match) results += "," + game_result(m_plan.winner, reason, true);
        m_pending.game_info = game_info(
            "GameStage_GameOver",
            m_plan.last_of_match ? "MatchState_MatchComplete" : "MatchState_GameComplete", results);
        m_pending.players = true;
        std::vector<std::string> messages = {state_message(diff_state())};
        // Between games of a match an intermission request follows the final state in the same
        // event, so its message id is the next higher one.
        if (!m_plan.last_of_match) {
            messages.push_back(
                fmt::format(R"({{"type":"GREMessageType_IntermissionReq","systemSeatIds":[1,2],)"
                            R"("msgId":{},"intermissionReq":{{"options":[{{"optionPrompt":{{)"
                            R"("promptId":27}},"responseType":"ClientMessageType_Unknown"}}],)"
                            R"("intermissionPrompt":{{"promptId":26}},"result":{}}}}})",
                            ++m_msg, game_result(m_plan.winner, reason, false)));
        }
        event(std::move(messages));
        // Wins, losses and draws are counted per game from seat 1's view, not per match.
        if (m_plan.winner == 0) {
            ++m_summary.draws;
        } else if (m_plan.winner == k_me) {
            ++m_summary.wins;
        } else {
            ++m_summary.losses;
        }
    }

    // A draw has no winning team, so that field is left out and the result type changes.
    std::string game_result(std::int64_t winner, const char* reason, bool match_scope) const {
        if (winner == 0) {
            return fmt::format(R"({{"scope":"{}","result":"ResultType_Draw","reason":"{}"}})",
                               match_scope ? "MatchScope_Match" : "MatchScope_Game", reason);
        }
        return fmt::format(
            R"({{"scope":"{}","result":"ResultType_WinLoss","winningTeamId":{},"reason":"{}"}})",
            match_scope ? "MatchScope_Match" : "MatchScope_Game", winner, reason);
    }

    // ---- Moves and annotations ----

    std::vector<std::int64_t>* zone_list(std::int64_t zone) {
        if (zone == k_battlefield) return &m_battlefield;
        if (zone == k_stack) return &m_stack;
        for (std::int64_t seat : {k_me, k_opponent}) {
            Seat& s = this->seat(seat);
            if (zone == hand_zone(seat)) return &s.hand;
            if (zone == library_zone(seat)) return &s.library;
            if (zone == graveyard_zone(seat)) return &s.graveyard;
        }
        return nullptr;
    }

    // Moves an object between zones, under a new instance id when `new_id`; returns its id.
    std::int64_t move(std::int64_t id, std::int64_t to, const char* category, bool new_id) {
        // A copy, because the entry may be erased below before the object is stored under its new
        // id.
        Object object = m_objects[id];
        const std::int64_t from = object.zone;
        std::vector<std::int64_t>* source = zone_list(from);
        // The id has to be in the list of its current zone; erasing the end position would be
        // undefined.
        source->erase(std::find(source->begin(), source->end(), id));
        std::int64_t moved = id;
        if (new_id) {
            moved = m_next_instance++;
            // The old id leaves both the board and the pending objects and is reported as deleted,
            // so a later message cannot describe it again. The annotation still names it, to link
            // it with the new id.
            m_objects.erase(id);
            m_pending.objects.erase(id);
            m_pending.deleted.push_back(id);
            m_pending.annotations.push_back(
                fmt::format(R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":)"
                            R"(["AnnotationType_ObjectIdChanged"],"details":[{},{}]}})",
                            ++m_annotation, object.owner, id, int_detail("orig_id", id),
                            int_detail("new_id", moved)));
        }
        object.zone = to;
        object.tapped = false;
        m_objects[moved] = object;
        // Cards join at the end, so the battlefield is in order of arrival and the newest card of
        // a hand is last.
        zone_list(to)->push_back(moved);
        m_pending.annotations.push_back(fmt::format(
            R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":["AnnotationType_ZoneTransfer"],)"
            R"("details":[{},{},{{"key":"category","type":"KeyValuePairValueType_string",)"
            R"("valueString":["{}"]}}]}})",
            ++m_annotation, object.owner, moved, int_detail("zone_src", from),
            int_detail("zone_dest", to), category));
        if (to == k_battlefield) {
            m_pending.persistent.push_back(
                fmt::format(R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":)"
                            R"(["AnnotationType_EnteredZoneThisTurn"]}})",
                            ++m_annotation, k_battlefield, moved));
        }
        // Both zones are written again, because each one's id list has changed.
        m_pending.zones.insert(from);
        m_pending.zones.insert(to);
        m_pending.objects.insert(moved);
        return moved;
    }

    // Only records the change; the caller also sets the flag and adds the card to the pending
    // objects, or the state and the annotation would disagree.
    void tap_annotation(std::int64_t id, bool tapped) {
        m_pending.annotations.push_back(
            fmt::format(R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":)"
                        R"(["AnnotationType_TappedUntappedPermanent"],"details":[{}]}})",
                        ++m_annotation, id, id, int_detail("tapped", tapped ? 1 : 0)));
    }

    void user_action(std::int64_t seat, std::int64_t id, int action) {
        m_pending.annotations.push_back(fmt::format(
            R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":["AnnotationType_UserActionTaken"],)"
            R"("details":[{},{}]}})",
            ++m_annotation, seat, id, int_detail("actionType", action),
            int_detail("abilityGrpId", 0)));
    }

    void resolution_annotations(std::int64_t id, std::uint32_t grp_id) {
        for (const char* type :
             {"AnnotationType_ResolutionStart", "AnnotationType_ResolutionComplete"}) {
            m_pending.annotations.push_back(
                fmt::format(R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":["{}"],)"
                            R"("details":[{}]}})",
                            ++m_annotation, id, id, type, int_detail("grpid", grp_id)));
        }
    }

    // The player's own action request, an outgoing line the tracker passes over.
    void client_action(const char* action, std::int64_t id) {
        // The log belongs to seat 1, so the other side's plays leave no outgoing line. The id must
        // still exist in m_objects.
        if (m_objects[id].owner != k_me) return;
        header_out();
        line(fmt::format(
            R"({{"requestId":{},"clientToMatchServiceMessageType":)"
            R"("ClientToMatchServiceMessageType_ClientToGREMessage","timestamp":"{}",)"
            R"("transactionId":"{}","payload":{{"type":"ClientMessageType_PerformActionResp",)"
            R"("gameStateId":{},"respId":{},"performActionResp":{{"actions":[{{"actionType":"{}",)"
            R"("instanceId":{},"grpId":{}}}],"autoPassPriority":"AutoPassPriority_Yes"}}}}}})",
            ++m_request, timestamp_ms(), uuid(), m_state_id, m_msg, action, id,
            m_objects[id].card->grp_id));
    }

    // ---- State messages ----

    // A phase or step change as one difference message.
    void step(const char* phase, const char* step) {
        // Stored before sending, since turn_json and the check for the action list read them. The
        // main phases pass an empty step, which turn_json leaves out.
        m_phase = phase;
        m_step = step;
        m_pending.turn = true;
        m_pending.annotations.push_back(
            fmt::format(R"({{"id":{},"affectorId":{},"affectedIds":[{}],"type":)"
                        R"(["AnnotationType_PhaseOrStepModified"],"details":[{},{}]}})",
                        ++m_annotation, m_active, m_active, int_detail("phase", m_turn),
                        int_detail("step", static_cast<std::int64_t>(++m_step_in_turn))));
        send_diff();
        // The count runs over all games. On every 37th step the event just sent is written again
        // with the same ids and timestamp under a new header, and it is not added to the state
        // message count.
        if (++m_steps % k_repeat_every == 0) {
            ++m_summary.repeated_events;
            header("GreToClientEvent");
            line(m_last_event);
        }
    }

    void send_diff() { event({state_message(diff_state())}); }

    // The state text is an argument and so is complete before this body runs; m_state_id therefore
    // already holds the number written inside it.
    std::string state_message(const std::string& state) {
        return fmt::format(R"({{"type":"GREMessageType_GameStateMessage","systemSeatIds":[1],)"
                           R"("msgId":{},"gameStateId":{},"gameStateMessage":{}}})",
                           ++m_msg, m_state_id, state);
    }

    // Describes the whole board instead of changes: every zone, every visible card, both players
    // and the turn.
    std::string full_state(const char* stage) {
        ++m_state_id;
        ++m_summary.state_messages;
        ++m_summary.full_states;
        std::vector<std::string> zones;
        for (const std::int64_t zone : all_zones()) zones.push_back(zone_json(zone));
        std::vector<std::string> objects;
        for (const auto& [id, object] : m_objects) {
            if (visible(object)) objects.push_back(object_json(id, object));
        }
        const std::string turn =
            m_turn == 0 ? fmt::format(R"({{"decisionPlayer":{}}})", m_plan.starter) : turn_json();
        // The full state covers the pending changes, so they are dropped and not sent a second
        // time.
        m_pending = Pending();
        return fmt::format(
            R"({{"type":"GameStateType_Full","gameStateId":{},"gameInfo":{},"teams":[{{"id":1,)"
            R"("playerIds":[1]}},{{"id":2,"playerIds":[2]}}],"players":{},"turnInfo":{},)"
            R"("zones":[{}],"gameObjects":[{}],"timers":[{}],"update":"GameStateUpdate_SendAndRecord"}})",
            m_state_id, game_info(stage, "MatchState_GameInProgress", ""), players_json(), turn,
            join(zones), join(objects), timers_json());
    }

    // Writes just the sections that have content and then empties the pending record, so each
    // change goes out once.
    std::string diff_state() {
        ++m_state_id;
        ++m_summary.state_messages;
        std::string out =
            fmt::format(R"({{"type":"GameStateType_Diff","gameStateId":{},"prevGameStateId":{})",
                        m_state_id, m_state_id - 1);
        // Both state builders raise the id by one, so the previous state is always one lower: the
        // first difference after the opening full state is 2, based on 1.
        if (!m_pending.game_info.empty()) out += R"(,"gameInfo":)" + m_pending.game_info;
        if (m_pending.players) out += R"(,"players":)" + players_json();
        if (m_pending.turn) out += R"(,"turnInfo":)" + turn_json();
        if (!m_pending.zones.empty()) {
            std::vector<std::string> zones;
            for (const std::int64_t zone : m_pending.zones) zones.push_back(zone_json(zone));
            out += R"(,"zones":[)" + join(zones) + "]";
        }
        std::vector<std::string> objects;
        for (const std::int64_t id : m_pending.objects) {
            // A pending card can be one the log must not show, such as a card the other side has
            // drawn; its zone is still listed, but the card is left out.
            const auto found = m_objects.find(id);
            if (found != m_objects.end() && visible(found->second)) {
                objects.push_back(object_json(id, found->second));
            }
        }
        if (!objects.empty()) out += R"(,"gameObjects":[)" + join(objects) + "]";
        if (!m_pending.annotations.empty()) {
            out += R"(,"annotations":[)" + join(m_pending.annotations) + "]";
        }
        if (!m_pending.persistent.empty()) {
            out += R"(,"persistentAnnotations":[)" + join(m_pending.persistent) + "]";
        }
        if (!m_pending.deleted.empty()) {
            out += R"(,"diffDeletedInstanceIds":[)" + join_ids(m_pending.deleted) + "]";
        }
        // Only step sets the turn flag, so the action list comes once at the start of each own
        // main phase and not with every play in it.
        if (m_pending.turn && m_active == k_me && m_phase.starts_with("Phase_Main")) {
            out += R"(,"actions":[)" + actions_json() + "]";
        }
        out += R"(,"update":"GameStateUpdate_SendAndRecord"})";
        m_pending = Pending();
        return out;
    }

    // Match id, game number and win condition come from the current match and plan, so game must
    // store the plan before calling this.
    std::string game_info(const char* stage, const char* match_state,
                          const std::string& results) const {
        std::string out = fmt::format(
            R"({{"matchID":"{}","gameNumber":{},"stage":"{}","type":"GameType_Duel","variant":)"
            R"("GameVariant_Normal","matchState":"{}","matchWinCondition":"{}","maxTimeoutCount":)"
            R"(2,"maxPipCount":3,"timeoutDurationSec":30,"superFormat":"SuperFormat_Limited",)"
            R"("mulliganType":"MulliganType_London","deckConstraintInfo":{{"minDeckSize":40,)"
            R"("maxDeckSize":250,"maxSideboardSize":250}})",
            m_match_id, m_plan.game_number, stage, match_state,
            m_best_of_three ? "MatchWinCondition_Best2of3" : "MatchWinCondition_SingleElimination");
        if (!results.empty()) out += R"(,"results":[)" + results + "]";
        out += "}";
        return out;
    }

    std::string players_json() {
        std::string out = "[";
        for (std::int64_t seat : {k_me, k_opponent}) {
            if (seat != k_me) out += ',';
            out += fmt::format(
                R"({{"lifeTotal":{},"systemSeatNumber":{},"maxHandSize":7,"teamId":{},)"
                R"("timerIds":[{},{}],"controllerSeatId":{},"controllerType":)"
                R"("ControllerType_Player","startingLifeTotal":20{}}})",
                this->seat(seat).life, seat, seat, seat * 2 - 1, seat * 2, seat,
                m_turn == 0 ? R"(,"pendingMessageType":"ClientMessageType_MulliganResp")" : "");
        }
        return out + "]";
    }

    std::string turn_json() const {
        std::string out = fmt::format(R"({{"phase":"{}")", m_phase);
        if (!m_step.empty()) out += fmt::format(R"(,"step":"{}")", m_step);
        out += fmt::format(
            R"(,"turnNumber":{},"activePlayer":{},"priorityPlayer":{},"decisionPlayer":{}}})",
            m_turn, m_active, m_active, m_active);
        return out;
    }

    // Four timers, alternating between the two types, lasting 140, 130, 120 and 110 seconds.
    std::string timers_json() const {
        std::string out;
        for (int id = 1; id <= 4; ++id) {
            if (!out.empty()) out += ',';
            out += fmt::format(
                R"({{"timerId":{},"type":"{}","durationSec":{},"behavior":"TimerBehavior_TakeControl",)"
                R"("warningThresholdSec":30}})",
                id, id % 2 == 1 ? "TimerType_Inactivity" : "TimerType_ActivePlayer", 150 - id * 10);
        }
        return out;
    }

    // Lists every card in seat 1's hand, whether or not it can be paid for, and ends with the pass
    // action, so the list is never empty.
    std::string actions_json() {
        std::vector<std::string> actions;
        for (const std::int64_t id : seat(k_me).hand) {
            const CardDef& card = *m_objects[id].card;
            if (card.kind == Kind::Land) {
                actions.push_back(fmt::format(
                    R"({{"seatId":1,"action":{{"actionType":"ActionType_Play","instanceId":{},)"
                    R"("grpId":{},"facetId":{},"shouldStop":true}}}})",
                    id, card.grp_id, id));
            } else {
                actions.push_back(fmt::format(
                    R"({{"seatId":1,"action":{{"actionType":"ActionType_Cast","instanceId":{},)"
                    R"("grpId":{},"manaCost":[{{"color":["ManaColor_Generic"],"count":{}}},)"
                    R"({{"color":["ManaColor_{}"],"count":1}}],"shouldStop":true}}}})",
                    id, card.grp_id, card.cost - 1, k_colours[card.colour]));
            }
        }
        actions.push_back(R"({"seatId":1,"action":{"actionType":"ActionType_Pass"}})");
        return join(actions);
    }

    // ---- Zones and objects ----

    static std::vector<std::int64_t> all_zones() {
        return {18, 19, 24, 25, 26, k_stack, k_battlefield, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38};
    }

    // The library and the other side's hand stay hidden: listed ids, no objects.
    static bool visible(const Object& object) {
        return object.zone != library_zone(object.owner) &&
               !(object.owner == k_opponent && object.zone == hand_zone(k_opponent));
    }

    std::string zone_json(std::int64_t zone) {
        // Type and owner per zone; owner 0 marks a shared zone, for which the owner field is
        // omitted. Built on the first call and then reused.
        static const std::map<std::int64_t, std::pair<const char*, std::int64_t>> k_zones = {
            {18, {"ZoneType_Revealed", 1}},    {19, {"ZoneType_Revealed", 2}},
            {24, {"ZoneType_Suppressed", 0}},  {25, {"ZoneType_Pending", 0}},
            {26, {"ZoneType_Command", 0}},     {27, {"ZoneType_Stack", 0}},
            {28, {"ZoneType_Battlefield", 0}}, {29, {"ZoneType_Exile", 0}},
            {30, {"ZoneType_Limbo", 0}},       {31, {"ZoneType_Hand", 1}},
            {32, {"ZoneType_Library", 1}},     {33, {"ZoneType_Graveyard", 1}},
            {34, {"ZoneType_Sideboard", 1}},   {35, {"ZoneType_Hand", 2}},
            {36, {"ZoneType_Library", 2}},     {37, {"ZoneType_Graveyard", 2}},
            {38, {"ZoneType_Sideboard", 2}}};
        const auto& [type, owner] = k_zones.at(zone);
        // A view compares the characters; comparing the plain pointers with a literal would
        // compare addresses.
        const std::string_view type_text = type;
        const char* visibility = type_text == "ZoneType_Hand" ? "Visibility_Private"
                                 : type_text == "ZoneType_Library" ||
                                         type_text == "ZoneType_Sideboard" ||
                                         type_text == "ZoneType_Limbo"
                                     ? "Visibility_Hidden"
                                     : "Visibility_Public";
        std::string out =
            fmt::format(R"({{"zoneId":{},"type":"{}","visibility":"{}")", zone, type, visibility);
        if (owner != 0) out += fmt::format(R"(,"ownerSeatId":{})", owner);
        // Like the game server, an empty list is left out.
        if (const std::vector<std::int64_t>* ids = zone_list(zone);
            ids != nullptr && !ids->empty()) {
            out += R"(,"objectInstanceIds":[)" + join_ids(*ids) + "]";
        }
        if (type_text == "ZoneType_Hand") out += fmt::format(R"(,"viewers":[{}])", owner);
        return out + "}";
    }

    // Describes one card as the log shows it. Callers filter with visible first, so a card in hand
    // here is one of seat 1's. Owner and controller are the same, since no card changes sides.
    std::string object_json(std::int64_t id, const Object& object) const {
        const CardDef& card = *object.card;
        const bool in_hand = object.zone == hand_zone(object.owner);
        std::string out = fmt::format(
            R"({{"instanceId":{},"grpId":{},"type":"GameObjectType_Card","zoneId":{},"visibility":)"
            R"("{}","ownerSeatId":{},"controllerSeatId":{})",
            id, card.grp_id, object.zone, in_hand ? "Visibility_Private" : "Visibility_Public",
            object.owner, object.owner);
        switch (card.kind) {
            case Kind::Land:
                out += fmt::format(
                    R"(,"superTypes":["SuperType_Basic"],"cardTypes":["CardType_Land"],)"
                    R"("subtypes":["SubType_{}"])",
                    k_basics[card.colour]);
                break;
            case Kind::Creature:
                out += fmt::format(
                    R"(,"cardTypes":["CardType_Creature"],"subtypes":["SubType_{}"],"color":)"
                    R"(["CardColor_{}"],"power":{{"value":{}}},"toughness":{{"value":{}}})",
                    k_creature_types[card.grp_id % k_creature_types.size()], k_colours[card.colour],
                    card.power, card.toughness);
                break;
            case Kind::Instant:
            case Kind::Sorcery:
            case Kind::Enchantment:
                out += fmt::format(R"(,"cardTypes":["CardType_{}"],"color":["CardColor_{}"])",
                                   card.kind == Kind::Instant   ? "Instant"
                                   : card.kind == Kind::Sorcery ? "Sorcery"
                                                                : "Enchantment",
                                   k_colours[card.colour]);
                break;
        }
        if (in_hand) out += fmt::format(R"(,"viewers":[{}])", object.owner);
        if (object.tapped) out += R"(,"isTapped":true)";
        if (object.sick) out += R"(,"hasSummoningSickness":true)";
        out += fmt::format(R"(,"name":{},"abilities":[{}],"overlayGrpId":{}}})", card.title,
                           card.title + 1, card.grp_id);
        return out;
    }

    // ---- Lines ----

    void event(std::vector<std::string> messages) {
        header("GreToClientEvent");
        m_last_event = fmt::format(
            R"({{"transactionId":"{}","requestId":{},"timestamp":"{}","greToClientEvent":{{)"
            R"("greToClientMessages":[{}]}}}})",
            uuid(), ++m_request, timestamp_ms(), join(messages));
        line(m_last_event);
    }

    // The line before each incoming body, naming its kind; it also moves the clock forward, so it
    // must be written before the body's timestamp is taken.
    void header(const char* kind) {
        line(fmt::format("[UnityCrossThreadLogger]{}: Match to {}: {}", clock_text(), k_player_id,
                         kind));
    }

    void header_out() {
        line(
            fmt::format("[UnityCrossThreadLogger]{}: {} to Match: "
                        "ClientToMatchServiceMessageType_ClientToGREMessage",
                        clock_text(), k_player_id));
    }

    // All output passes through here. The target string is set by match, and the texts contain no
    // line breaks, so one call adds one line.
    void line(const std::string& text) {
        *m_out += text;
        *m_out += '\n';
    }

    std::string clock_text() {
        // Every header takes 1 to 3 seconds, so times never go backwards. At 3661 seconds the text
        // reads 2:01:01 PM.
        m_seconds += 1 + m_random() % 3;
        const std::uint64_t hour = 1 + (m_seconds / 3600) % 12;
        return fmt::format("12/15/2026 {}:{:02}:{:02} PM", hour, (m_seconds / 60) % 60,
                           m_seconds % 60);
    }

    std::string timestamp_ms() const {
        // Reads the same seconds as the header without advancing them, so events and their headers
        // stay in step.
        return std::to_string(1'765'828'800'000ULL + m_seconds * 1000);
    }

    // Has the shape of a version 4 UUID, with the masks keeping each part at its width. It takes
    // six numbers from the generator that also shuffles and decides combat, so an added call
    // shifts all later choices.
    std::string uuid() {
        return fmt::format("{:08x}-{:04x}-4{:03x}-a{:03x}-{:08x}{:04x}", m_random(),
                           m_random() & 0xffff, m_random() & 0xfff, m_random() & 0xfff, m_random(),
                           m_random() & 0xffff);
    }

    Seat& seat(std::int64_t seat) { return m_seats[seat == k_me ? 0 : 1]; }

    // One stream for decks, shuffles, attacks, blocks, clock steps and ids, so adding or removing
    // a draw changes everything after it.
    std::mt19937 m_random;
    GameLogSummary& m_summary;
    std::vector<CardDef> m_pool;
    std::uint32_t m_deck_size = 40;
    std::string* m_out = nullptr;

    std::string m_match_id;
    const char* m_event = k_bo1_event;
    bool m_best_of_three = false;
    std::array<Seat, 2> m_seats;

    GamePlan m_plan;
    // A sorted map writes cards in id order in full states and keeps references to other cards
    // valid when one is erased, which combat relies on.
    std::map<std::int64_t, Object> m_objects;
    std::vector<std::int64_t> m_battlefield;
    std::vector<std::int64_t> m_stack;
    std::int64_t m_next_instance = k_first_instance;
    std::int64_t m_state_id = 0;
    int m_turn = 0;
    std::int64_t m_active = k_me;
    std::string m_phase;
    std::string m_step;
    // Set only by damage_player; the turn code checks it after each part that can deal damage.
    bool m_over = false;
    Pending m_pending;
    std::string m_last_event;

    // These counters run through all matches of the generator, except m_step_in_turn, which turn
    // sets back to 0.
    std::uint64_t m_annotation = 0;
    std::uint64_t m_msg = 0;
    std::uint64_t m_request = 0;
    std::uint64_t m_steps = 0;
    std::uint64_t m_step_in_turn = 0;
    std::uint64_t m_seconds = 0;
};

// Splits `games` into best-of-one and best-of-three matches and decides every game's result.
std::vector<std::vector<GamePlan>> plan_matches(std::uint32_t games, std::uint32_t seed) {
    // A stream of its own, so the plans do not depend on how many numbers the simulation draws.
    std::mt19937 random(seed ^ 0x5bd1e995U);
    std::vector<std::vector<GamePlan>> matches;
    std::uint32_t planned = 0;
    while (planned < games) {
        const std::uint32_t left = games - planned;
        const std::uint32_t roll = random() % 20;
        // Of 20 rolls, 8 give one game, 7 give two and 5 give three.
        std::uint32_t count = roll < 8 ? 1 : roll < 15 ? 2 : 3;
        // Game 12 of every 25 is drawn, in a best-of-one match; no match runs across it.
        const std::uint32_t to_draw = (12 + 25 - planned % 25) % 25;
        const bool drawn = to_draw == 0;
        // At least one game is left and the distance to the draw is at least 1 when it is not
        // reached, so the count is never 0 and the loop ends. With 11 games planned, (12 + 25 -
        // 11) % 25 = 1 allows a single game.
        count = std::min({count, left, drawn ? 1U : to_draw});
        std::vector<GamePlan> match;
        std::int64_t first_winner = random() % 2 == 0 ? k_me : k_opponent;
        for (std::uint32_t i = 0; i < count; ++i) {
            GamePlan plan;
            plan.game_number = i + 1;
            plan.starter = random() % 2 == 0 ? k_me : k_opponent;
            // From 9 to 18 turns.
            plan.last_turn = 9 + static_cast<int>(random() % 10);
            plan.last_of_match = i + 1 == count;
            // True for the games with index 1, 4, 7 and so on, counted over all matches.
            plan.mid_game_full_state = (planned + i) % 3 == 1;
            // Two games: one side wins both; three: the sides share the first two.
            plan.winner = (count == 3 && i == 1)   ? other_seat(first_winner)
                          : (count == 3 && i == 2) ? (random() % 2 == 0 ? k_me : k_opponent)
                                                   : first_winner;
            // Overrides the winner after all draws, so a drawn game uses as many random numbers as
            // any other single game.
            if (drawn) plan.winner = 0;
            match.push_back(plan);
        }
        planned += count;
        matches.push_back(std::move(match));
    }
    return matches;
}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// Plans all games first, then generates and writes match by match, so only one match's text is in
// memory. With 0 games it leaves an empty file; on a failed write the part already written stays
// on disk.
tavo_base::Result<GameLogSummary> write_generated_games(const std::filesystem::path& path,
                                                        std::uint32_t games, std::uint32_t seed,
                                                        std::uint32_t deck_size) {
    // Binary mode truncates an existing file and keeps line ends as they are, so the counted bytes
    // equal the file size. The deleter closes the file on every return path.
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) return tavo_base::fail("open " + path.string() + ": cannot create the file");
    // Declared before the generator, which keeps a reference to it and adds its game and message
    // counts there.
    GameLogSummary summary;
    Generator generator(seed, summary, deck_size);
    std::string text;
    for (const std::vector<GamePlan>& match : plan_matches(games, seed)) {
        text.clear();
        generator.match(match, text);
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
            return tavo_base::fail("write " + path.string() + ": short write");
        }
        summary.bytes += text.size();
        summary.lines += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Buffered data can still fail to reach the file, so it is flushed while an error can be
    // reported; the deleter ignores the result of closing.
    if (std::fflush(file.get()) != 0) {
        return tavo_base::fail("write " + path.string() + ": flush failed");
    }
    return summary;
}

}  // namespace tavo_bench
