#include "app/card_sources/card_metadata_backfill.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "app/card_sources/arena_location.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib {

using tavo_cards::Card;
using tavo_cards::CardDb;

namespace {

bool blank(std::string_view text) {
    return tavo_base::text::trim(text).empty();
}

// True only when the store answers that it lacks the id: an id whose check fails is dropped, so
// that a store error never turns into a card API request.
bool known_absent(const CardDb& store, std::uint32_t id) {
    const auto contained = store.contains(id);
    return contained && !*contained;
}

bool faces_checked(const CardDb& store, std::uint32_t id) {
    const auto checked = store.image_faces_checked(id);
    return checked && *checked;
}

std::optional<Card> stored_card(const CardDb& store, std::uint32_t id) {
    auto card = store.get(id);
    if (!card) return std::nullopt;
    return std::move(*card);
}

// A card the first stage should look up: no row, an unreadable row, or a minimal row without
// set code or type line.
bool is_unknown(const CardDb& store, std::uint32_t id) {
    const std::optional<Card> card = stored_card(store, id);
    return !card || card->set_code.empty() || card->type_line.empty();
}

// A stored card still missing its mana cost (lands may have none) or any of its images.
bool needs_enrichment(const CardDb& store, std::uint32_t id) {
    const std::optional<Card> card = stored_card(store, id);
    if (!card) return false;
    if (blank(card->mana_cost) && card->type_line.find("Land") == std::string::npos) return true;
    if (!card->image || !card->art_crop) return true;
    return !faces_checked(store, id);
}

template <class T>
void add_once(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

void backfill_unknown_deck_cards_with(CardDb& store, std::span<const std::uint32_t> ids,
                                      const std::optional<std::filesystem::path>& arena_db,
                                      const FetchMinCards& fetch) {
    std::vector<std::uint32_t> missing;
    for (const std::uint32_t id : ids) {
        if (known_absent(store, id)) missing.push_back(id);
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    if (missing.empty()) return;
    if (arena_db) {
        static_cast<void>(store.import_arena_cards(*arena_db, missing));
        std::erase_if(missing, [&](std::uint32_t id) { return !known_absent(store, id); });
    }
    if (missing.empty()) return;
    const std::vector<tavo_cards::MinCard> cards = fetch(missing);
    static_cast<void>(store.upsert_min(cards));
}

void CardMetadataBackfill::ensure_card_metadata(CardDb& store, std::span<const std::uint32_t> ids) {
    look_up_unknown_cards(store, ids);
    if (m_replaying) return;
    enrich_cards(store, ids);
}

void CardMetadataBackfill::look_up_unknown_cards(CardDb& store,
                                                 std::span<const std::uint32_t> ids) {
    std::vector<std::uint32_t> unknown;
    for (const std::uint32_t id : ids) {
        if (!m_arena_lookup_attempted.contains(id) && is_unknown(store, id)) unknown.push_back(id);
    }
    if (unknown.empty()) return;
    // The game card database is local, so it is read also while the backlog is replayed.
    if (const auto arena_db = arena_card_database()) {
        static_cast<void>(store.import_arena_cards(*arena_db, unknown));
    }
    if (m_replaying) return;

    // Ids beyond the per-call limit are held back unmarked for a later call.
    std::vector<std::uint32_t> held_back;
    const FetchMinCards fetch = [&](std::span<const std::uint32_t> missing) {
        const std::size_t sent = std::min(missing.size(), k_max_lookups_per_call);
        held_back.assign(missing.begin() + static_cast<std::ptrdiff_t>(sent), missing.end());
        return m_api->arena_id_cards(missing.first(sent));
    };
    backfill_unknown_deck_cards_with(store, unknown, arena_card_database(), fetch);
    for (const std::uint32_t id : unknown) {
        if (!std::binary_search(held_back.begin(), held_back.end(), id)) {
            m_arena_lookup_attempted.insert(id);
        }
    }
}

void CardMetadataBackfill::enrich_cards(CardDb& store, std::span<const std::uint32_t> ids) {
    std::vector<std::uint32_t> candidates;
    for (const std::uint32_t id : ids) {
        if (candidates.size() == k_max_lookups_per_call) break;
        if (!m_metadata_lookup_attempted.contains(id) && needs_enrichment(store, id)) {
            candidates.push_back(id);
        }
    }
    if (candidates.empty()) return;
    // Marked before any request: a failed request is not repeated within the run.
    m_metadata_lookup_attempted.insert(candidates.begin(), candidates.end());

    std::vector<std::string> names;
    for (const std::uint32_t id : candidates) {
        const std::optional<Card> card = stored_card(store, id);
        if (card && blank(card->mana_cost)) add_once(names, card->name);
    }
    if (!names.empty()) {
        static_cast<void>(store.apply_card_updates(m_api->name_card_updates(names)));
    }

    std::vector<NameAndSet> pairs;
    for (const std::uint32_t id : candidates) {
        const std::optional<Card> card = stored_card(store, id);
        if (!card || blank(card->set_code)) continue;
        if (card->image && card->art_crop && faces_checked(store, id)) continue;
        add_once(pairs, NameAndSet(card->name, card->set_code));
    }
    if (!pairs.empty()) {
        static_cast<void>(store.apply_image_updates(m_api->name_card_images(pairs)));
    }
}

}  // namespace tavo_overlay_lib
