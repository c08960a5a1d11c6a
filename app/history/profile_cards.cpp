// The profile's card usage: games and copies per card name over the recorded decks, and the
// personal games-in-hand win rate where a game recorded its opening hand and draws.

#include <algorithm>
#include <set>

#include "app/history/json_fields.hpp"
#include "app/history/profile_sections.hpp"

namespace tavo_overlay_lib::personal_profile {
namespace {

using tavo_log::replay::GameOutcome;

// Arena ids are kept as a set, so a card that was both in the opening hand and drawn again is seen
// once.
struct HandData {
    std::set<std::uint32_t> seen;
    bool won = false;
};

// The cards seen in a game whose hand record is complete and whose result is a win or a loss.
std::optional<HandData> usable_hand(const history_decks::RecordedGameDeck& game) {
    const auto& analytics = game.analytics;
    if (!analytics || !analytics->hand_complete || !analytics->outcome ||
        *analytics->outcome == GameOutcome::Draw) {
        return std::nullopt;
    }
    HandData hand;
    hand.seen.insert(analytics->opening_hand.begin(), analytics->opening_hand.end());
    hand.seen.insert(analytics->drawn_cards.begin(), analytics->drawn_cards.end());
    hand.won = *analytics->outcome == GameOutcome::Win;
    return hand;
}

// Copies only the fields that belong to one printing. The name and the counters belong to the
// whole key and must stay as they are.
void take_representative(CardAccumulator& acc, const history_decks::RecordedDeckCard& card) {
    acc.arena_id = card.arena_id;
    acc.image = card.image;
    acc.art_crop = card.art_crop;
    acc.mana_cost = card.mana_cost;
    acc.colors = card.colors;
    acc.is_land = card.is_land;
}

}  // namespace

// Adds one game to the map. The two sets live for one call, so a name split over two rows with
// quantities 2 and 1 gains one game but three copies. Returns whether the hand record was usable,
// even if no listed card was seen.
bool accumulate_cards(const history_decks::RecordedGameDeck& game, bool include_lands,
                      CardMap& map) {
    const auto hand = usable_hand(game);
    std::set<CardKey> counted;
    std::set<CardKey> in_hand;
    for (const history_decks::RecordedDeckCard& card : game.cards) {
        if (card.is_land && !include_lands) continue;
        const bool usable = !history_decks::unusable_card_name(card.name);
        // A readable name merges its printings under id 0. An unreadable one is keyed by its id,
        // so that different unknown cards stay apart.
        CardKey key = usable ? CardKey{card.name, 0}
                             : CardKey{"#" + std::to_string(card.arena_id), card.arena_id};
        auto [it, created] = map.try_emplace(key);
        CardAccumulator& acc = it->second;
        if (created) {
            acc.name = usable ? card.name : "Card #" + std::to_string(card.arena_id);
            take_representative(acc, card);
        }
        if (counted.insert(key).second) ++acc.games;
        acc.copies = history_json::saturating_add(acc.copies, card.qty);
        // The key is claimed only after this printing was seen. With printings 7 and 9 and only 9
        // in hand, row 7 stops at `contains` and row 9 still counts.
        if (hand && !hand->seen.empty() && hand->seen.contains(card.arena_id) &&
            in_hand.insert(key).second) {
            ++acc.gih_games;
            if (hand->won) ++acc.gih_wins;
        }
        // The lowest arena id supplies the shown printing, whichever game or row came first.
        if (card.arena_id < acc.arena_id) take_representative(acc, card);
    }
    return hand.has_value();
}

std::vector<CardUsageView> card_rows(const CardMap& map) {
    std::vector<CardUsageView> rows;
    rows.reserve(map.size());
    for (const auto& [key, acc] : map) {
        CardUsageView row;
        row.arena_id = acc.arena_id;
        row.name = acc.name;
        row.image = acc.image;
        row.art_crop = acc.art_crop;
        row.mana_cost = acc.mana_cost;
        row.colors = acc.colors;
        row.is_land = acc.is_land;
        row.games = acc.games;
        row.copies = acc.copies;
        // `accumulate_cards` counts a game in the same pass that creates an entry, so the divisor
        // is at least 1. Seven copies over two games give 3.5.
        row.avg_copies = static_cast<double>(acc.copies) / static_cast<double>(acc.games);
        if (acc.gih_games > 0) {
            row.gih_wins = acc.gih_wins;
            row.gih_games = acc.gih_games;
            row.gih_win_rate = history_json::percentage(acc.gih_wins, acc.gih_games);
        }
        rows.push_back(std::move(row));
    }
    // `std::sort` is not stable, so ties run down to the arena id to keep the order fixed.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.games != b.games) return a.games > b.games;
        if (a.copies != b.copies) return a.copies > b.copies;
        if (a.name != b.name) return a.name < b.name;
        return a.arena_id < b.arena_id;
    });
    return rows;
}

}  // namespace tavo_overlay_lib::personal_profile
