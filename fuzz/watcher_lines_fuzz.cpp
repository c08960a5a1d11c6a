// The watcher's line tests on every line of the input, and the catch-up start offset of a log
// whose contents are the input: an offset inside the file at a line start, or the tail fallback.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/runtime/line_dispatch.hpp"
#include "app/runtime/log_watcher.hpp"
#include "fuzz/fuzz_support.hpp"
#include "log/line_parser.hpp"

namespace tavo_fuzz {
namespace {

std::size_t line_start_before(std::string_view text, std::size_t index) {
    if (index == 0) return 0;
    const std::size_t newline = text.rfind('\n', index - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

// The start offset of a log held whole in memory (smaller than the window), for comparison
// with the watcher's search of the file piece by piece.
tavo_overlay_lib::ReplayStart start_in_memory(std::string_view text) {
    constexpr std::string_view key = "\"deckCards\"";
    const std::uint64_t tail = tavo_overlay_lib::k_fallback_tail_bytes;
    const std::size_t playing = text.rfind("MatchGameRoomStateType_Playing");
    if (playing == std::string_view::npos) {
        return text.size() > tail ? tavo_overlay_lib::ReplayStart{text.size() - tail, true}
                                  : tavo_overlay_lib::ReplayStart{0, false};
    }
    const std::size_t line = line_start_before(text, playing);
    std::size_t chosen = line;
    if (line >= key.size()) {
        const std::size_t deck = text.rfind(key, line - key.size());
        if (deck != std::string_view::npos) {
            const std::size_t deck_line = line_start_before(text, deck);
            if (line - deck_line <= tavo_overlay_lib::k_deck_lead_limit_bytes) chosen = deck_line;
        }
    }
    return {chosen, false};
}

}  // namespace

int one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    for (std::string_view line : split(text, "\n")) {
        if (tavo_overlay_lib::line_has_full_game_state(line) &&
            line.find("GameStateType_Full") == std::string_view::npos) {
            std::abort();
        }
        if (tavo_overlay_lib::is_client_loading_line(line) &&
            line.find("anifest") == std::string_view::npos) {
            std::abort();
        }
        (void)tavo_log::is_draft_completion_line(line);
        (void)tavo_overlay_lib::is_match_end_line(line);
    }

    const std::filesystem::path log = scratch_dir() / "Player.log";
    write_file(log, text, false);
    const auto start = tavo_overlay_lib::recent_match_replay_start(log, size);
    if (start.offset > size) std::abort();
    if (size <= tavo_overlay_lib::k_fallback_tail_bytes) {
        // Within the window and below the tail: the start of a line, 0 without a running match.
        const bool playing = text.find("MatchGameRoomStateType_Playing") != std::string_view::npos;
        if (start.skip_partial || (!playing && start.offset != 0)) std::abort();
        if (start.offset > 0 && text[start.offset - 1] != '\n') std::abort();
    }
    if (size < tavo_overlay_lib::k_replay_window_bytes) {
        const auto expected = start_in_memory(text);
        if (start != expected) std::abort();
        if (tavo_overlay_lib::recent_match_replay_start(log, size, 64) != expected) std::abort();
    }
    // A length the file does not reach is read as far as the file goes.
    (void)tavo_overlay_lib::recent_match_replay_start(log, size + 4096);
    return 0;
}

}  // namespace tavo_fuzz
