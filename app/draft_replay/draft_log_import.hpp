#pragma once
// Rebuilds the drafts of a saved game log as journal records, without touching the live journal.
// The file is untrusted: it is read twice, line by line, under fixed budgets; the first pass
// measures and fingerprints it, the second parses it, and both fingerprints must agree. Every
// error sentence ends with "; history unchanged".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/draft_replay/draft_observation.hpp"
#include "app/draft_replay/draft_records.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib::draft_replay {

// Each budget is exceeded when its count goes above the limit; the limit itself is allowed.
struct ImportLimits {
    std::uint64_t input_bytes = 268435456;     // bytes of one pass, line feeds included
    std::uint64_t json_depth = 128;            // bracket nesting within one line
    std::uint64_t actions = 10000;             // observations plus completion markers
    std::uint64_t identity_bytes = 1024;       // one event name, draft id or session key
    std::uint64_t cards_per_observation = 128;
    std::uint64_t records = 1000;              // records of the scratch journal
    std::uint64_t card_entries = 100000;       // card entries held by the scratch journal
};

// A line holds at most this many bytes, its line feed included.
inline constexpr std::size_t k_max_import_line = 4194304;
inline constexpr std::size_t k_import_buffer = 8192;

// Reads lines from an open file descriptor through an 8192-byte buffer.
class BoundedLineReader {
public:
    explicit BoundedLineReader(int fd) : m_fd(fd) {}
    // Replaces `line` with the next line, its line feed included (the last may lack one): true;
    // false at the end of input, with `line` empty; or an I/O error text ("line exceeds bounded
    // parser limit" past 4194304 bytes). One string passed again and again keeps its capacity
    // (8192 bytes at least), so lines cost no allocation each.
    tavo_base::Result<bool> read_line(std::string& line);

private:
    int m_fd;
    char m_buffer[k_import_buffer];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// "draft log import rejected: {label} budget exceeded (limit {limit}); history unchanged".
std::string import_budget_error(std::string_view label, std::uint64_t limit);

// The observation with its draft id replaced by `id`.
DraftObservation observation_with_id(DraftObservation observation, std::string id);

// The records of every draft the log shows, in the order they were first seen; records without a
// pack or a choice are left out.
tavo_base::Result<std::vector<DraftRecord>> parse_draft_log(const std::filesystem::path& path);
tavo_base::Result<std::vector<DraftRecord>> parse_draft_log_with_limits(
    const std::filesystem::path& path, const ImportLimits& limits);

namespace testing_hooks {
// Called between the two passes with the log's path. Tests only.
inline std::function<void(const std::filesystem::path&)> between_import_passes;
}  // namespace testing_hooks

}  // namespace tavo_overlay_lib::draft_replay
