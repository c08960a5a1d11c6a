#pragma once
// Writes a realistic game log of a chosen size for the log-reading benchmark.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavo_bench {

// Draft joins, packs and picks, rank lines, course lists, match starts and results, time stamps,
// and large game-server state lines as filler, until the file holds at least `bytes` bytes.
tavo_base::Result<void> write_generated_log(const std::filesystem::path& path, std::uint64_t bytes,
                                            std::uint32_t seed);

// A card of the set a sample draft is drawn from.
struct SampleCard {
    std::uint32_t arena_id = 0;
    std::string rarity;  // "common", "uncommon", "rare", "mythic"
    std::string color;   // colour letters, empty for colourless
};

// The game-log lines of one whole Premier Draft of `event_name`: the join, then 3 packs of 14
// picks, each a pack notification followed by the pick request of one card of that pack, and
// the completion request. Packs go round a table of eight, so late picks see what the other
// seats left; each pack holds one rare or mythic, three uncommons and ten commons. The picks
// favour two colours chosen from the seed. The same cards and seed give the same text.
std::string sample_draft_log(const std::vector<SampleCard>& cards, const std::string& event_name,
                             std::uint32_t seed);

}  // namespace tavo_bench
