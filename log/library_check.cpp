// What the tracker can vouch for by identity: the player's library card by card, the draws of
// one message and the opening hand.
#include <algorithm>

#include "log/line_json.hpp"
#include "log/match_tracker.hpp"

namespace tavo_log::matchtrack {

using namespace std::string_view_literals;
namespace {

using nlohmann::json;

// A card listed with zero copies counts as absent, so a leftover entry in the deck map does not
// make the card part of the deck.
bool in_deck(const CardCounts& deck, std::uint32_t card) {
    const auto it = deck.find(card);
    return it != deck.end() && it->second > 0;
}

bool hidden_visibility(const TrackedObject& object) {
    return object.visibility == "Visibility_Hidden"sv || object.visibility == "Visibility_FaceDown"sv;
}

}  // namespace

// The answer comes in grades. A default `VerifiedLibrary` means the tracked records disagree or
// some entry does not qualify. A result without counts means each entry qualified but at least one
// card has no usable identity. Counts are filled only when every card in the library is
// identified. The land count is worked out separately and may be set or unset in either of the
// last two cases.
VerifiedLibrary MatchTracker::independently_verified_library() const {
    const VerifiedLibrary not_verified;
    if (!in_game || !full_state_seen || !state_chain_intact || !my_seat || !library_order) {
        return not_verified;
    }
    const auto& [library, order] = *library_order;
    const auto type = zone_types.find(library);
    const auto owner = zone_owners.find(library);
    if (type == zone_types.end() || type->second != "ZoneType_Library"sv ||
        owner == zone_owners.end() || !is_my_seat(owner->second)) {
        return not_verified;
    }
    const auto listed = zone_instances.find(library);
    // Three records must agree before any card is looked at: the zone's own list must match
    // `order` element by element, sequence included, and the separately held size must equal its
    // length.
    if (listed == zone_instances.end() || listed->second != order || !library_size ||
        *library_size != order.size()) {
        return not_verified;
    }
    // A second library zone of the same seat would leave it unclear which one holds the cards, so
    // it refuses the result. One with no owner entry is passed over.
    for (const auto& [zone, zone_type] : zone_types) {
        if (zone == library || zone_type != "ZoneType_Library"sv) continue;
        const auto other_owner = zone_owners.find(zone);
        if (other_owner != zone_owners.end() && is_my_seat(other_owner->second)) {
            return not_verified;
        }
    }

    // The library's deck card ids, counted once sorted (a library can be long, in any order).
    std::vector<std::uint32_t> seen_ids;
    seen_ids.reserve(order.size());
    bool identified = true;
    // Starts as a known zero, not as unset, so an empty library reports 0 lands.
    std::optional<std::uint32_t> land_count = 0;
    for (const std::int64_t instance : order) {
        const auto found = objects.find(instance);
        if (found == nullptr) return not_verified;
        const TrackedObject& object = *found;
        // One entry failing here refuses the whole library, land count included, whereas a card
        // that merely lacks an identity only withholds the counts further down.
        if (!is_my_seat(object.owner_seat) || object.zone_id != library ||
            object.object_type != "GameObjectType_Card"sv || object.is_token ||
            object.library_identity_is_concealed() || sideboard_instances.contains(instance) ||
            instance_replacements.contains(instance) || excluded_instances.contains(instance)) {
            return not_verified;
        }
        // One card whose land status is unknown makes the total unknown for good: once reset, the
        // count is never started again by later cards.
        if (land_count) {
            if (!object.land_in_zone) {
                land_count.reset();
            } else if (*object.land_in_zone) {
                ++*land_count;
            }
        }
        if (object.grp_id && object.identity_in_zone) {
            seen_ids.push_back(deck_group_id(instance, *object.grp_id));
        } else {
            // The loop goes on, because later cards still add to the land count and can still
            // refuse the whole library.
            identified = false;
        }
    }
    VerifiedLibrary result;
    result.land_count = land_count;
    if (!identified) return result;
    std::sort(seen_ids.begin(), seen_ids.end());
    CardCounts seen;
    // Each pass takes one run of equal ids: for 5, 5, 9 the first `end` is at index 2, giving 5
    // two copies, and the next pass gives 9 one.
    for (auto at = seen_ids.begin(); at != seen_ids.end();) {
        const auto end = std::upper_bound(at, seen_ids.end(), *at);
        seen.emplace(*at, static_cast<std::uint32_t>(end - at));  // ascending: at the end
        at = end;
    }
    // Walking the deck, not `seen`, gives an unseen deck card an explicit 0 and leaves out ids the
    // deck lacks. A card seen more often than the deck holds it gets no entry instead of a capped
    // one: with 4 copies in the deck and 5 seen, it is omitted.
    for (const auto& [card, copies] : deck) {
        const auto it = seen.find(card);
        const std::uint32_t count = it == seen.end() ? 0 : it->second;
        if (count <= copies) result.counts[card] = count;
    }
    return result;
}

// Collects the local seat's library-to-hand draws of deck cards from one message. `incomplete` is
// set when a transfer may be such a draw but cannot be fully read; draws already collected are
// kept. Transfers known not to qualify are skipped without setting it.
DrawInstances MatchTracker::qualifying_draw_instances(const json& state) const {
    DrawInstances result;
    const json* annotations = direct_member(state, "annotations");
    if (game_stage != "GameStage_Play"sv || annotations == nullptr || !annotations->is_array()) {
        return result;
    }
    const auto zone_type = [this](std::optional<std::int64_t> zone) -> std::string_view {
        if (!zone) return {};
        const auto it = zone_types.find(*zone);
        return it == zone_types.end() ? std::string_view() : std::string_view(it->second);
    };
    // Yields nothing both for a zone without an entry and for an entry without an owner.
    const auto zone_owner = [this](std::int64_t zone) -> std::optional<std::int64_t> {
        const auto it = zone_owners.find(zone);
        return it == zone_owners.end() ? std::nullopt : it->second;
    };
    for (const json& annotation : *annotations) {
        if (!has_annotation_type(annotation, "AnnotationType_ZoneTransfer") ||
            annotation_category(annotation) != "Draw"sv)
            continue;
        const auto source = detail_int(annotation, "zone_src");
        const auto destination = detail_int(annotation, "zone_dest");
        if (!source || !destination || zone_type(source) != "ZoneType_Library"sv ||
            zone_type(destination) != "ZoneType_Hand"sv || !my_seat ||
            !is_my_seat(zone_owner(*destination))) {
            continue;
        }
        const auto source_owner = zone_owner(*source);
        if (source_owner && !is_my_seat(source_owner)) continue;
        const json* affected = direct_member(annotation, "affectedIds");
        // A source library known to be another seat's was skipped above; here its owner is
        // unknown, so the draw may still be ours and is reported as incomplete.
        if (!source_owner || affected == nullptr || !affected->is_array() || affected->empty()) {
            result.incomplete = true;
            continue;
        }
        for (const json& element : *affected) {
            const auto id = value_i64(element);
            if (!id) {
                result.incomplete = true;
                continue;
            }
            // The resolved id is used for the lookup and stored in the result, so
            // `local_opening_hand` can match it against hand entries it resolves the same way.
            const std::int64_t instance = resolve_instance(*id);
            const auto found = objects.find(instance);
            if (found == nullptr || !found->owner_seat) {
                result.incomplete = true;
                continue;
            }
            const TrackedObject& object = *found;
            // Tested before the identity, so a token or another seat's object with no readable
            // card does not mark the result incomplete.
            if (!is_my_seat(object.owner_seat) || object.is_ability || object.is_token ||
                object.is_copy == true) {
                continue;
            }
            if (!object.grp_id || object.face_down || *object.grp_id == 0 ||
                hidden_visibility(object)) {
                result.incomplete = true;
                continue;
            }
            // An identified card outside the deck is dropped without setting `incomplete`, since
            // nothing about it is unknown.
            if (in_deck(deck, *object.grp_id)) result.draws.emplace_back(instance, *object.grp_id);
        }
    }
    return result;
}

// Reads the seat's only hand zone, leaves out what this same message draws, and returns the
// remaining card ids. Any remaining card that cannot be confirmed as a deck card yields nothing at
// all, never a partial hand.
std::optional<std::vector<std::uint32_t>> MatchTracker::local_opening_hand(
    const json& state) const {
    // Stays empty outside the play stage, where `qualifying_draw_instances` reports no draws, so
    // the full hand is then read.
    std::set<std::int64_t> drawn_now;
    for (const auto& [instance, card] : qualifying_draw_instances(state).draws) {
        drawn_now.insert(instance);
    }
    std::optional<std::int64_t> hand;
    for (const auto& [zone, type] : zone_types) {
        if (type != "ZoneType_Hand"sv) continue;
        const auto owner = zone_owners.find(zone);
        if (owner == zone_owners.end() || !is_my_seat(owner->second)) continue;
        if (hand) return std::nullopt;  // more than one
        hand = zone;
    }
    if (!hand) return std::nullopt;
    const auto listed = zone_listed.find(*hand);
    const auto list = zone_instances.find(*hand);
    // An empty list gives no answer, but a listed hand made up solely of cards drawn in this
    // message gives an empty vector.
    if (listed == zone_listed.end() || !listed->second || list == zone_instances.end() ||
        list->second.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> cards;
    for (const std::int64_t id : list->second) {
        const std::int64_t instance = resolve_instance(id);
        // Skipped before the checks below, so a card drawn just now cannot refuse the hand.
        if (drawn_now.contains(instance)) continue;
        const auto found = objects.find(instance);
        if (found == nullptr) return std::nullopt;
        const TrackedObject& object = *found;
        if (!is_my_seat(object.owner_seat) || !object.grp_id || *object.grp_id == 0 ||
            object.is_token || object.is_ability || object.is_copy == true || object.face_down ||
            hidden_visibility(object) || !in_deck(deck, *object.grp_id)) {
            return std::nullopt;
        }
        cards.push_back(*object.grp_id);
    }
    // Sorting makes the result independent of hand order while keeping copies: 9, 5, 5 becomes 5,
    // 5, 9.
    std::sort(cards.begin(), cards.end());
    return cards;
}

}  // namespace tavo_log::matchtrack
