#pragma once
// The application's per-user support directory, where the catalog cache and the player's history
// live. Reads the environment only; nothing is created.

#include <filesystem>

namespace tavo_overlay_lib {

// HOME/AppData/Roaming/Tavo; HOME counts as empty when unset or not valid UTF-8, giving the
// relative path "AppData/Roaming/Tavo".
std::filesystem::path support_dir();

}  // namespace tavo_overlay_lib
