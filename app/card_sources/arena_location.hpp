#pragma once
// Where the game's card database is: the file or folder named by TAVO_ARENA_DATA_DIR. Asked afresh
// at every use; nothing is cached.

#include <filesystem>
#include <optional>
#include <span>

namespace tavo_overlay_lib {

// The game card database file, or absent: without TAVO_ARENA_DATA_DIR none is used. A variable
// naming an existing regular file gives that path unchanged; otherwise the named folder, its
// "Raw" and its "Downloads/Raw" subfolders are searched.
std::optional<std::filesystem::path> arena_card_database();

// The newest file named "Raw_CardDatabase_*.mtga" directly inside the folders, newest by
// modification time and then by path. Unreadable folders, entries and times are skipped.
std::optional<std::filesystem::path> arena_card_database_in(
    std::span<const std::filesystem::path> folders);

}  // namespace tavo_overlay_lib
