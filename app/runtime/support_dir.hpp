#pragma once
// The application's per-user support directory, where the catalog cache and the player's history
// live, and the game log's path. Read the environment only; nothing is created.

#include <filesystem>

namespace tavo_overlay_lib {

// HOME/AppData/Roaming/Tavo; HOME counts as empty when unset or not valid UTF-8, giving the
// relative path "AppData/Roaming/Tavo".
std::filesystem::path support_dir();

// TAVO_LOG_PATH when set (also when empty, giving the empty path), unchanged; otherwise
// HOME/AppData/LocalLow/Wizards Of The Coast/MTGA/Player.log, HOME counting as empty when unset
// or not valid UTF-8.
std::filesystem::path log_path();

}  // namespace tavo_overlay_lib
