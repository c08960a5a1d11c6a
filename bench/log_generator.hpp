#pragma once
// Writes a realistic game log of a chosen size for the log-reading benchmark.

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace tavo_bench {

// Draft joins, packs and picks, rank lines, course lists, match starts and results, time stamps,
// and large game-server state lines as filler, until the file holds at least `bytes` bytes.
tavo_base::Result<void> write_generated_log(const std::filesystem::path& path, std::uint64_t bytes,
                                            std::uint32_t seed);

}  // namespace tavo_bench
