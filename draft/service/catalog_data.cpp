/*
 * Carries a catalog snapshot into the card store and picks the ratings used for simulation.
 * backfill_metadata joins each rating with its entry in the metadata text by card id, then writes
 * minimal rows, card details and images in that order. MetadataBackfill::write wraps it and
 * remembers the last successful write, so that an unchanged snapshot against an unchanged store
 * costs no writes.
 */
#include "draft/service/catalog_data.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "draft/catalog/metadata.hpp"
#include "draft/ratings/ratings_fetch.hpp"

namespace tavo_draft::remote_catalog {

using nlohmann::json;
using tavo_base::fail;
using tavo_base::Result;

namespace {

const json* string_member(const json& object, const char* key) {
    // The result points into the given object and is valid only as long as that object is. A
    // member of another type, null included, counts as absent.
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

std::optional<std::string> optional_string(const json& object, const char* key) {
    const json* value = string_member(object, key);
    return value ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

// The card's cost; a land front face without one costs nothing, any other card is skipped.
std::optional<std::string> catalog_mana_cost(const json& card) {
    // An empty cost is returned as it stands; only a missing or non-text cost leads to the look at
    // the type line.
    if (const json* cost = string_member(card, "mana_cost")) return cost->get<std::string>();
    const json* type_line = string_member(card, "type_line");
    if (type_line == nullptr) return std::nullopt;
    const auto words = catalog::front_type_words(type_line->get_ref<const std::string&>());
    if (std::find(words.begin(), words.end(), "Land") != words.end()) return std::string();
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, tavo_cards::CardUpdate>> card_update(
    const catalog::Snapshot& snapshot, const Rating& rating, const json& card) {
    const auto cost = catalog_mana_cost(card);
    const auto attr = snapshot.attrs.find(rating.mtga_id);
    const json* type_line = string_member(card, "type_line");
    // A card without cost, attributes or type line gets no detail update, but the caller still
    // writes its minimal row and its image data.
    if (!cost || attr == snapshot.attrs.end() || type_line == nullptr) return std::nullopt;
    tavo_cards::CardUpdate update;
    update.name = rating.name;
    update.mana_cost = *cost;
    update.cmc = static_cast<float>(attr->second.mana_value);
    update.colors = rating.color;
    update.type_line = type_line->get<std::string>();
    update.rarity = rating.rarity;
    update.set_code = snapshot.set.code;
    return std::pair{rating.mtga_id, std::move(update)};
}

tavo_cards::CardImageUpdate image_update(const catalog::Snapshot& snapshot, const Rating& rating,
                                         const json& card) {
    tavo_cards::CardImageUpdate update;
    update.name = rating.name;
    update.set_code = snapshot.set.code;
    update.image = optional_string(card, "image");
    update.art_crop = optional_string(card, "art_crop");
    if (const auto faces = card.find("image_faces"); faces != card.end() && faces->is_array()) {
        for (const json& face : *faces) {
            // Entries that are not text are skipped without a placeholder, so later faces move up.
            if (face.is_string()) update.image_faces.push_back(face.get<std::string>());
        }
    }
    return update;
}

// The ratings in card-id order, so that the store sees the same writes on every run.
std::vector<const Rating*> ordered_ratings(const RatingsMap& ratings) {
    // The pointers refer to entries of the given map, which must outlive the list and stay
    // unmodified.
    std::vector<const Rating*> out;
    for (const auto& entry : ratings) out.push_back(&entry.second);
    std::sort(out.begin(), out.end(),
              [](const Rating* a, const Rating* b) { return a->mtga_id < b->mtga_id; });
    return out;
}

}  // namespace

RatingsMap sim_ratings(const catalog::Snapshot& snapshot) {
    RatingsMap out;
    std::unordered_set<std::string> names;
    for (const Rating* rating : ordered_ratings(snapshot.ratings)) {
        // Ratings come in ascending id order, so the lowest id of a name wins: of 70001 and 70002
        // with one name, only 70001 is kept.
        if (names.insert(rating->name).second) out.emplace(rating->mtga_id, *rating);
    }
    return out;
}

Result<void> backfill_metadata(tavo_cards::CardDb& store, const catalog::Snapshot& snapshot) {
    const json metadata = TAVO_TRY(tavo_base::json::parse(snapshot.metadata_text));
    const auto cards = metadata.is_object() ? metadata.find("cards") : metadata.end();
    if (!metadata.is_object() || cards == metadata.end() || !cards->is_object()) {
        return fail("validated metadata has no cards");
    }
    const std::vector<const Rating*> ratings = ordered_ratings(snapshot.ratings);

    std::vector<tavo_cards::MinCard> rows;
    for (const Rating* rating : ratings) rows.push_back(minimal_card(*rating));
    // Every rating gets a row here, including cards that the metadata lacks and the loop below
    // skips.
    TAVO_TRY(store.upsert_min(rows));

    std::vector<std::pair<std::uint32_t, tavo_cards::CardUpdate>> updates;
    std::vector<tavo_cards::CardImageUpdate> images;
    for (const Rating* rating : ratings) {
        // The key is the plain decimal form of the id, so a key written "+5" would not be found
        // for card 5.
        const auto card = cards->find(std::to_string(rating->mtga_id));
        if (card == cards->end()) continue;
        if (auto update = card_update(snapshot, *rating, *card))
            updates.push_back(std::move(*update));
        images.push_back(image_update(snapshot, *rating, *card));
    }
    TAVO_TRY(store.apply_catalog_card_updates(updates));
    TAVO_TRY(store.apply_image_updates(images));
    return {};
}

Result<void> MetadataBackfill::write(tavo_cards::CardDb& store, const catalog::Snapshot& snapshot) {
    // A failure to read the mark is not returned; it only rules out the shortcut, and the data is
    // written.
    const Result<tavo_cards::CardDb::ChangeMark> before = store.change_mark();
    if (m_last && before && *before == m_last->mark && m_last->set_code == snapshot.set.code &&
        m_last->metadata_text == snapshot.metadata_text && m_last->ratings == snapshot.ratings &&
        m_last->attrs == snapshot.attrs) {
        return {};
    }
    // Forgetting the record before writing means that a failed backfill cannot make the next call
    // skip its work.
    m_last.reset();
    TAVO_TRY(backfill_metadata(store, snapshot));
    // The mark is read again after the writes, so that the store's state including them is what
    // the next call compares with.
    Result<tavo_cards::CardDb::ChangeMark> after = store.change_mark();
    // Without a mark the write still succeeds, but nothing is remembered and the next call writes
    // again.
    if (after) {
        m_last = Written{.mark = *after,
                         .set_code = snapshot.set.code,
                         .metadata_text = snapshot.metadata_text,
                         .ratings = snapshot.ratings,
                         .attrs = snapshot.attrs};
    }
    return {};
}

}  // namespace tavo_draft::remote_catalog
