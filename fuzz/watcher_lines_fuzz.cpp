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

// The start of the last `needle` lying wholly before `high`.
std::size_t last_before(std::string_view text, std::string_view needle, std::size_t high) {
    if (high < needle.size()) return std::string_view::npos;
    return text.rfind(needle, high - needle.size());
}

// Where the course of the running match began, before `before`: the last join line, else the
// first draft line, moved to the time stamp line right before it; npos when neither is found.
std::size_t course_in_memory(std::string_view text, std::size_t before) {
    std::size_t at = std::string_view::npos;
    for (std::string_view join : {"==> Event_Join", "==> EventJoin"}) {
        const std::size_t found = last_before(text, join, before);
        if (found != std::string_view::npos && (at == std::string_view::npos || found > at)) at = found;
    }
    if (at == std::string_view::npos) {
        for (std::string_view draft : {"Draft.Notify", "DraftPack", "PlayerDraftMakePick",
                                       "BotDraftDraftPick", "PickGrpId"}) {
            const std::size_t found = text.find(draft);
            if (found != std::string_view::npos && found + draft.size() <= before && found < at) {
                at = found;
            }
        }
    }
    if (at == std::string_view::npos) return at;
    const std::size_t line = line_start_before(text, at);
    if (line == 0) return line;
    const std::size_t previous = line_start_before(text, line - 1);
    // Only a previous line of 64 bytes at most is looked at.
    if (line - previous > 64 || previous >= line - 1) return line;
    constexpr std::string_view prefix = "[UnityCrossThreadLogger]";
    const std::string_view stamp = text.substr(previous, line - 1 - previous);
    if (stamp.size() > prefix.size() && stamp.starts_with(prefix) &&
        stamp[prefix.size()] >= '0' && stamp[prefix.size()] <= '9') {
        return previous;
    }
    return line;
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
    const std::size_t course = course_in_memory(text, chosen);
    if (course < chosen) chosen = course;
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
