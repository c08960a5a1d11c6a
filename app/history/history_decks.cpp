/*
 * Turns stored replays into the decks a match was played with. Headers are tied to a match record
 * by recomputing the replay id from record id and game number, either for one record or for a
 * whole list. For loaded games, deck_card_ids gathers the card ids, metadata_from_db looks them
 * up, and project_loaded_match_decks joins both into sorted rows. A game whose deck can't be
 * settled stays in the answer as unavailable, so one bad replay does not hide the others.
 */
#include "app/history/history_decks.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <utility>

#include "app/history/json_fields.hpp"
#include "app/replay/replay_digest.hpp"
#include "base/text.hpp"
#include "cards/image_rules.hpp"

namespace tavo_overlay_lib::history_decks {
namespace {

using tavo_log::replay::ReplayFrame;
using tavo_log::replay::ReplayMeta;
using history_json::optional_value;

// Only addresses on the card-image host are kept.
std::optional<std::string> image_address(const std::optional<std::string>& address) {
    const std::string_view prefix = tavo_cards::approved_image_prefix();
    // The prefix is compared byte by byte, so an address that differs only in letter case is
    // dropped as well.
    if (!address || address->size() < prefix.size() || !address->starts_with(prefix)) {
        return std::nullopt;
    }
    return address;
}

CardMetadata metadata_of(const tavo_cards::Card& card) {
    CardMetadata out;
    out.name = card.name;
    // Stored colours win. Only a card without any gets them from land words, so an Island stored
    // without colours becomes U.
    out.colors = card.colors.empty() ? basic_land_colors(card.name, card.type_line) : card.colors;
    if (!tavo_base::text::trim(card.mana_cost).empty()) out.mana_cost = card.mana_cost;
    out.image = image_address(card.image);
    out.art_crop = image_address(card.art_crop);
    // Faces that fail the address check are skipped, so positions here need not match those in the
    // store.
    for (const std::string& face : card.image_faces) {
        if (image_address(face)) out.image_faces.push_back(face);
    }
    // Searches the whole type line without regard to ASCII case, so "Artifact Land" counts as a
    // land too.
    out.is_land = tavo_base::text::ascii_lower(card.type_line).find("land") != std::string::npos;
    return out;
}

// The deck entries of a frame with a non-zero count.
std::vector<std::pair<std::uint32_t, std::uint32_t>> deck_entries(const ReplayFrame& frame) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& [id, count] : frame.state->deck) {
        // Dropping zeros lets frames compare equal when one lists a card with count 0 and another
        // leaves it out: {5: 4, 9: 0} and {5: 4} are the same deck.
        if (count != 0) out.emplace_back(id, count);
    }
    return out;  // ascending id: the deck is an ordered map
}

// The one deck every frame that shows a deck agrees on; none without one or when two differ.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> submitted_deck(
    const std::vector<ReplayFrame>& frames) {
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> deck;
    for (const ReplayFrame& frame : frames) {
        auto entries = deck_entries(frame);
        // A frame that shows no deck has no say; it neither sets the deck nor contradicts it.
        if (entries.empty()) continue;
        if (!deck) {
            deck = std::move(entries);
        } else if (entries != *deck) {
            // There is no majority vote: a single differing frame, even by one copy, leaves the
            // game without a deck.
            return std::nullopt;
        }
    }
    return deck;
}

// Gives a row for every id, known or not, so the rows always add up to the deck's total.
RecordedDeckCard deck_card(std::uint32_t id, std::uint32_t qty, const MetadataMap& metadata) {
    RecordedDeckCard card;
    card.arena_id = id;
    card.qty = qty;
    const auto found = metadata.find(id);
    if (found == metadata.end()) {
        // The other facts keep their defaults, is_land among them, so a land without metadata is
        // sorted with the spells.
        card.name = std::string(k_unknown_card);
        return card;
    }
    const CardMetadata& facts = found->second;
    // A blank stored name is replaced, but the row's colours, images and land flag are still used.
    card.name = tavo_base::text::trim(facts.name).empty() ? std::string(k_unknown_card) : facts.name;
    card.colors = facts.colors;
    card.mana_cost = facts.mana_cost;
    card.image = facts.image;
    card.art_crop = facts.art_crop;
    card.image_faces = facts.image_faces;
    card.is_land = facts.is_land;
    return card;
}

// Spells before lands, then the name in ASCII lower case by bytes, then the id.
bool card_before(const RecordedDeckCard& a, const RecordedDeckCard& b) {
    if (a.is_land != b.is_land) return !a.is_land;
    const std::string an = tavo_base::text::ascii_lower(a.name);
    const std::string bn = tavo_base::text::ascii_lower(b.name);
    if (an != bn) return an < bn;
    // Two printings can share a name. Their ids differ, since the deck has one entry per id, so
    // the order is complete and the unstable sort in project_game gives the same result each time.
    return a.arena_id < b.arena_id;
}

// Copies the listing's header and leaves total and cards empty. project_game also starts from this
// value and upgrades it once a deck is found.
RecordedGameDeck unavailable_deck(const ReplayMeta& meta) {
    RecordedGameDeck deck;
    deck.replay_id = meta.id;
    deck.game_number = meta.game_number;
    deck.recorded_at_ms = meta.recorded_at_ms;
    deck.complete = meta.complete;
    deck.truncated = meta.truncated;
    deck.status = std::string(k_status_unavailable);
    return deck;
}

RecordedGameDeck project_game(const LoadedReplay& loaded, const MetadataMap& metadata) {
    RecordedGameDeck out = unavailable_deck(loaded.meta);
    // Each early return hands back the unavailable deck as it stands; the status changes only
    // after every check has passed.
    if (!loaded.game) return out;
    const auto deck = submitted_deck(loaded.game->frames);
    if (!deck) return out;
    std::uint32_t total = 0;
    for (const auto& [id, count] : *deck) {
        // Tests the room left before adding, since the unsigned sum would wrap silently. With a
        // total of 4294967290 there is room for 5, so a count of 10 makes the deck unavailable.
        if (count > std::numeric_limits<std::uint32_t>::max() - total) return out;
        total += count;
    }
    std::vector<RecordedDeckCard> cards;
    cards.reserve(deck->size());
    for (const auto& [id, count] : *deck) cards.push_back(deck_card(id, count, metadata));
    std::sort(cards.begin(), cards.end(), card_before);
    // One placeholder name is enough to make this false. The list is never empty here, because
    // submitted_deck returns no deck rather than an empty one.
    out.metadata_complete = std::none_of(cards.begin(), cards.end(), [](const auto& card) {
        return card.name == k_unknown_card;
    });
    out.status = std::string(k_status_recorded);
    out.total_cards = total;
    out.cards = std::move(cards);
    const ReplayMeta& stored = loaded.game->meta;
    // The hand record is taken only if the loaded file names the same replay and game as the
    // listing and is itself complete and not truncated. Failing this costs the game its analytics,
    // not its deck.
    if (stored.id == loaded.meta.id && stored.game_number == loaded.meta.game_number &&
        stored.complete && !stored.truncated && stored.analytics) {
        out.analytics = stored.analytics;
    }
    return out;
}

}  // namespace

// The ordered JSON type keeps keys in insertion order, so the order of these assignments is the
// order in the output. The same holds for the other to_json methods here.
nlohmann::ordered_json RecordedDeckCard::to_json() const {
    nlohmann::ordered_json out;
    out["arena_id"] = arena_id;
    out["qty"] = qty;
    out["name"] = name;
    out["colors"] = colors;
    out["mana_cost"] = optional_value(mana_cost);
    out["image"] = optional_value(image);
    out["art_crop"] = optional_value(art_crop);
    out["image_faces"] = image_faces;
    out["is_land"] = is_land;
    return out;
}

nlohmann::ordered_json RecordedGameDeck::to_json() const {
    nlohmann::ordered_json out;
    out["replay_id"] = replay_id;
    out["game_number"] = game_number;
    out["recorded_at_ms"] = recorded_at_ms;
    out["complete"] = complete;
    out["truncated"] = truncated;
    out["status"] = status;
    out["total_cards"] = optional_value(total_cards);
    out["metadata_complete"] = metadata_complete;
    auto rows = nlohmann::ordered_json::array();
    // Rows are written in the order they are held; project_game has already sorted them.
    for (const RecordedDeckCard& card : cards) rows.push_back(card.to_json());
    out["cards"] = std::move(rows);
    return out;
}

nlohmann::ordered_json RecordedMatchDecks::to_json() const {
    nlohmann::ordered_json out;
    out["record_id"] = record_id;
    auto rows = nlohmann::ordered_json::array();
    for (const RecordedGameDeck& game : games) rows.push_back(game.to_json());
    out["games"] = std::move(rows);
    out["error"] = optional_value(error);
    return out;
}

nlohmann::ordered_json HistoryRecording::to_json() const {
    nlohmann::ordered_json out;
    out["record_id"] = record_id;
    auto rows = nlohmann::ordered_json::array();
    for (const ReplayMeta& meta : replays) rows.push_back(meta.to_ordered_json());
    out["replays"] = std::move(rows);
    return out;
}

nlohmann::ordered_json HistoryRecordings::to_json() const {
    nlohmann::ordered_json out;
    auto rows = nlohmann::ordered_json::array();
    for (const HistoryRecording& record : records) rows.push_back(record.to_json());
    out["records"] = std::move(rows);
    out["error"] = optional_value(error);
    return out;
}

void sort_replays(std::vector<ReplayMeta>& replays) {
    // Headers equal in all three keys keep their listing order, which project_history_recordings
    // relies on to agree with exact_replays.
    std::stable_sort(replays.begin(), replays.end(), [](const ReplayMeta& a, const ReplayMeta& b) {
        if (a.game_number != b.game_number) return a.game_number < b.game_number;
        if (a.recorded_at_ms != b.recorded_at_ms) return a.recorded_at_ms < b.recorded_at_ms;
        return a.id < b.id;
    });
}

std::vector<ReplayMeta> exact_replays(std::string_view record_id,
                                      std::span<const ReplayMeta> replays) {
    std::vector<ReplayMeta> out;
    // One digest per game number, however many headers share it.
    std::unordered_map<std::uint32_t, std::string> ids;
    for (const ReplayMeta& meta : replays) {
        // try_emplace adds an empty string for a new game number, and the digest is computed only
        // in that case.
        auto [it, added] = ids.try_emplace(meta.game_number);
        if (added) it->second = replay_store::replay_id_for_match(record_id, meta.game_number);
        // The id must fit the header's own number: a header with the id of game 1 that says game 2
        // is not taken.
        if (meta.id == it->second) out.push_back(meta);
    }
    sort_replays(out);
    return out;
}

std::vector<HistoryRecording> project_history_recordings(std::span<const std::string> record_ids,
                                                         std::span<const ReplayMeta> replays) {
    // Headers by id, so each record costs one digest per game number the listing holds.
    std::unordered_map<std::string, std::vector<const ReplayMeta*>> by_id;
    // Three records and a listing with games 1 to 3 cost 9 digests, however many headers there
    // are.
    std::set<std::uint32_t> game_numbers;
    for (const ReplayMeta& meta : replays) {
        // Points into the caller's span, which has to stay unchanged until the copies are made
        // below.
        by_id[meta.id].push_back(&meta);
        game_numbers.insert(meta.game_number);
    }
    std::vector<HistoryRecording> out;
    for (const std::string& record_id : record_ids) {
        std::vector<const ReplayMeta*> found;
        for (const std::uint32_t game_number : game_numbers) {
            const auto it = by_id.find(replay_store::replay_id_for_match(record_id, game_number));
            if (it == by_id.end()) continue;
            for (const ReplayMeta* meta : it->second) {
                // The lookup matched the id alone, so the header's own number is compared as well,
                // to keep the rule of exact_replays.
                if (meta->game_number == game_number) found.push_back(meta);
            }
        }
        // Records without a replay are left out, so the result can be shorter than record_ids and
        // must be matched by id, not by position.
        if (found.empty()) continue;
        // Listing order first, so the stable sort breaks full ties as `exact_replays` does.
        std::sort(found.begin(), found.end());
        HistoryRecording recording{.record_id = record_id, .replays = {}};
        for (const ReplayMeta* meta : found) recording.replays.push_back(*meta);
        sort_replays(recording.replays);
        out.push_back(std::move(recording));
    }
    return out;
}

std::vector<std::string> basic_land_colors(std::string_view name, std::string_view type_line) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> k_words{{
        {"plains", "W"}, {"island", "U"}, {"swamp", "B"}, {"mountain", "R"}, {"forest", "G"}}};
    std::string joined = tavo_base::text::ascii_lower(name);
    // The space keeps the end of the name and the start of the type line from forming a land word
    // together.
    joined.push_back(' ');
    joined.append(tavo_base::text::ascii_lower(type_line));
    std::vector<std::string> out;
    // Walking the table rather than the text fixes the order and avoids repeats: a type line with
    // "Swamp Island" gives U then B, and Island in both name and type line gives one U.
    for (const auto& [word, letter] : k_words) {
        if (joined.find(word) != std::string::npos) out.emplace_back(letter);
    }
    return out;
}

MetadataMap metadata_from_db(const tavo_cards::CardDb& db, const std::set<std::uint32_t>& ids) {
    MetadataMap out;
    for (const std::uint32_t id : ids) {
        auto row = db.get(id);
        // An id skipped here later becomes an "Unknown card" row in deck_card.
        if (!row || !*row) continue;  // a failed read counts as no row
        out.emplace(id, metadata_of(**row));
    }
    return out;
}

std::set<std::uint32_t> deck_card_ids(std::span<const ReplayFrame> frames) {
    std::set<std::uint32_t> out;
    for (const ReplayFrame& frame : frames) {
        // Takes ids with a zero count and ids from frames that disagree too. The surplus does no
        // harm, as deck_card looks up only the ids of the settled deck.
        for (const auto& [id, count] : frame.state->deck) out.insert(id);
    }
    return out;
}

RecordedMatchDecks project_loaded_match_decks(std::string_view record_id,
                                              std::span<const LoadedReplay> games,
                                              const MetadataMap& metadata,
                                              const std::optional<std::string>& listing_warning) {
    RecordedMatchDecks out;
    out.record_id = std::string(record_id);
    // A game that failed to load still gets an entry, which is what any_unavailable picks up
    // below.
    for (const LoadedReplay& game : games) out.games.push_back(project_game(game, metadata));
    // Uses the keys of sort_replays, so decks and headers of the same match line up.
    std::stable_sort(out.games.begin(), out.games.end(),
                     [](const RecordedGameDeck& a, const RecordedGameDeck& b) {
                         if (a.game_number != b.game_number) return a.game_number < b.game_number;
                         if (a.recorded_at_ms != b.recorded_at_ms) {
                             return a.recorded_at_ms < b.recorded_at_ms;
                         }
                         return a.replay_id < b.replay_id;
                     });
    const bool any_recorded = std::any_of(out.games.begin(), out.games.end(),
                                          [](const RecordedGameDeck& g) { return g.recorded(); });
    const bool any_unavailable = std::any_of(
        out.games.begin(), out.games.end(), [](const RecordedGameDeck& g) { return !g.recorded(); });
    // An empty list of games ends up here as well, since no game in it is recorded.
    if (!any_recorded) {
        out.error = std::string(k_no_recorded_deck);
    } else if (any_unavailable || listing_warning) {
        out.error = std::string(k_some_decks_unavailable);
    }
    return out;
}

bool unusable_card_name(std::string_view name) {
    // Blank is judged after trimming, but the placeholder must match exactly: "unknown card" in
    // lower case passes as usable.
    return tavo_base::text::trim(name).empty() || name == k_unknown_card;
}

}  // namespace tavo_overlay_lib::history_decks
