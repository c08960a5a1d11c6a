#include "app/runtime/support_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include "app/runtime/support_dir_steam.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib {

namespace {

namespace fs = std::filesystem;

// The game's Steam app id and the folder names of its log inside a Windows user's profile.
constexpr const char* k_steam_app_id = "2141910";
constexpr const char* k_log_tail[] = {"AppData", "LocalLow", "Wizards Of The Coast", "MTGA",
                                      "Player.log"};
// A "*" looks at no more than this many entries of one folder.
constexpr std::size_t k_max_folder_entries = 256;

fs::path home() {
    const char* value = std::getenv("HOME");
    if (value == nullptr || !tavo_base::text::is_valid_utf8(value)) return {};
    return value;
}

fs::path with_log_tail(fs::path user) {
    for (const char* part : k_log_tail) user /= part;
    return user;
}

// Under a Wine prefix's drive, the log of any user.
fs::path any_user_log(const fs::path& prefix) { return with_log_tail(prefix / "drive_c" / "users" / "*"); }

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The Steam root and the libraries its list names; a missing or damaged list adds nothing.
std::vector<fs::path> steam_libraries(const fs::path& root) {
    std::vector<fs::path> libraries{root};
    for (const fs::path& list : {root / "steamapps" / "libraryfolders.vdf",
                                root / "config" / "libraryfolders.vdf"}) {
        auto text = tavo_base::read_file(list, k_max_library_list_bytes);
        if (!text) continue;
        auto folders = steam_library_folders(*text);
        if (!folders) continue;
        for (fs::path& folder : *folders) {
            if (std::find(libraries.begin(), libraries.end(), folder) == libraries.end()) {
                libraries.push_back(std::move(folder));
            }
        }
    }
    return libraries;
}

// The folders under `folder` (links to folders included), by name, at most a bounded number.
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (std::size_t seen = 0; !error && it != fs::directory_iterator() && seen < k_max_folder_entries;
         it.increment(error), ++seen) {
        if (is_folder(it->path())) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The paths a place names: its "*" components matched against existing folders.
std::vector<fs::path> expand(const fs::path& place) {
    std::vector<fs::path> paths{fs::path()};
    for (const fs::path& part : place) {
        std::vector<fs::path> next;
        for (const fs::path& path : paths) {
            if (part != "*") {
                next.push_back(path / part);
                continue;
            }
            for (fs::path& folder : subfolders(path)) next.push_back(std::move(folder));
        }
        paths = std::move(next);
    }
    return paths;
}

std::optional<fs::file_time_type> log_written(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return written;
}

// What the follower has said, so each message comes once.
struct FollowerState {
    fs::path chosen;
    bool fixed = false;
    std::ostream* out = nullptr;
    std::optional<fs::path> following;
    bool told_missing = false;
};

fs::path follow(FollowerState& state) {
    const std::vector<fs::path> places =
        state.fixed ? std::vector<fs::path>{state.chosen} : game_log_places(home());
    const std::optional<fs::path> found = newest_game_log(places);
    if (!found) {
        if (!state.told_missing) {
            *state.out << "[watcher] no game log found; looked in:\n";
            for (const fs::path& place : places) *state.out << "[watcher]   " << place.string() << "\n";
            if (!state.fixed) {
                *state.out << "[watcher] set TAVO_LOG_PATH to the log's path to follow another file\n";
            }
            state.told_missing = true;
        }
        return state.chosen;
    }
    if (state.following != found) {
        *state.out << "[watcher] following " << found->string() << "\n";
        state.following = found;
    }
    return *found;
}

}  // namespace

fs::path support_dir() { return home() / "AppData" / "Roaming" / "Tavo"; }

fs::path windows_game_log(const fs::path& home) { return with_log_tail(home); }

std::vector<fs::path> game_log_places(const fs::path& home) {
    std::vector<fs::path> places{windows_game_log(home)};
    const fs::path steam_roots[] = {
        home / ".local" / "share" / "Steam",
        home / ".steam" / "steam",
        home / ".steam" / "debian-installation",
        home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
        home / "snap" / "steam" / "common" / ".local" / "share" / "Steam",
    };
    for (const fs::path& root : steam_roots) {
        if (!is_folder(root)) continue;
        for (const fs::path& library : steam_libraries(root)) {
            fs::path place = with_log_tail(library / "steamapps" / "compatdata" / k_steam_app_id /
                                           "pfx" / "drive_c" / "users" / "steamuser");
            if (std::find(places.begin(), places.end(), place) == places.end()) {
                places.push_back(std::move(place));
            }
        }
    }
    places.push_back(any_user_log(home / "Games" / "magic-the-gathering-arena"));
    places.push_back(any_user_log(home / ".var" / "app" / "com.usebottles.bottles" / "data" /
                                  "bottles" / "bottles" / "*"));
    places.push_back(any_user_log(home / ".local" / "share" / "bottles" / "bottles" / "*"));
    places.push_back(any_user_log(home / ".wine"));
    return places;
}

std::optional<fs::path> newest_game_log(const std::vector<fs::path>& places) {
    std::optional<fs::path> newest;
    fs::file_time_type newest_written{};
    for (const fs::path& place : places) {
        for (fs::path& path : expand(place)) {
            const std::optional<fs::file_time_type> written = log_written(path);
            if (!written || (newest && *written <= newest_written)) continue;
            newest = std::move(path);
            newest_written = *written;
        }
    }
    return newest;
}

fs::path log_path() {
    if (const char* value = std::getenv("TAVO_LOG_PATH")) return value;
    const fs::path base = home();
    return newest_game_log(game_log_places(base)).value_or(windows_game_log(base));
}

std::function<fs::path()> game_log_follower(fs::path chosen, std::ostream& out) {
    auto state = std::make_shared<FollowerState>();
    state->chosen = std::move(chosen);
    state->fixed = std::getenv("TAVO_LOG_PATH") != nullptr;
    state->out = &out;
    return [state] { return follow(*state); };
}

}  // namespace tavo_overlay_lib
