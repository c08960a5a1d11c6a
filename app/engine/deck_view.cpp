/*
 * Builds the deck view shown during a live game from the match tracker's state, the card database
 * and a fallback ratings table. deck_view fills in missing card metadata first, then reads the
 * shown ids in one batch, and from these derives the deck rows, draw odds, curve, opponent's cards
 * and lands in play. Remaining counts are taken whole when the tracker is exact, otherwise only as
 * far as they were verified independently; values without backing stay unset.
 * reconcile_game_overlay calls it while a game is active and moves the engine's activity into and
 * out of "deck".
 */
#include "app/engine/deck_view.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/deck/card_resolution.hpp"
#include "app/deck/pool_cards.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/event_kind.hpp"
#include "base/text.hpp"
#include "draft/ratings/ratings_fetch.hpp"

namespace tavo_overlay_lib {

nlohmann::ordered_json DeckView::to_ordered_json() const {
    return tavo_log::compact::field_json(*this);
}
void DeckView::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}
tavo_base::Result<std::string> DeckView::to_json_text() const {
    return deck_json::compact_text(*this);
}

// Percent chance of at least one land in the next one, two and three draws, worked out as one
// minus the chance of drawing none, without replacement. For 17 lands in 40 cards the chances of
// none are 23/40, then times 22/39, then times 21/38, giving about 42.5, 67.6 and 82.1.
std::array<float, 3> land_odds(std::uint64_t library_size, std::uint32_t lands) {
    if (library_size == 0 || lands == 0) return {0, 0, 0};
    const double total = static_cast<double>(library_size);
    const double n = lands;
    // Clamped at zero: once the nonlands run out, or if `lands` exceeds the library, a negative
    // factor would push the odds outside 0 to 100.
    const auto others = [&](double drawn) { return std::max(total - n - drawn, 0.0); };
    const double p1 = others(0) / total;
    // A library of one has no second draw and would divide by zero, so the previous odds are
    // repeated; the third draw does the same for two cards or fewer.
    const double p2 = library_size == 1 ? p1 : p1 * others(1) / (total - 1);
    const double p3 = library_size <= 2 ? p2 : p2 * others(2) / (total - 2);
    return {static_cast<float>((1 - p1) * 100), static_cast<float>((1 - p2) * 100),
            static_cast<float>((1 - p3) * 100)};
}

// Buckets run from 0 to 6, the last holding everything from six up. Halves round away from zero,
// so 2.5 lands in bucket 3.
std::size_t curve_bucket(float mana_value) {
    const float rounded = std::round(mana_value);
    // Written as a negation so that NaN also ends here; converting NaN to an integer would be
    // undefined. The test for six likewise catches infinity before the cast.
    if (!(rounded > 0)) return 0;
    return rounded >= 6 ? 6 : static_cast<std::size_t>(rounded);
}

void sort_deck_rows(std::vector<DeckCard>& rows) {
    // A NaN mana value sorts after every number, so the order stays a strict weak ordering.
    const auto cmc_less = [](float a, float b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    };
    // Nonlands come first, then lower mana value, then name. Asking cmc_less both ways lets equal
    // costs, two NaNs included, fall through to the name, and the stable sort keeps full ties in
    // their incoming order.
    std::stable_sort(rows.begin(), rows.end(), [&](const DeckCard& a, const DeckCard& b) {
        if (a.is_land != b.is_land) return !a.is_land;
        if (cmc_less(a.cmc, b.cmc)) return true;
        if (cmc_less(b.cmc, a.cmc)) return false;
        return a.name < b.name;
    });
}

namespace {

// Names that identify no card: a leading '#', the stock unknown name, or nothing but blanks.
bool placeholder_public_name(std::string_view name) {
    return name.starts_with('#') || name == "Unknown card" || tavo_base::text::trim(name).empty();
}

std::string joined_types(const tavo_draft::Rating& rating) {
    std::string out;
    for (const std::string& type : rating.types) {
        if (!out.empty()) out += ' ';
        out += type;
    }
    return out;
}

}  // namespace

bool Engine::live_game_active() const {
    return match_tracker.game_active();
}

// Returns nothing unless a game is running with a known deck. It may write to the card database
// before reading from it.
std::optional<DeckView> Engine::deck_view() {
    const tavo_log::matchtrack::DeckState state = match_tracker.snapshot();
    if (state.deck.empty() || !state.in_game) return std::nullopt;
    const tavo_draft::RatingsMap fallback = fallback_ratings_table(ratings_cache);

    std::vector<std::uint32_t> deck_ids;
    deck_ids.reserve(state.deck.size());
    std::vector<tavo_draft::Rating> backfill;
    for (const auto& [id, copies] : state.deck) {
        deck_ids.push_back(id);
        // Skips instead of leaving the loop: the lookups are limited, but `deck_ids` must still
        // receive every card of the deck.
        if (backfill.size() >= CardMetadataBackfill::k_max_lookups_per_call) continue;
        if (const auto it = fallback.find(id); it != fallback.end()) backfill.push_back(it->second);
    }
    // The result is dropped on purpose: the view can still be built from the ratings when a row is
    // missing.
    static_cast<void>(tavo_draft::backfill_cards(card_db, backfill));
    ensure_card_metadata(deck_ids);

    // Every row the view shows, read after the backfill in one batch.
    std::vector<std::uint32_t> shown_ids = deck_ids;
    // At most eight drawn cards are shown. The same bound limits the name loop further down, so
    // the ids resolved there are in this batch.
    const std::size_t drawn = std::min<std::size_t>(state.drawn.size(), 8);
    shown_ids.insert(shown_ids.end(), state.drawn.begin(),
                     state.drawn.begin() + static_cast<std::ptrdiff_t>(drawn));
    shown_ids.insert(shown_ids.end(), state.opp_cards.begin(), state.opp_cards.end());
    for (const auto& land : state.lands_in_play) shown_ids.push_back(land.grp_id);
    // A failed read becomes an empty batch, and the rows below then fall back to the ratings.
    const tavo_cards::CardBatch rows =
        card_db.get_many(shown_ids).value_or(tavo_cards::CardBatch{});

    // A tracking error overrides the tracker's own claim of exactness. The verified counts are not
    // asked for in that case either, so `verified` stays empty and no remaining counts are shown.
    const bool exact = state.remaining_counts_exact && !tracking_error;
    tavo_log::matchtrack::VerifiedLibrary verified;
    if (!tracking_error && !state.remaining_counts_exact) {
        verified = match_tracker.independently_verified_library();
    }

    DeckView view;
    view.partial_counts_verified = !verified.counts.empty() || verified.land_count.has_value();
    if (state.library_size) {
        view.library_size = state.library_size;
    } else if (exact) {
        // Only exact counts may stand in for a missing library size; a partial sum would be too
        // small and inflate the percentages.
        std::uint64_t total = 0;
        for (const auto& [id, copies] : state.remaining) total += copies;
        view.library_size = total;
    }
    // At least 1, so an empty library does not cause a division by zero.
    const float divisor =
        view.library_size ? static_cast<float>(std::max<std::uint64_t>(*view.library_size, 1)) : 1.0f;
    const tavo_log::matchtrack::CardCounts& counts = exact ? state.remaining : verified.counts;

    view.cards.reserve(state.deck.size());
    for (const auto& [id, copies] : state.deck) {
        const tavo_cards::Card* row = rows.find(id);
        ResolvedCard resolved = resolve_card(row, id, fallback);
        const auto rating = fallback.find(id);
        const bool rated = rating != fallback.end();
        DeckCard card;
        card.arena_id = id;
        card.qty = copies;
        // Must be read before the name is moved out on the next line.
        card.metadata_available = is_real_card_name(resolved.name);
        card.name = std::move(resolved.name);
        card.colors = std::move(resolved.colors);
        card.image = std::move(resolved.image);
        std::string type_text;
        if (row) {
            type_text = row->type_line;
            card.mana_cost = row->mana_cost;
            card.rarity = row->rarity;
            card.image_faces = row->image_faces;
            card.art_crop = row->art_crop;
            card.cmc = row->cmc;
        } else if (rated) {
            type_text = joined_types(rating->second);
            card.rarity = rating->second.rarity;
        }
        // Either source is enough, so a card with no type text can still be recognised by the
        // tracker's ids. The binary search requires `land_ids` to be sorted.
        card.is_land = tavo_base::text::ascii_lower(type_text).find("land") != std::string::npos ||
                       std::binary_search(state.land_ids.begin(), state.land_ids.end(), id);
        // A card absent from the counts keeps `remaining` unset, which means unknown and not zero.
        if (const auto left = counts.find(id); left != counts.end()) card.remaining = left->second;
        if (card.remaining && view.library_size) {
            // Two copies left in a library of 40 give 5 percent.
            card.draw_pct = static_cast<float>(*card.remaining) / divisor * 100.0f;
        }
        view.cards.push_back(std::move(card));
    }
    sort_deck_rows(view.cards);

    if (exact) {
        std::uint32_t lands = 0;
        for (const DeckCard& card : view.cards) {
            if (card.is_land && card.remaining) lands += *card.remaining;
        }
        view.lands_remaining = lands;
    } else {
        view.lands_remaining = verified.land_count;
    }
    if (view.lands_remaining) {
        view.draw_land_pct = static_cast<float>(*view.lands_remaining) / divisor * 100.0f;
    }
    // Counts copies still in the library, not the deck list, so the curve shrinks as cards are
    // drawn. Partial counts would distort its shape, so it is then left unset.
    if (exact) {
        ManaCurve curve{};
        for (const DeckCard& card : view.cards) {
            if (!card.is_land && card.remaining && *card.remaining != 0) {
                curve[curve_bucket(card.cmc)] += *card.remaining;
            }
        }
        view.curve = curve;
    }
    if (view.library_size && view.lands_remaining) {
        view.land_odds = land_odds(*view.library_size, *view.lands_remaining);
    }

    for (std::size_t i = 0; i < drawn; ++i) {
        const std::uint32_t id = state.drawn[i];
        view.drawn_last.push_back(resolve_card(rows.find(id), id, fallback).name);
    }

    // Rows are merged by shown name, so different ids with one name add up, and all unidentified
    // cards share a single row. Positions are stored because pointers into the vector would break
    // when it grows.
    std::unordered_map<std::string, std::size_t> opp_rows;
    for (const std::uint32_t id : state.opp_cards) {
        const tavo_cards::Card* row = rows.find(id);
        ResolvedCard resolved = resolve_card(row, id, fallback);
        OppCard card;
        if (placeholder_public_name(resolved.name)) {
            card.name = "Unknown public card";
        } else {
            card.name = std::move(resolved.name);
            card.metadata_available = true;
        }
        if (const auto it = opp_rows.find(card.name); it != opp_rows.end()) {
            ++view.opp_cards[it->second].count;
            continue;
        }
        if (card.metadata_available) {
            card.colors = std::move(resolved.colors);
            card.image = std::move(resolved.image);
            if (row != nullptr) {
                card.mana_cost = row->mana_cost;
                card.art_crop = row->art_crop;
                card.image_faces = row->image_faces;
                card.is_land = type_line_is_land(row->type_line);
            }
        }
        card.count = 1;
        // Has to precede the push: the size is then still the new row's index, and the name has
        // not been moved away.
        opp_rows.emplace(card.name, view.opp_cards.size());
        view.opp_cards.push_back(std::move(card));
    }
    // Going through the letters in this order gives a fixed colour order, whatever order the cards
    // appeared in.
    for (const char letter : std::string_view("WUBRG")) {
        const bool seen = std::any_of(view.opp_cards.begin(), view.opp_cards.end(),
                                      [letter](const OppCard& card) {
                                          return card.metadata_available &&
                                                 card.colors.find(letter) != std::string::npos;
                                      });
        if (seen) view.opp_colors += letter;
    }
    for (const OppCard& card : view.opp_cards) {
        // Counts distinct identified names, whereas the curve below adds copies.
        if (card.metadata_available) ++view.opp_seen;
        // Cards without a mana cost, and those whose cost works out to zero, stay out of the
        // opponent's curve.
        if (card.mana_cost.empty()) continue;
        const float value = mana_value_from_cost(card.mana_cost);
        if (value > 0) view.opp_curve[curve_bucket(value)] += card.count;
    }

    for (const auto& land : state.lands_in_play) {
        const tavo_cards::Card* stored = rows.find(land.grp_id);
        ResolvedCard resolved = resolve_card(stored, land.grp_id, fallback);
        // The empty braces leave the faces blank until a database row can supply them.
        BattlefieldLandView row{std::move(resolved.name), std::move(resolved.image), {}, land.tapped};
        if (stored != nullptr) row.image_faces = stored->image_faces;
        if (!land.tapped) ++view.lands_untapped;
        view.lands_in_play.push_back(std::move(row));
    }
    view.lands_in_hand = static_cast<std::uint32_t>(
        std::min<std::size_t>(state.lands_in_hand.size(), UINT32_MAX));
    view.match_kind = live_match_kind(state.match_format, state.event_id);
    view.zones = tavo_overlay_lib::game_zone_views(card_db, state.zones, fallback);
    view.deck_name = state.deck_name;
    view.life_me = state.life_me;
    view.life_opp = state.life_opp;
    view.zone_tracking_complete = state.zone_tracking_complete;
    view.remaining_counts_exact = exact;
    return view;
}

// The flag tells whether the activity changed; the view is rebuilt on every call during a game and
// may still be empty if no deck is known. After the game, the first call clears the state and
// reports a change, and later ones report none.
std::pair<bool, std::optional<DeckView>> Engine::reconcile_game_overlay() {
    if (match_tracker.game_active()) {
        // Compared before the assignment below, which would otherwise hide the change.
        const bool changed = activity != "deck";
        activity = "deck";
        draft_build_error.reset();
        user_hidden = false;
        std::optional<DeckView> view = deck_view();
        // A copy is kept here because the view itself is moved into the result.
        last_deck_view = view;
        return {changed, std::move(view)};
    }
    // Only the "deck" activity is cleared, so any other one is left as it was.
    if (activity == "deck") {
        activity.clear();
        last_deck_view.reset();
        force_show = false;
        return {true, std::nullopt};
    }
    return {false, std::nullopt};
}

GameCardView Engine::game_card_view(std::optional<std::uint32_t> arena_id, std::uint32_t qty,
                                    bool is_token, const tavo_draft::RatingsMap& fallback) const {
    return tavo_overlay_lib::game_card_view(card_db, arena_id, qty, is_token, fallback);
}

std::vector<GameZoneView> Engine::game_zone_views(
    std::span<const tavo_log::matchtrack::CardZoneState> zones,
    const tavo_draft::RatingsMap& fallback) const {
    return tavo_overlay_lib::game_zone_views(card_db, zones, fallback);
}

}  // namespace tavo_overlay_lib
