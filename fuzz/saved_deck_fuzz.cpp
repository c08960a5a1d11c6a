// The saved course deck of a log line: whatever is accepted is a non-empty map of non-zero ids
// and quantities adding up to at most 250; the event name is the input's first line.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/deck/saved_deck.hpp"
#include "fuzz/fuzz_support.hpp"

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tavo_fuzz::as_text(data, size);
    const std::size_t newline = input.find('\n');
    const std::string_view event =
        newline == std::string_view::npos ? std::string_view("E") : input.substr(0, newline);
    const std::string_view line =
        newline == std::string_view::npos ? input : input.substr(newline + 1);
    const auto deck = tavo_overlay_lib::deck_stats::saved_deck(line, event);
    if (!deck) return 0;
    if (deck->empty()) std::abort();
    std::uint64_t total = 0;
    for (const auto& [id, qty] : *deck) {
        if (id == 0 || qty == 0) std::abort();
        total += qty;
    }
    if (total > tavo_overlay_lib::deck_stats::k_saved_deck_max_cards) std::abort();
    return 0;
}
