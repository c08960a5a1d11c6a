// Supplemental rating packs (one pack or an array, named or positional records), then what the
// ranking does with their rows: name matching, grade and labelled-score reading, and consensus.

#include <cstdint>
#include <cstdlib>

#include "draft/ratings/consensus.hpp"
#include "draft/ratings/supplemental.hpp"
#include "fuzz/fuzz_support.hpp"

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    (void)tavo_draft::grade_score(text);
    (void)tavo_draft::normalize_card_name(text);
    auto packs = tavo_draft::read_supplemental_input(text);
    if (!packs) return 0;
    tavo_draft::SupplementalMap rows;
    for (const tavo_draft::SupplementalRatingPack& pack : *packs) {
        for (const tavo_draft::SupplementalRating& rating : pack.ratings) {
            if (rating.grade) (void)tavo_draft::grade_score(*rating.grade);
            if (rating.note) (void)tavo_draft::rating_after_label(*rating.note, pack.label());
            rows[tavo_draft::normalize_card_name(rating.name)].emplace_back(pack.label(), rating);
        }
    }
    for (const auto& [name, card_rows] : rows) {
        const auto [scores, notes] = tavo_draft::consensus_for_card(card_rows);
        // At most one score and one note come from each row.
        if (scores.size() > card_rows.size() || notes.size() > card_rows.size()) std::abort();
    }
    return 0;
}
