#pragma once
// Steam's list of game libraries ("libraryfolders.vdf"): the folders of its "path" entries.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavo_overlay_lib {

// A list file larger than this is not read; Steam writes a few kilobytes.
inline constexpr std::size_t k_max_library_list_bytes = 1'048'576;
// At most this many libraries are taken from one list, and blocks nest at most this deep.
inline constexpr std::size_t k_max_steam_libraries = 64;
inline constexpr std::size_t k_max_library_list_depth = 16;

// The absolute folders named by the "path" entries of a libraryfolders.vdf text, in file order,
// duplicates and relative paths left out. Keys and values are quoted texts (backslash escapes
// \\ \" \n \t) or bare words, blocks sit in braces, "//" starts a comment. A text that is not of
// that shape (an open quote or block, a stray brace, blocks nested too deep) is an error.
tavo_base::Result<std::vector<std::filesystem::path>> steam_library_folders(std::string_view text);

}  // namespace tavo_overlay_lib
