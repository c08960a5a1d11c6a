/*
 * Checks where the program's own folder lies and which game log it follows, with HOME and
 * TAVO_LOG_PATH set by the tests. The first tests compare paths and write no logs. The search
 * tests build a fake home in a temporary folder, point HOME at it and ask `log_path`; a table
 * pairs each layout with the log that should be chosen. Modification times matter there, since the
 * newest log wins. The last tests call the function made by `game_log_follower` repeatedly and
 * compare both the path it returns and the text it writes.
 */
#include "app/runtime/support_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

using tavo_base::testing::ScopedEnv;

// The existence check comes after the call: working out the path must not create even its first
// folder, AppData.
TEST(SupportDir, FollowsHomeAndCreatesNothing) {
    tavo_base::testing::TempDir dir;
    const ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(support_dir(), dir.path() / "AppData" / "Roaming" / "Tavo");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "AppData"));
}

TEST(SupportDir, UnsetOrInvalidHomeGivesTheRelativePath) {
    // The cast gives the list a single element type, which a bare nullptr beside string literals
    // would not allow. Null leaves HOME unset, and the bytes \xff\xfe are not valid UTF-8, so that
    // value is treated like a missing one.
    for (const char* value : {static_cast<const char*>(nullptr), "", "/home/\xff\xfe"}) {
        const ScopedEnv home("HOME", value);
        EXPECT_EQ(support_dir(), std::filesystem::path("AppData/Roaming/Tavo"))
            << (value ? value : "(unset)");
        EXPECT_TRUE(support_dir().is_relative());
    }
}

TEST(LogPath, FollowsTavoLogPathUnchangedElseTheGamesFolderUnderHome) {
    const ScopedEnv home("HOME", nullptr);
    const ScopedEnv unset("TAVO_LOG_PATH", nullptr);
    EXPECT_EQ(log_path(),
              std::filesystem::path("AppData/LocalLow/Wizards Of The Coast/MTGA/Player.log"));
    {
        const ScopedEnv set_home("HOME", "/home/p");
        EXPECT_EQ(log_path(), std::filesystem::path(
                                  "/home/p/AppData/LocalLow/Wizards Of The Coast/MTGA/Player.log"));
    }
    // A set variable is taken as it stands: an empty value gives an empty path and not the
    // default, a relative path stays relative, and the spaces around the file name are kept.
    for (const char* value : {"", "relative/log.txt", "/missing/ Player.log "}) {
        const ScopedEnv log("TAVO_LOG_PATH", value);
        EXPECT_EQ(log_path(), std::filesystem::path(value)) << value;
    }
}


namespace game_log_path {

namespace fs = std::filesystem;

// Must stay above `k_proton`, which is built from it: these constants are initialised in the order
// they are written.
const fs::path k_tail = "AppData/LocalLow/Wizards Of The Coast/MTGA/Player.log";

void put_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A log under the fake home, written `age` seconds before now.
fs::path put(const fs::path& home, const fs::path& relative, int age = 0) {
    const fs::path path = home / relative;
    fs::create_directories(path.parent_path());
    put_text(path, "[UnityCrossThreadLogger]\n");
    // The time is set explicitly because logs written moments apart could not be told apart
    // reliably by age; a larger `age` makes an older log.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
}


// The folder is inserted without escaping, so its path must hold no quote or backslash.
std::string library_list(const fs::path& library) {
    return "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
           "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"2141910\"\t\t\"20563427590\"\n\t\t}\n\t}\n}\n";
}

const fs::path k_proton = fs::path("steamapps/compatdata/2141910/pfx/drive_c/users/steamuser") / k_tail;

// One row of the table. The expected log comes from a function and not a fixed path because each
// row gets a home of its own.
struct HomeLayout {
    const char* name;
    // Lays the set-up out under the home; returns the log Tavo should follow (empty: none).
    std::function<fs::path(const fs::path& home)> lay_out;
};

const HomeLayout k_layouts[] = {
    {"windows path", [](const fs::path& h) { return put(h, k_tail); }},
    {"steam", [](const fs::path& h) { return put(h, ".local/share/Steam" / k_proton); }},
    {"steam link", [](const fs::path& h) { return put(h, ".steam/steam" / k_proton); }},
    {"steam debian", [](const fs::path& h) { return put(h, ".steam/debian-installation" / k_proton); }},
    {"steam flatpak",
     [](const fs::path& h) {
         return put(h, ".var/app/com.valvesoftware.Steam/.local/share/Steam" / k_proton);
     }},
    {"steam snap",
     [](const fs::path& h) { return put(h, "snap/steam/common/.local/share/Steam" / k_proton); }},
    {"steam library",
     [](const fs::path& h) {
         // The Steam root holds only the list here, while the log lies in the library it names, so
         // the row passes only if the list is read.
         put_text(h / ".local/share/Steam/steamapps/libraryfolders.vdf", library_list(h / "disk2/Lib"));
         return put(h, "disk2/Lib" / k_proton);
     }},
    {"steam library in config",
     [](const fs::path& h) {
         // The list is also looked for in `config`. This row gets no link at .steam/steam, so a
         // real folder is created there.
         put_text(h / ".steam/steam/config/libraryfolders.vdf", library_list(h / "ssd"));
         return put(h, "ssd" / k_proton);
     }},
    {"damaged library list",
     [](const fs::path& h) {
         // The text stops inside the quoted path, leaving the quote and both blocks open.
         put_text(h / ".local/share/Steam/steamapps/libraryfolders.vdf",
                  "\"libraryfolders\" { \"0\" { \"path\" \"" + (h / "disk2").string());
         put(h, "disk2" / k_proton);
         // This log is 60 seconds older than the one on disk2, so it wins only if nothing is taken
         // from the damaged list.
         return put(h, ".local/share/Steam" / k_proton, 60);
     }},
    {"lutris",
     [](const fs::path& h) {
         return put(h, "Games/magic-the-gathering-arena/drive_c/users/player" / k_tail);
     }},
    {"bottles flatpak",
     [](const fs::path& h) {
         return put(h, ".var/app/com.usebottles.bottles/data/bottles/bottles/MTGA/drive_c/users/me" /
                           k_tail);
     }},
    {"bottles",
     [](const fs::path& h) {
         return put(h, ".local/share/bottles/bottles/Games/drive_c/users/me" / k_tail);
     }},
    {"wine", [](const fs::path& h) { return put(h, ".wine/drive_c/users/alice" / k_tail); }},
    {"linked log",
     [](const fs::path& h) {
         // The expected answer is the link's own path, not that of the file it points to.
         const fs::path real = put(h, "elsewhere/Player.log");
         const fs::path link = h / ".wine/drive_c/users/alice" / k_tail;
         fs::create_directories(link.parent_path());
         fs::create_symlink(real, link);
         return link;
     }},
    {"dangling link and a folder named like the log",
     [](const fs::path& h) {
         // One candidate links to a file that does not exist, the other is a folder at the log's
         // full path. Neither counts as a log, so the default path is expected.
         const fs::path link = h / ".wine/drive_c/users/alice" / k_tail;
         fs::create_directories(link.parent_path());
         fs::create_symlink(h / "gone.log", link);
         fs::create_directories(h / ".local/share/bottles/bottles/B/drive_c/users/me" / k_tail);
         return fs::path();
     }},
    {"several: the one written last",
     [](const fs::path& h) {
         // The ages are 3600, 120, 7200 and 5 seconds; the last one wins by its time, not by the
         // kind of set-up it belongs to.
         put(h, k_tail, 3600);
         put(h, ".wine/drive_c/users/alice" / k_tail, 120);
         put(h, "Games/magic-the-gathering-arena/drive_c/users/a" / k_tail, 7200);
         return put(h, ".local/share/Steam" / k_proton, 5);
     }},
    // Logs outside the known places are not looked for: the home is not walked.
    {"nothing",
     [](const fs::path& h) {
         // The right file name is not enough: the first lies in a plain folder, the second in a
         // Wine folder below Downloads, and the third in a known Wine folder but without the
         // middle part of `k_tail`.
         put(h, "Downloads/MTGA/Player.log");
         put(h, "Downloads/.wine/drive_c/users/alice" / k_tail);
         put(h, ".wine/drive_c/users/alice/AppData/LocalLow/Player.log");
         return fs::path();
     }},
};

TEST(GameLogPath, FindsTheLogOfEachKindOfSetUp) {
    const ScopedEnv unset("TAVO_LOG_PATH", nullptr);
    for (const HomeLayout& layout : k_layouts) {
        // A fresh folder for each row keeps the logs of one layout from being found in the next.
        tavo_base::testing::TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directories(home / ".steam");
        // ~/.steam/steam is usually a link to the Steam root.
        if (std::string_view(layout.name) != "steam link" &&
            std::string_view(layout.name) != "steam library in config") {
            // The two rows left out put real folders at .steam/steam themselves. With the link in
            // place one log can be reached by two paths, and the "steam" row expects the one
            // through .local/share/Steam.
            fs::create_directories(home / ".local/share/Steam");
            fs::create_directory_symlink(home / ".local/share/Steam", home / ".steam/steam");
        }
        const ScopedEnv env_home("HOME", home.c_str());
        const fs::path expected = layout.lay_out(home);
        // An empty `expected` means that there is no log to find; `log_path` then names the
        // default place under HOME, not an empty path.
        EXPECT_EQ(log_path(), expected.empty() ? home / k_tail : expected) << layout.name;
    }
}

TEST(GameLogPath, TavoLogPathWinsOverAnyFoundLog) {
    tavo_base::testing::TempDir dir;
    put(dir.path(), ".wine/drive_c/users/alice" / k_tail);
    const ScopedEnv env_home("HOME", dir.path().c_str());
    const ScopedEnv log("TAVO_LOG_PATH", "/elsewhere/Player.log");
    EXPECT_EQ(log_path(), fs::path("/elsewhere/Player.log"));
    std::ostringstream said;
    auto follow = game_log_follower(log_path(), said);
    // The log under .wine exists, yet it is neither followed nor mentioned: with the variable set,
    // that one path is the only place reported.
    EXPECT_EQ(follow(), fs::path("/elsewhere/Player.log"));
    EXPECT_EQ(said.str(),
              "[watcher] no game log found; looked in:\n[watcher]   /elsewhere/Player.log\n");
}

TEST(GameLogPath, FollowerSearchesAgainAndSaysEachThingOnce) {
    const ScopedEnv unset("TAVO_LOG_PATH", nullptr);
    tavo_base::testing::TempDir dir;
    const ScopedEnv env_home("HOME", dir.path().c_str());
    std::ostringstream said;
    const fs::path chosen = log_path();
    auto follow = game_log_follower(chosen, said);
    EXPECT_EQ(follow(), dir.path() / k_tail);
    EXPECT_EQ(follow(), dir.path() / k_tail);
    const std::string looked = said.str();
    EXPECT_NE(looked.find("[watcher]   " + (dir.path() / k_tail).string() + "\n"), std::string::npos)
        << looked;
    // A place whose folder names vary is reported once with `*` in their stead, as nothing exists
    // yet to give the real names.
    EXPECT_NE(looked.find("[watcher]   " + (dir.path() / ".wine/drive_c/users/*" / k_tail).string()),
              std::string::npos)
        << looked;
    EXPECT_NE(looked.find((dir.path() / ".local/share/bottles/bottles/*/drive_c/users/*" / k_tail).string()),
              std::string::npos)
        << looked;
    // The follower has been called twice by now, so equal first and last positions show that the
    // second call did not repeat the message.
    EXPECT_EQ(looked.find("no game log found"), looked.rfind("no game log found"));

    // The game is installed and started under Wine while Tavo waits; later Steam's copy is newer.
    said.str("");
    // The stream was emptied just before, so the comparison below sees only what these two calls
    // write: one line for the change and nothing for the repeat.
    const fs::path wine = put(dir.path(), ".wine/drive_c/users/alice" / k_tail, 60);
    EXPECT_EQ(follow(), wine);
    EXPECT_EQ(follow(), wine);
    EXPECT_EQ(said.str(), "[watcher] following " + wine.string() + "\n");
    said.str("");
    // This log is new while the Wine one is 60 seconds old, so the follower moves on although the
    // log it followed still exists.
    const fs::path steam = put(dir.path(), ".local/share/Steam" / k_proton);
    EXPECT_EQ(follow(), steam);
    EXPECT_EQ(said.str(), "[watcher] following " + steam.string() + "\n");
}

}  // namespace game_log_path

}  // namespace
}  // namespace tavo_overlay_lib
