#pragma once
// A game log of drafts and games, as a player who drafts and then plays writes it: the
// drafts-and-ranks log of `write_generated_log` followed by whole matches of
// `write_generated_games`, each about half of `bytes`.

#include <cstdint>
#include <filesystem>

namespace tavo_bench {

// Prints what failed and answers false when a part cannot be written.
bool write_drafts_and_games(const std::filesystem::path& path, std::uint64_t bytes);

}  // namespace tavo_bench
