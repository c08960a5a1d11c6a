/*
 * Builds the two halves as separate files beside the target, then joins them, drafts first, and
 * removes each part once copied.
 */
#include "bench/mixed_log.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench/game_generator.hpp"
#include "bench/log_generator.hpp"

namespace tavo_bench {

bool write_drafts_and_games(const std::filesystem::path& path, std::uint64_t bytes) {
    const std::filesystem::path drafts = path.string() + ".drafts";
    const std::filesystem::path games = path.string() + ".games";
    if (auto wrote = write_generated_log(drafts, bytes / 2, 7); !wrote) {
        std::fprintf(stderr, "draft log: %s\n", wrote.error().c_str());
        return false;
    }
    // Games come in whole matches: measure a few, then write enough for the other half.
    auto probe = write_generated_games(games, 8, 11);
    if (!probe || probe->bytes == 0) return false;
    // Scales the 8 probed matches to half of `bytes`: if they took 4 MB and the half is 100 MB,
    // 200 are written. It never goes below 8.
    const auto count = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(8, (bytes / 2) * 8 / probe->bytes));
    if (auto wrote = write_generated_games(games, count, 11); !wrote) {
        std::fprintf(stderr, "game log: %s\n", wrote.error().c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& part : {drafts, games}) {
        std::ifstream in(part, std::ios::binary);
        out << in.rdbuf();
        std::filesystem::remove(part);
    }
    // Also false if a part was empty, since inserting an empty buffer sets the stream's failbit.
    return static_cast<bool>(out);
}

}  // namespace tavo_bench
