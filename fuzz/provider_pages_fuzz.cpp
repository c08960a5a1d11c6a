// Provider documents a supplemental pack carries, through every parser that re-derives ratings
// from them: the community tier sheet, the Limited Level-Ups tier list, the Draftsim rating
// script, the AetherHub ratings page and the Card Game Base tier list, with the HTML-to-text
// step they share, and pack text read as a map of usable ratings.

#include <cstdint>
#include <cstdlib>

#include "draft/ratings/provider_parsers.hpp"
#include "draft/ratings/supplemental_loader.hpp"
#include "draft/ratings/tier_parsers.hpp"
#include "fuzz/fuzz_support.hpp"

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    (void)tavo_draft::tokenize_sheet(text);
    (void)tavo_draft::parse_community_tier_sheet(text);
    (void)tavo_draft::parse_limitedlevelups_tier_list(text);
    (void)tavo_draft::html_text(text);
    (void)tavo_draft::scan_draftsim_entries(text);
    (void)tavo_draft::parse_draftsim_ratings(text);
    (void)tavo_draft::parse_aetherhub_ratings(text);
    (void)tavo_draft::parse_cardgamebase_tier_list(text);
    (void)tavo_draft::supplemental_ratings_from_json(text);
    return 0;
}
