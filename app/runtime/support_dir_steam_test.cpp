/*
 * Feeds Steam library lists to `steam_library_folders` as plain text, so no Steam installation is
 * needed. Well-formed lists are compared with the exact folders expected, in order; damaged ones
 * must give an error instead of the folders read before the damage. The last test's list is longer
 * than the bound and shows that surplus libraries are dropped without making the result an error.
 */
#include "app/runtime/support_dir_steam.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo_overlay_lib {
namespace {

using Paths = std::vector<std::filesystem::path>;

// The shape Steam writes today: numbered blocks with "path", size figures and an "apps" block.
constexpr std::string_view k_two_libraries = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/p/.local/share/Steam"
		"label"		""
		"contentid"		"4785114092453185416"
		"totalsize"		"0"
		"update_clean_bytes_tally"		"12419020"
		"time_last_update_verified"		"1734429182"
		"apps"
		{
			"228980"		"311123745"
			"2141910"		"20563427590"
		}
	}
	"1"
	{
		"path"		"/mnt/games/Steam Library"
		"label"		"fast disk"
		"apps"
		{
		}
	}
}
)";

TEST(SteamLibraryFolders, ReadsEveryPathEntryOfAWellFormedList) {
    struct Case {
        std::string_view text;
        Paths folders;
    };
    // In the second case the escapes inside the quoted path become a plain quote and a plain
    // backslash, the bare and the quoted /data/steam count as one folder, and relative/lib is
    // dropped. An empty text is a valid list of no folders.
    const Case cases[] = {
        {k_two_libraries, {"/home/p/.local/share/Steam", "/mnt/games/Steam Library"}},
        // Escapes, a comment, a bare word, a repeated and a relative folder.
        {R"(// written by hand
"libraryfolders" { "0" { "path" "/srv/My \"Games\"\\x" }
  "1" { path /data/steam } "2" { "path" "/data/steam" } "3" { "path" "relative/lib" } })",
         {"/srv/My \"Games\"\\x", "/data/steam"}},
        {R"("libraryfolders" { "contentstatsid" "-123" })", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto folders = steam_library_folders(c.text);
        ASSERT_TRUE(folders.has_value()) << c.text << ": " << folders.error();
        EXPECT_EQ(*folders, c.folders) << c.text;
    }
}

TEST(SteamLibraryFolders, ADamagedListIsAnError) {
    const std::string too_deep = std::string("\"a\" ") + [] {
        std::string nest;
        for (std::size_t i = 0; i <= k_max_library_list_depth; ++i) nest += "\"k\" { ";
        return nest;
    }();
    // The outer closing brace stands at the very end of the list, so half of the text leaves at
    // least that block open.
    const std::string cut_short(k_two_libraries.substr(0, k_two_libraries.size() / 2));
    for (const std::string& text :
         {cut_short, std::string(R"("libraryfolders" { "0" { "path" "/mnt/gam)"),
          std::string(R"("libraryfolders" { } })"), std::string(R"({ "path" "/x" })"),
          std::string(R"("libraryfolders" { "path" })"), too_deep}) {
        EXPECT_FALSE(steam_library_folders(text).has_value()) << text;
    }
}

TEST(SteamLibraryFolders, KeepsAtMostTheBoundedNumberOfLibraries) {
    std::string text = "\"libraryfolders\" {";
    // With a bound of 64 this writes 69 blocks, /lib/0 to /lib/68; the first 64 are kept, so the
    // last folder is /lib/63.
    for (std::size_t i = 0; i < k_max_steam_libraries + 5; ++i) {
        text += " \"" + std::to_string(i) + "\" { \"path\" \"/lib/" + std::to_string(i) + "\" }";
    }
    text += " }";
    auto folders = steam_library_folders(text);
    ASSERT_TRUE(folders.has_value());
    ASSERT_EQ(folders->size(), k_max_steam_libraries);
    EXPECT_EQ(folders->back(), std::filesystem::path("/lib/" + std::to_string(k_max_steam_libraries - 1)));
}

}  // namespace
}  // namespace tavo_overlay_lib
