/*
 * Deals a draft from a seed, moves packs around the table, replays recorded picks and writes the
 * draft as JSON. The deal sorts its cards before drawing, so the seed and the roster alone decide
 * the packs. Those packs stay as dealt, while the open packs and pools change with play. That lets
 * seen_packs_by_seat start from the deal, apply each pool in order and compare the outcome with
 * the stored open packs. It checks the table's shape first, since the replay indexes without
 * further bounds checks.
 */
#include "draft/sim/sim_draft.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "draft/ranking/lci_facts.hpp"

namespace tavo_draft::sim {
namespace {

constexpr std::string_view MALFORMED = "malformed draft: inconsistent table or pick history";

// `count` distinct entries of `list` by a partial Fisher-Yates shuffle of a fresh copy.
void draw_distinct(const CardList& list, std::size_t count, DealRng& rng, CardList& out) {
    CardList copy = list;
    for (std::size_t i = 0; i < count; ++i) {
        // Picks among the entries not yet drawn: with 15 entries and i = 2, below(13) gives 0 to
        // 12 and j lies in 2 to 14. Count must not exceed the list size, or below would divide by
        // zero. Each card costs one draw, so changing the number or order of draws changes the
        // later packs.
        const std::size_t j = i + static_cast<std::size_t>(rng.below(copy.size() - i));
        std::swap(copy[i], copy[j]);
        out.push_back(copy[i]);
    }
}

bool remove_first(CardList& list, std::uint32_t card) {
    const auto it = std::find(list.begin(), list.end(), card);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Checks sizes and counters only, not which cards are present.
bool table_shape_ok(const SimDraft& d) {
    if (d.packs.size() != ROUNDS) return false;
    for (const auto& round : d.packs) {
        if (round.size() != SEATS) return false;
        for (const auto& pack : round) {
            if (pack.size() != PACK_SIZE) return false;
        }
    }
    if (d.pick_number > 14 || d.pack_number > 3) return false;
    // A finished draft is written as round 3, pick 0; no other state may carry the done flag.
    if (d.done != (d.pack_number == 3)) return false;
    if (d.done && d.pick_number != 0) return false;
    // Picks made so far per seat: round 1, pick 4 gives 15 + 4 = 19, and a finished draft gives
    // 45.
    const std::size_t n = std::size_t{d.pack_number} * PACK_SIZE + d.pick_number;
    if (d.pool.size() != n || d.bot_pools.size() != SEATS || !d.bot_pools[0].empty()) return false;
    for (std::size_t s = 1; s < SEATS; ++s) {
        if (d.bot_pools[s].size() != n) return false;
    }
    return d.open_packs.size() == SEATS;
}

template <class Map>
std::vector<std::uint32_t> sorted_keys(const Map& map) {
    std::vector<std::uint32_t> keys;
    keys.reserve(map.size());
    for (const auto& [id, value] : map) keys.push_back(id);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

// The constructor sets the low bit, so the state starts nonzero, and these steps never turn a
// nonzero state into zero, where it would stick. Shifts and multiplication wrap at 64 bits.
std::uint64_t DealRng::next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
}

void pass_packs(std::vector<CardList>& open_packs, std::uint32_t pack_number) {
    // Seat i receives the pack of seat i - d.
    if (pack_number % 2 == 0) {
        // Reverse iterators move the last pack to the front: A B C becomes C A B. The list must
        // not be empty.
        std::rotate(open_packs.rbegin(), open_packs.rbegin() + 1, open_packs.rend());
    } else {
        std::rotate(open_packs.begin(), open_packs.begin() + 1, open_packs.end());
    }
}

std::optional<SimDraft> sim_start_with_catalog(std::string_view set, std::string_view format,
                                               std::uint64_t seed, const RatingsMap& ratings,
                                               const PowerCatalog& catalog) {
    CardList rare;
    CardList uncommon;
    CardList common;
    // Rarity is compared in exact lower case; a card with another text is left out of the deal.
    for (const auto& [id, rating] : ratings) {
        if (rating.rarity == "mythic" || rating.rarity == "rare") rare.push_back(id);
        else if (rating.rarity == "uncommon") uncommon.push_back(id);
        else if (rating.rarity == "common") common.push_back(id);
    }
    // These minimums equal the slots of one pack, so draw_distinct has enough cards each time.
    if (rare.empty() || uncommon.size() < 3 || common.size() < 11) return std::nullopt;
    // The ratings map has no fixed order, so without sorting the same seed could deal different
    // packs.
    std::sort(rare.begin(), rare.end());
    std::sort(uncommon.begin(), uncommon.end());
    std::sort(common.begin(), common.end());

    SimDraft draft;
    draft.set = std::string(set);
    draft.format = std::string(format);
    draft.catalog_revision = catalog.catalog_revision;
    draft.catalog_raw_evidence = catalog.raw_evidence;
    draft.seed = seed;
    DealRng rng(seed);
    draft.packs.assign(ROUNDS, std::vector<CardList>(SEATS));
    for (auto& round : draft.packs) {
        for (auto& pack : round) {
            pack.reserve(PACK_SIZE);
            draw_distinct(rare, 1, rng, pack);
            draw_distinct(uncommon, 3, rng, pack);
            draw_distinct(common, 11, rng, pack);
        }
    }
    // Copies, because play removes cards from the open packs while the deal stays whole for
    // replay.
    draft.open_packs = draft.packs[0];
    draft.current_pack = draft.open_packs[0];
    draft.seen = draft.current_pack;
    draft.bot_pools.assign(SEATS, {});
    if (tavo_base::text::ascii_lower(set) == "lci") draft.attrs = lci::card_attrs();
    return draft;
}

tavo_base::Result<std::vector<CardList>> seen_packs_by_seat(const SimDraft& draft) {
    if (!table_shape_ok(draft)) return tavo_base::fail(std::string(MALFORMED));
    std::vector<CardList> seen(SEATS);
    // A finished draft has pack number 3 but its last round is index 2.
    const std::uint32_t last = std::min<std::uint32_t>(draft.pack_number, 2);
    std::vector<CardList> open;
    for (std::uint32_t r = 0; r <= last; ++r) {
        open = draft.packs[r];
        // Earlier rounds are replayed in full, the current one up to its pick number. At pick 4
        // each seat looks at five packs and takes four cards, so the inner loop looks once more
        // before it stops.
        const std::uint32_t picks = r < draft.pack_number ? 15 : draft.pick_number;
        for (std::uint32_t k = 0; k <= picks; ++k) {
            for (std::size_t s = 0; s < SEATS; ++s) {
                seen[s].insert(seen[s].end(), open[s].begin(), open[s].end());
            }
            if (k == picks) break;
            const std::size_t idx = std::size_t{r} * PACK_SIZE + k;
            for (std::size_t s = 0; s < SEATS; ++s) {
                const std::uint32_t card = s == 0 ? draft.pool[idx] : draft.bot_pools[s][idx];
                // A recorded card must be in the pack its seat holds at that moment. All eight
                // picks come out before the packs move.
                if (!remove_first(open[s], card)) return tavo_base::fail(std::string(MALFORMED));
                if (s == 0) seen[0].push_back(card);
            }
            pass_packs(open, r);
        }
    }
    // Card order counts here too, since erasing keeps the order of the rest.
    if (open != draft.open_packs || open[0] != draft.current_pack) {
        return tavo_base::fail(std::string(MALFORMED));
    }
    return seen;
}

std::vector<std::string> seen_color_strings(const CardList& ids, const RatingsMap& ratings) {
    std::vector<std::string> colors;
    colors.reserve(ids.size());
    // The result stays in step with the ids, duplicates included, so positions can be matched.
    for (const std::uint32_t id : ids) {
        const auto it = ratings.find(id);
        colors.push_back(it == ratings.end() ? std::string() : it->second.color);
    }
    return colors;
}

namespace {

// Both forms from one list of fields; values are copied node by node, never through text.
template <class Json>
Json draft_json(const SimDraft& draft) {
    Json evidence = Json::object();
    // Ids are sorted as numbers, so ordered output has "7" before "10"; plain JSON sorts its keys
    // as text and puts "10" first.
    for (const std::uint32_t id : sorted_keys(draft.catalog_raw_evidence)) {
        evidence.emplace(std::to_string(id), Json(draft.catalog_raw_evidence.at(id)));
    }
    Json attrs = Json::object();
    for (const std::uint32_t id : sorted_keys(draft.attrs)) {
        attrs.emplace(std::to_string(id), Json(strategy::to_json(draft.attrs.at(id))));
    }
    Json out = Json::object();
    out["set"] = draft.set;
    out["format"] = draft.format;
    out["catalog_revision"] = draft.catalog_revision;
    out["catalog_raw_evidence"] = std::move(evidence);
    out["seed"] = draft.seed;
    out["pack_number"] = draft.pack_number;
    out["pick_number"] = draft.pick_number;
    out["pool"] = draft.pool;
    out["current_pack"] = draft.current_pack;
    out["packs"] = draft.packs;
    out["open_packs"] = draft.open_packs;
    out["bot_pools"] = draft.bot_pools;
    out["attrs"] = std::move(attrs);
    out["seen"] = draft.seen;
    out["done"] = draft.done;
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(const SimDraft& draft) {
    return draft_json<nlohmann::ordered_json>(draft);
}

nlohmann::json to_plain_json(const SimDraft& draft) { return draft_json<nlohmann::json>(draft); }

}  // namespace tavo_draft::sim
