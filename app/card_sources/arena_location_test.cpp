#include "app/card_sources/arena_location.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets TAVO_ARENA_DATA_DIR for one test and restores the unset state afterwards.
class ArenaLocationTest : public ::testing::Test {
  protected:
    ArenaLocationTest() { unsetenv("TAVO_ARENA_DATA_DIR"); }
    ~ArenaLocationTest() override { unsetenv("TAVO_ARENA_DATA_DIR"); }

    void point_at(const fs::path& path) { setenv("TAVO_ARENA_DATA_DIR", path.c_str(), 1); }

    // A file at `relative` below the temporary folder with the given age.
    fs::path file(const std::string& relative, std::chrono::seconds age = 0s) {
        const fs::path path = m_dir / relative;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(tavo_base::write_atomic(path, "x"));
        fs::last_write_time(path, m_now - age);
        return path;
    }

    tavo_base::testing::TempDir m_dir;
    fs::file_time_type m_now = fs::file_time_type::clock::now();
};

TEST_F(ArenaLocationTest, UnsetVariableGivesNoDatabase) {
    file("Raw_CardDatabase_a.mtga");
    EXPECT_EQ(arena_card_database(), std::nullopt);
}

TEST_F(ArenaLocationTest, AVariableNamingAFileGivesThatPathWhateverItsName) {
    const fs::path db = file("cards.db");
    point_at(db);
    EXPECT_EQ(arena_card_database(), db);
}

TEST_F(ArenaLocationTest, TheNewestFileOfTheThreeFoldersWins) {
    file("Raw_CardDatabase_a.mtga", 100s);
    const fs::path newer = file("Raw/Raw_CardDatabase_b.mtga", 10s);
    point_at(m_dir.path());
    EXPECT_EQ(arena_card_database(), newer);
}

TEST_F(ArenaLocationTest, DownloadsRawIsSearchedButNotDeeperFolders) {
    file("Raw/old/Raw_CardDatabase_deep.mtga");
    point_at(m_dir.path());
    EXPECT_EQ(arena_card_database(), std::nullopt);
    const fs::path found = file("Downloads/Raw/Raw_CardDatabase_c.mtga", 50s);
    EXPECT_EQ(arena_card_database(), found);
}

TEST_F(ArenaLocationTest, EqualTimesChooseTheGreaterPath) {
    file("Raw_CardDatabase_a.mtga", 5s);
    const fs::path b = file("Raw_CardDatabase_b.mtga", 5s);
    const std::vector<fs::path> folders = {m_dir.path()};
    EXPECT_EQ(arena_card_database_in(folders), b);
}

TEST_F(ArenaLocationTest, OnlyMatchingRegularFilesAreCandidates) {
    for (const char* name : {"Raw_CardDatabase.mtga", "raw_carddatabase_x.mtga",
                             "Raw_CardDatabase_x.MTGA", "Raw_CardDatabase_x.mtga.bak"}) {
        file(std::string("a/") + name);
    }
    fs::create_directories(m_dir / "a/Raw_CardDatabase_dir.mtga");
    const std::vector<fs::path> folders = {m_dir / "a"};
    EXPECT_EQ(arena_card_database_in(folders), std::nullopt);

    const fs::path target = file("elsewhere.sqlite");
    fs::create_symlink(target, m_dir / "a/Raw_CardDatabase_link.mtga");
    fs::create_symlink(m_dir / "missing", m_dir / "a/Raw_CardDatabase_dangling.mtga");
    EXPECT_EQ(arena_card_database_in(folders), m_dir / "a/Raw_CardDatabase_link.mtga");
}

// A set but empty variable is not unset: "Raw" and "Downloads/Raw" of the working folder are
// searched, and the path found is relative like them.
TEST_F(ArenaLocationTest, AnEmptyVariableSearchesTheWorkingFolder) {
    file("Raw/Raw_CardDatabase_e.mtga");
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir.path());
    setenv("TAVO_ARENA_DATA_DIR", "", 1);
    const auto found = arena_card_database();
    fs::current_path(previous);
    EXPECT_EQ(found, fs::path("Raw/Raw_CardDatabase_e.mtga"));
}

TEST_F(ArenaLocationTest, MissingFoldersGiveNoDatabase) {
    point_at(m_dir / "does-not-exist");
    EXPECT_EQ(arena_card_database(), std::nullopt);
}

// Symbolic links to themselves cannot be followed, even by root; the test needs one of them
// listed before the good file so that it shows the rest of the folder is still read.
TEST_F(ArenaLocationTest, AnEntryThatCannotBeFollowedIsSkippedAndTheListingGoesOn) {
    const fs::path good = file("a/Raw_CardDatabase_good.mtga");
    for (int i = 0; i < 8; ++i) {
        const fs::path loop = m_dir / ("a/Raw_CardDatabase_loop" + std::to_string(i) + ".mtga");
        fs::create_symlink(loop.filename(), loop);
    }
    bool loop_first = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir / "a")) {
        if (entry.path() == good) break;
        loop_first = true;
    }
    ASSERT_TRUE(loop_first) << "no loop listed before the good file";
    const std::vector<fs::path> folders = {m_dir / "a"};
    EXPECT_EQ(arena_card_database_in(folders), good);
}

}  // namespace
}  // namespace tavo_overlay_lib
