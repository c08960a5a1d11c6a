/*
 * Rebuilds what a draft record derives from its decisions, and compares or completes card lists.
 * recompute_record sorts the decisions, indexes them by pack and pick, and works out from that
 * index which prior pools are whole and whether the capture is. One walk over the decisions then
 * accumulates the pool and collects the notes. The index holds positions in the sorted vector, so
 * sorting must come first and the vector must keep its order and size while the index is in use.
 */
#include "app/draft_replay/recompute.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace tavo_overlay_lib::draft_replay {
namespace {

// Bounds the lookup tables. They have 65 entries so that coordinates 1 to 64 index them directly,
// with entry 0 unused.
constexpr std::uint32_t k_max_coordinate = 64;

bool in_range(std::uint32_t number) { return number >= 1 && number <= k_max_coordinate; }

// True for an empty list as well, which is why single_choice tests for emptiness first.
bool all_single(const std::vector<ReplayCard>& cards) {
    return std::all_of(cards.begin(), cards.end(), [](const ReplayCard& c) { return c.qty == 1; });
}

// A pick taken one card of each: it can end a pack and counts as a complete earlier pick.
bool single_choice(const DraftDecision& decision) {
    return !decision.chosen.empty() && all_single(decision.chosen);
}

// The decisions indexed by coordinates within 1..64 (the first one at each), with each pack's
// end pick: the one pick whose pack held only the cards taken, when exactly one qualifies.
class PickIndex {
public:
    explicit PickIndex(const std::vector<DraftDecision>& decisions) : m_decisions(decisions) {
        // Position 0 is a valid decision, so empty slots need a marker of their own instead of
        // zero.
        for (auto& row : m_first) row.fill(k_none);
        std::array<std::uint32_t, k_max_coordinate + 1> end_candidates{};
        for (std::size_t i = 0; i < decisions.size(); ++i) {
            const DraftDecision& d = decisions[i];
            if (!in_range(d.pack_number) || !in_range(d.pick_number)) continue;
            std::size_t& first = m_first[d.pack_number][d.pick_number];
            // Among duplicates at one coordinate the first in sorted order wins. The end pick
            // count below still sees every duplicate, so two qualifying decisions at the same pick
            // leave the end undetermined.
            if (first == k_none) first = i;
            // Compares the number of entries, not the ids: a pack of one card with one card chosen
            // qualifies, and so does a pack of two with two chosen.
            if (single_choice(d) && d.pack && d.pack->size() == d.chosen.size()) {
                ++end_candidates[d.pack_number];
                m_end[d.pack_number] = d.pick_number;
            }
        }
        for (std::uint32_t r = 1; r <= k_max_coordinate; ++r) {
            // With picks 13 and 14 both qualifying, the count is 2 and the end becomes 0, so no
            // guess is made between them.
            if (end_candidates[r] != 1) m_end[r] = 0;
        }
    }

    // Null stands for both an out-of-range coordinate and a pick that was not recorded. Callers
    // treat the two alike, as unknown.
    const DraftDecision* at(std::uint32_t pack, std::uint32_t pick) const {
        if (!in_range(pack) || !in_range(pick)) return nullptr;
        const std::size_t index = m_first[pack][pick];
        return index == k_none ? nullptr : &m_decisions[index];
    }
    // 0 when undetermined.
    std::uint32_t end_pick(std::uint32_t pack) const { return in_range(pack) ? m_end[pack] : 0; }

private:
    static constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();
    // A reference, not a copy: the vector has to outlive the index, and reordering or resizing it
    // would make the stored positions wrong.
    const std::vector<DraftDecision>& m_decisions;
    std::array<std::array<std::size_t, k_max_coordinate + 1>, k_max_coordinate + 1> m_first;
    std::array<std::uint32_t, k_max_coordinate + 1> m_end{};
};

// Per pack, the answers of the prior-pool check in constant time: whether every pick up to the
// end pick was taken one card each, and the first pick without a recorded choice.
class PriorPool {
public:
    explicit PriorPool(const PickIndex& index) {
        bool earlier_whole = true;
        for (std::uint32_t r = 1; r <= k_max_coordinate; ++r) {
            // Stored before pack r itself is judged, so it speaks of the packs before r; for pack
            // 1 it is true. Once one pack is not whole, all later ones get false.
            m_earlier_whole[r] = earlier_whole;
            const std::uint32_t end = index.end_pick(r);
            bool whole = end != 0;
            for (std::uint32_t q = 1; whole && q <= end; ++q) {
                const DraftDecision* d = index.at(r, q);
                whole = d != nullptr && single_choice(*d);
            }
            earlier_whole = earlier_whole && whole;
            std::uint32_t q = 1;
            // Within a pack any recorded choice will do, even one with a quantity of 2. If all 64
            // picks have a choice, the gap ends at 65, beyond every valid pick.
            while (q <= k_max_coordinate && index.at(r, q) != nullptr &&
                   !index.at(r, q)->chosen.empty()) {
                ++q;
            }
            m_first_gap[r] = q;
        }
    }

    bool complete(std::uint32_t pack, std::uint32_t pick) const {
        if (!in_range(pack) || !in_range(pick)) return false;
        // The gap pick itself still has a whole prior pool, since its own choice is not part of
        // it. With pick 5 missing, pick 5 passes and pick 6 does not.
        return m_earlier_whole[pack] && pick <= m_first_gap[pack];
    }

private:
    std::array<bool, k_max_coordinate + 1> m_earlier_whole{};
    std::array<std::uint32_t, k_max_coordinate + 1> m_first_gap{};
};

// A completed record holds the whole draft: three packs, each walked back from its end pick with
// pack contents exactly the cards taken at that pick and every later one, and nothing else.
bool whole_capture(const std::vector<DraftDecision>& decisions, const PickIndex& index) {
    if (decisions.empty()) return false;
    std::uint32_t largest_pack = 0;
    for (const DraftDecision& d : decisions) largest_pack = std::max(largest_pack, d.pack_number);
    // Stops at fewer packs as well as more: a draft with a fourth pack fails here even if its
    // first three are perfect.
    if (largest_pack != 3) return false;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        const std::uint32_t end = index.end_pick(k);
        if (end == 0) return false;
        std::size_t taken = 0;
        // Going backwards, taken is the number of cards that must still be in the pack. With end
        // pick 14 and one card per pick, pick 14 needs a pack of 1, pick 13 a pack of 2, and pick
        // 1 a pack of 14.
        for (std::uint32_t p = end; p >= 1; --p) {
            const DraftDecision* d = index.at(k, p);
            if (d == nullptr || !single_choice(*d) || !d->pack) return false;
            taken += d->chosen.size();
            if (d->pack->size() != taken) return false;
        }
    }
    // The walk above looks up expected coordinates and cannot notice extra decisions, such as pick
    // 0 or a pick after the end, so every decision is checked once more.
    return std::all_of(decisions.begin(), decisions.end(), [&](const DraftDecision& d) {
        return d.pack_number >= 1 && d.pack_number <= 3 && d.pick_number >= 1 &&
               d.pick_number <= index.end_pick(d.pack_number);
    });
}

// The map is keyed by arena id, so the list comes out in ascending id order whatever the order of
// the picks.
std::vector<ReplayCard> pool_cards(const std::map<std::uint32_t, ReplayCard>& pool) {
    std::vector<ReplayCard> out;
    out.reserve(pool.size());
    for (const auto& [id, card] : pool) out.push_back(card);
    return out;
}

bool is_placeholder_name(const std::string& name) {
    return name.size() >= 6 && name.starts_with("Card #");
}

}  // namespace

bool add_note(std::vector<std::string>& notes, std::string_view text) {
    if (std::find(notes.begin(), notes.end(), text) != notes.end()) return false;
    notes.emplace_back(text);
    return true;
}

// Running this twice gives the same record: derived notes are removed before they are added again,
// and pools are rebuilt from the choices, not extended.
void recompute_record(DraftRecord& record) {
    // The notes worked out below go and come again; any other note stays, the one of a partial
    // capture while the capture is not whole.
    std::erase_if(record.notes, [](const std::string& note) {
        return note == k_note_missing_pack || note == k_note_missing_pick ||
               note == k_note_partial_pool;
    });
    // A stable sort keeps duplicates of a coordinate in their stored order, and that decides which
    // one PickIndex treats as the first.
    std::stable_sort(record.decisions.begin(), record.decisions.end(),
                     [](const DraftDecision& a, const DraftDecision& b) {
                         return std::pair(a.pack_number, a.pick_number) <
                                std::pair(b.pack_number, b.pick_number);
                     });
    // The checks read the sorted decisions before the walk below rewrites their pools; they read
    // only coordinates, packs and choices, which the walk leaves alone.
    const PickIndex index(record.decisions);
    const PriorPool prior(index);
    const bool whole = record.status == DraftStatus::Completed && whole_capture(record.decisions, index);

    std::map<std::uint32_t, ReplayCard> pool;
    bool missing_pack = false;
    bool missing_pick = false;
    bool partial_pool = false;
    std::uint64_t pick_count = 0;
    for (DraftDecision& decision : record.decisions) {
        // Taken before this pick's cards are added, so the pool shows what was held when the
        // choice was made.
        decision.pool_before = pool_cards(pool);
        decision.pool_before_complete = prior.complete(decision.pack_number, decision.pick_number);
        for (const ReplayCard& card : decision.chosen) {
            auto [entry, added] = pool.try_emplace(card.arena_id, card);
            // The copied card brings its own quantity along. Resetting it makes each chosen entry
            // count as one copy, so an entry with quantity 2 still adds 1. The increment stops at
            // the largest value instead of wrapping to 0.
            if (added) entry->second.qty = 0;
            if (entry->second.qty < std::numeric_limits<std::uint32_t>::max()) ++entry->second.qty;
            // The latest copy supplies the display data. Lists already stored in pool_before are
            // copies and keep the older values.
            entry->second.name = card.name;
            entry->second.image = card.image;
            entry->second.art_crop = card.art_crop;
            entry->second.mana_cost = card.mana_cost;
        }
        missing_pack = missing_pack || !decision.pack;
        missing_pick = missing_pick || decision.chosen.empty();
        partial_pool = partial_pool || !decision.pool_before_complete;
        if (!decision.chosen.empty()) ++pick_count;
    }
    record.final_pool = pool_cards(pool);
    record.pick_count = pick_count;
    record.complete = whole;
    record.final_pool_complete = whole;
    // This note is not added here, only withdrawn once the capture proves whole.
    if (whole) std::erase(record.notes, k_note_partial_capture);
    if (missing_pack) add_note(record.notes, k_note_missing_pack);
    if (missing_pick) add_note(record.notes, k_note_missing_pick);
    if (partial_pool) add_note(record.notes, k_note_partial_pool);
}

bool same_recorded_cards(const std::vector<ReplayCard>& a, const std::vector<ReplayCard>& b) {
    if (a.size() != b.size()) return false;
    const auto pairs = [](const std::vector<ReplayCard>& cards) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        out.reserve(cards.size());
        for (const ReplayCard& card : cards) out.emplace_back(card.arena_id, card.qty);
        // Sorting removes order but does not add up quantities: two entries of card 1 differ from
        // one entry with quantity 2.
        std::sort(out.begin(), out.end());
        return out;
    };
    return pairs(a) == pairs(b);
}

bool enrich_recorded_cards(std::vector<ReplayCard>& stored, const std::vector<ReplayCard>& fresh) {
    bool changed = false;
    for (ReplayCard& card : stored) {
        const auto match = std::find_if(fresh.begin(), fresh.end(), [&](const ReplayCard& c) {
            return c.arena_id == card.arena_id;
        });
        if (match == fresh.end()) continue;
        // Comparing with a copy reports real changes only. An absent image filled from a card that
        // has none either leaves the card equal, so it does not count.
        const ReplayCard before = card;
        if (is_placeholder_name(card.name) && !is_placeholder_name(match->name)) {
            card.name = match->name;
        }
        if (!card.image) card.image = match->image;
        if (!card.art_crop) card.art_crop = match->art_crop;
        if (card.mana_cost.empty()) card.mana_cost = match->mana_cost;
        changed = changed || card != before;
    }
    return changed;
}

std::vector<std::uint32_t> recorded_card_ids(const DraftRecord& record) {
    // The set removes repeats and sorts. pool_before is not visited, because recompute_record
    // builds it from chosen cards, whose ids are collected here anyway.
    std::set<std::uint32_t> ids;
    for (const ReplayCard& card : record.final_pool) ids.insert(card.arena_id);
    for (const DraftDecision& decision : record.decisions) {
        if (decision.pack) {
            for (const ReplayCard& card : *decision.pack) ids.insert(card.arena_id);
        }
        for (const ReplayCard& card : decision.chosen) ids.insert(card.arena_id);
    }
    return {ids.begin(), ids.end()};
}

}  // namespace tavo_overlay_lib::draft_replay
