// The draft-log import parser over a file holding the input, with small budgets: it either fails
// with one sentence of its own form or rebuilds records within the budgets, and the same file
// parsed again gives the same answer.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/draft_replay/draft_log_import.hpp"
#include "fuzz/fuzz_support.hpp"

namespace draft_replay = tavo_overlay_lib::draft_replay;

namespace {

// Sums the final pool and, for each decision, its pack, its chosen cards and the pool before it,
// so a card counts again in every list that holds it. Packs of 3 and 2, one card chosen from each,
// earlier pools of 0 and 1 and a final pool of 2 give 2 + 4 + 4 = 10.
std::uint64_t card_entries(const draft_replay::DraftRecord& record) {
    std::uint64_t total = record.final_pool.size();
    for (const auto& decision : record.decisions) {
        // An absent pack adds nothing; the parentheses keep the other sizes out of the
        // conditional.
        total += (decision.pack ? decision.pack->size() : 0) + decision.chosen.size() +
                 decision.pool_before.size();
    }
    return total;
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = tavo_fuzz::scratch_dir() / "Player.log";
    tavo_fuzz::write_file(path, tavo_fuzz::as_text(data, size), false);
    const draft_replay::ImportLimits limits{
        .input_bytes = 1 << 20,
        .json_depth = 32,
        .actions = 200,
        .identity_bytes = 64,
        .cards_per_observation = 32,
        .records = 8,
        .card_entries = 4000,
    };
    const auto first = draft_replay::parse_draft_log_with_limits(path, limits);
    if (!first) {
        const std::string& error = first.error();
        if (!error.starts_with("draft log import ") || !error.ends_with("; history unchanged")) std::abort();
    } else {
        if (first->size() > limits.records) std::abort();
        std::uint64_t entries = 0;
        for (const auto& record : *first) {
            // An empty result passes, but a record needs an id and at least one decision.
            if (record.id.empty() || record.decisions.empty()) std::abort();
            for (const auto& decision : record.decisions) {
                if (decision.pack_number < 1 || decision.pack_number > 64 || decision.pick_number < 1 ||
                    decision.pick_number > 64) {
                    std::abort();
                }
            }
            entries += card_entries(record);
        }
        // The budget spans all records together: eight of 600 entries make 4800 and abort, though
        // each is below 4000.
        if (entries > limits.card_entries) std::abort();
    }
    const auto second = draft_replay::parse_draft_log_with_limits(path, limits);
    if (first.has_value() != second.has_value()) std::abort();
    // Both results are in the same state here, so reading the second's value or error by the
    // first's state is valid.
    if (first ? *first != *second : first.error() != second.error()) std::abort();
    return 0;
}
