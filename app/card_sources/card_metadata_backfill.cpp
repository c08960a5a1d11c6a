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

// The ids, ascending and once each, the store answers it has no row for, read in one batch: an
// id whose read fails is dropped, so that a store error never turns into a card API request.
std::vector<std::uint32_t> known_absent(const CardDb& store, std::span<const std::uint32_t> ids) {
    std::vector<std::uint32_t> missing;
    const auto rows = store.get_many(ids);
    if (!rows) return missing;
    for (const std::uint32_t id : ids) {
        if (rows->find(id) == nullptr && !rows->errors.contains(id)) missing.push_back(id);
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    return missing;
}

bool faces_checked(const CardDb& store, std::uint32_t id) {
    const auto checked = store.image_faces_checked(id);
    return checked && *checked;
}

template <class T>
void add_once(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

void backfill_unknown_deck_cards_with(CardDb& store, std::span<const std::uint32_t> ids,
                                      const std::optional<std::filesystem::path>& arena_db,
                                      const FetchMinCards& fetch) {
    std::vector<std::uint32_t> missing = known_absent(store, ids);
    if (missing.empty()) return;
    if (arena_db) {
        static_cast<void>(store.import_arena_cards(*arena_db, missing));
        missing = known_absent(store, missing);
    }
    if (missing.empty()) return;
    const std::vector<tavo_cards::MinCard> cards = fetch(missing);
    static_cast<void>(store.upsert_min(cards));
}

std::unordered_map<std::uint32_t, StoredCardState> StoredCardStates::states(
    const CardDb& store, std::span<const std::uint32_t> ids) {
    std::unordered_map<std::uint32_t, StoredCardState> out;
    // A store that cannot be read gives "present but unknown": never a card API request.
    constexpr StoredCardState k_unreadable{.present = true, .unknown = true, .needs_enrichment = false};
    const auto mark = store.change_mark();
    if (!mark || m_mark != *mark) m_states.clear();
    m_mark = mark ? std::optional(*mark) : std::nullopt;
    std::vector<std::uint32_t> unanswered;
    for (const std::uint32_t id : ids) {
        if (const auto kept = m_states.find(id); mark && kept != m_states.end()) {
            out.emplace(id, kept->second);
        } else {
            unanswered.push_back(id);
        }
    }
    if (unanswered.empty()) return out;
    const auto rows = store.get_many(unanswered);
    for (const std::uint32_t id : unanswered) {
        StoredCardState state;
        const Card* card = rows ? rows->find(id) : nullptr;
        if (!rows || rows->errors.contains(id)) {
            state = k_unreadable;
        } else if (card != nullptr) {
            state.present = true;
            state.unknown = card->set_code.empty() || card->type_line.empty();
            const bool costless = blank(card->mana_cost) && card->type_line.find("Land") == std::string::npos;
            state.needs_enrichment =
                costless || !card->image || !card->art_crop || !faces_checked(store, id);
        }
        out.emplace(id, state);
        if (mark && rows) m_states.emplace(id, state);
    }
    return out;
}

void CardMetadataBackfill::set_replaying(bool replaying) {
    // A new catch-up, or the live log after one: the game card database may know more now.
    if (replaying != m_replaying) m_game_db_tried.clear();
    m_replaying = replaying;
}

void CardMetadataBackfill::ensure_card_metadata(CardDb& store, std::span<const std::uint32_t> ids) {
    prepare(store, ids);
    if (m_replaying || m_defer_network) return;
    send_now(store);
}

void CardMetadataBackfill::prepare(CardDb& store, std::span<const std::uint32_t> ids) {
    const auto states = m_states.states(store, ids);
    std::vector<std::uint32_t> unknown;
    std::vector<std::uint32_t> importing;
    for (const std::uint32_t id : ids) {
        if (m_arena_lookup_attempted.contains(id) || !states.at(id).unknown) continue;
        add_once(unknown, id);
        // While catching up each id is looked for once: the same unknown cards come in every pack.
        if (!m_replaying || m_game_db_tried.insert(id).second) add_once(importing, id);
    }
    // The game card database is local, so it is read also while the backlog is replayed.
    if (!importing.empty()) {
        if (const auto arena_db = arena_card_database()) {
            static_cast<void>(store.import_arena_cards(*arena_db, importing));
        }
    }
    if (m_replaying) return;
    for (const std::uint32_t id : unknown) add_once(m_wanted_unknown, id);
    for (const std::uint32_t id : ids) {
        // An unknown card may need enrichment once the first stage has found it.
        const StoredCardState& state = states.at(id);
        const bool may_be_found = state.unknown && !m_arena_lookup_attempted.contains(id);
        if (!m_metadata_lookup_attempted.contains(id) && (may_be_found || state.needs_enrichment)) {
            add_once(m_wanted_enrich, id);
        }
    }
}

std::vector<std::uint32_t> CardMetadataBackfill::take_arena_lookups(const CardDb& store) {
    const auto states = m_states.states(store, m_wanted_unknown);
    std::vector<std::uint32_t> still_unknown;
    std::vector<std::uint32_t> absent;
    for (const std::uint32_t id : m_wanted_unknown) {
        // Every id wanted is marked below, also one the game card database has filled meanwhile.
        if (m_arena_lookup_attempted.contains(id)) continue;
        still_unknown.push_back(id);
        const StoredCardState& state = states.at(id);
        if (!state.present && state.unknown) absent.push_back(id);
    }
    std::sort(absent.begin(), absent.end());
    absent.erase(std::unique(absent.begin(), absent.end()), absent.end());
    const std::size_t sent = std::min(absent.size(), k_max_lookups_per_call);
    // Ids beyond the per-call limit are held back unmarked for a later round.
    std::vector<std::uint32_t> held_back(absent.begin() + static_cast<std::ptrdiff_t>(sent),
                                         absent.end());
    absent.resize(sent);
    for (const std::uint32_t id : still_unknown) {
        if (!std::binary_search(held_back.begin(), held_back.end(), id)) {
            m_arena_lookup_attempted.insert(id);
        }
    }
    m_wanted_unknown = std::move(held_back);
    return absent;
}

std::vector<std::string> CardMetadataBackfill::take_enrichment_names(const CardDb& store) {
    const auto states = m_states.states(store, m_wanted_enrich);
    m_enriching.clear();
    std::vector<std::uint32_t> left;
    for (const std::uint32_t id : m_wanted_enrich) {
        if (m_metadata_lookup_attempted.contains(id) || !states.at(id).needs_enrichment) continue;
        if (m_enriching.size() == k_max_lookups_per_call) {
            left.push_back(id);
        } else {
            m_enriching.push_back(id);
        }
    }
    m_wanted_enrich = std::move(left);
    if (m_enriching.empty()) return {};
    // Marked before any request: a failed request is not repeated within the run.
    m_metadata_lookup_attempted.insert(m_enriching.begin(), m_enriching.end());

    std::vector<std::string> names;
    const auto rows = store.get_many(m_enriching);
    if (!rows) return names;
    for (const std::uint32_t id : m_enriching) {
        const Card* card = rows->find(id);
        if (card != nullptr && blank(card->mana_cost)) add_once(names, card->name);
    }
    return names;
}

std::vector<NameAndSet> CardMetadataBackfill::enrichment_pairs(const CardDb& store) {
    std::vector<NameAndSet> pairs;
    const auto rows = store.get_many(m_enriching);
    if (!rows) return pairs;
    for (const std::uint32_t id : m_enriching) {
        const Card* card = rows->find(id);
        if (card == nullptr || blank(card->set_code)) continue;
        if (card->image && card->art_crop && faces_checked(store, id)) continue;
        add_once(pairs, NameAndSet(card->name, card->set_code));
    }
    return pairs;
}

void CardMetadataBackfill::send_now(CardDb& store) {
    if (m_api) {
        if (const auto ids = take_arena_lookups(store); !ids.empty()) {
            static_cast<void>(store.upsert_min(m_api->arena_id_cards(ids)));
        }
        if (const auto names = take_enrichment_names(store); !names.empty()) {
            static_cast<void>(store.apply_card_updates(m_api->name_card_updates(names)));
        }
        if (const auto pairs = enrichment_pairs(store); !pairs.empty()) {
            static_cast<void>(store.apply_image_updates(m_api->name_card_images(pairs)));
        }
    }
    // Without a worker what was not sent now is asked again by a later call.
    m_wanted_unknown.clear();
    m_wanted_enrich.clear();
    m_enriching.clear();
}

}  // namespace tavo_overlay_lib
