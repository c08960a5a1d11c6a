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
    // A length the file does not reach is read as far as the file goes.
    (void)tavo_overlay_lib::recent_match_replay_start(log, size + 4096);
    return 0;
}

}  // namespace tavo_fuzz
