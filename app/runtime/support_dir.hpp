#pragma once
// The application's per-user support directory, where the catalog cache and the player's history
// live, and the game log's path. Nothing is created.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <vector>

namespace tavo_overlay_lib {

// HOME/AppData/Roaming/Tavo; HOME counts as empty when unset or not valid UTF-8, giving the
// relative path "AppData/Roaming/Tavo".
std::filesystem::path support_dir();

// The path the game writes its log to on Windows, under `home`.
std::filesystem::path windows_game_log(const std::filesystem::path& home);

// The places the game's log can be under `home`, in the order they are looked at: the Windows
// path, then the path inside each Wine prefix the game is installed in by Steam's Proton (every
// Steam root and every library its libraryfolders.vdf lists), Lutris, Bottles (Flatpak and native)
// and plain Wine. A component "*" stands for any folder.
std::vector<std::filesystem::path> game_log_places(const std::filesystem::path& home);

// Of the files the places name (a "*" matched against at most a bounded number of folders,
// symbolic links followed), the one written last; the earlier place wins a tie.
std::optional<std::filesystem::path> newest_game_log(const std::vector<std::filesystem::path>& places);

// TAVO_LOG_PATH when set (also when empty, giving the empty path), unchanged; otherwise the newest
// log of the places under HOME, else the Windows path under HOME. HOME counts as empty when unset
// or not valid UTF-8.
std::filesystem::path log_path();

// The path to open now, given the path `chosen` at start-up: `chosen` when TAVO_LOG_PATH is set,
// else the newest log under HOME searched again at each call (`chosen` when there is none). Says
// on `out` once which path it follows ("[watcher] following PATH") and, while none exists, once
// which places it looked in.
std::function<std::filesystem::path()> game_log_follower(std::filesystem::path chosen,
                                                         std::ostream& out);

}  // namespace tavo_overlay_lib
