/*
 * Builds synthetic recordings whose ids, turns and life totals follow from the arguments, and
 * reads, writes and inspects files directly on disk. The file helpers bypass the replay store, so
 * a test can compare or plant exact bytes and permission bits independently of the store's own
 * reading and writing.
 */
#pragma once
// Recorded games and file helpers for the replay store tests.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/replay_records.hpp"

namespace tavo_overlay_lib::replay_store::testing {

// The fill is not checked, so the result is a hex id only when the caller passes a hex digit.
inline std::string hex_id(char fill) {
    return std::string(64, fill);
}

// A game of `frames` frames over turns 1, 1, 2, 2, ...; complete games end outside the game.
inline tavo_log::replay::ReplayGame make_game(const std::string& id, std::size_t frames,
                                              std::uint64_t recorded_at_ms = 1000,
                                              bool complete = false) {
    tavo_log::replay::ReplayGame game;
    game.meta.id = id;
    game.meta.event_id = "PremierDraft_BLB";
    game.meta.game_number = 1;
    game.meta.recorded_at_ms = recorded_at_ms;
    game.meta.frame_count = frames;
    game.meta.complete = complete;
    // Four frames give turns 1, 1, 2, 2, active players me, me, opponent, opponent, and life
    // totals 20, 19, 18, 17. With zero frames the game stays empty even when it is marked
    // complete.
    for (std::size_t i = 0; i < frames; ++i) {
        tavo_log::replay::ReplayFrame frame;
        frame.state.edit().deck_name = "Deck";
        frame.state.edit().deck = {{9, 2}, {10, 1}, {70001, 4}};
        frame.state.edit().in_game = !(complete && i + 1 == frames);
        frame.state.edit().life_me = 20 - static_cast<std::int64_t>(i);
        frame.turn.number = static_cast<std::uint32_t>(i / 2 + 1);
        frame.turn.active_player = i % 4 < 2 ? "me" : "opponent";
        tavo_log::gameplay::GameplayEvent event;
        event.seq = i + 1;
        event.game_epoch = 1;
        event.actor = "me";
        event.kind = "draw";
        event.certainty = "observed";
        frame.events.push_back(event);
        game.frames.push_back(std::move(frame));
        // Each entry pairs a turn with the index of its first frame: five frames give {1, 0}, {2,
        // 2}, {3, 4}.
        if (i % 2 == 0) game.meta.turns.push_back({static_cast<std::uint32_t>(i / 2 + 1), i});
    }
    return game;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes,
                        mode_t mode = 0600) {
    // Removing the old entry first means a symbolic link at this path is replaced, not written
    // through.
    std::filesystem::remove(path);
    {
        // The inner scope closes and flushes the stream before the mode changes; the explicit
        // chmod makes the result independent of the umask.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    ::chmod(path.c_str(), mode);
}

inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    // Because of lstat, a symbolic link reports its own mode, not its target's.
    return st.st_mode & 07777;
}

}  // namespace tavo_overlay_lib::replay_store::testing
