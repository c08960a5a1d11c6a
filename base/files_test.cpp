/*
 * Runs the file functions against real files in a temporary folder made for each test. Several
 * tests count the folder's entries after a write, since a leftover temporary file would show up as
 * one entry too many. Failures are provoked at different stages: opening the folder, creating the
 * file, checking it, just before the rename and in the rename itself. The rename hook is global to
 * the process, so a test that sets it must clear it again.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/testing.hpp"
#include "base/unique_fd.hpp"

namespace tavo_base {
namespace {

// Counts direct children only. Names starting with a dot are included, so a forgotten temporary
// file is seen.
std::size_t entries(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(WriteAtomic, replaces_content_and_sets_mode) {
    testing::TempDir dir;
    const auto target = dir / "matches.json";
    TAVO_ASSERT_OK(write_atomic(target, "old"));
    // The first write used the default 0644, so finding 0600 below shows that the mode comes from
    // this call and not from the file it replaced.
    TAVO_ASSERT_OK(write_atomic(target, "new content", 0600));
    EXPECT_EQ(read_file(target, 1024).value(), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WriteAtomic, failure_before_rename_keeps_old_content_and_no_temporary) {
    testing::TempDir dir;
    const auto target = dir / "draft-history.json";
    TAVO_ASSERT_OK(write_atomic(target, "old"));
    testing_hooks::before_rename = [] { return Result<void>(fail("injected failure")); };
    auto r = write_atomic(target, "new");
    // Cleared before the first assertion: a failing ASSERT returns at once and would leave the
    // hook breaking later tests.
    testing_hooks::before_rename = nullptr;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "injected failure");
    EXPECT_EQ(read_file(target, 1024).value(), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WriteAtomic, missing_folder_fails_with_path) {
    testing::TempDir dir;
    // The write fails when it opens the folder, as missing parents are not created.
    auto r = write_atomic(dir / "no-such" / "x.json", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("no-such"), std::string::npos);
}

TEST(WriteAtomicAt, writes_through_the_folder_handle_and_replaces_a_link_not_its_target) {
    testing::TempDir dir;
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    TAVO_ASSERT_OK(write_atomic(dir / "elsewhere", "keep"));
    std::filesystem::create_symlink(dir / "elsewhere", dir / "replay.jsonl");
    ASSERT_TRUE(write_atomic_at(folder.get(), "replay.jsonl", "frames", 0600).has_value());
    EXPECT_EQ(read_file(dir / "replay.jsonl", 64).value(), "frames");
    EXPECT_EQ(read_file(dir / "elsewhere", 64).value(), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "replay.jsonl"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "replay.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The two are the new regular file and "elsewhere".
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(WriteAtomicAt, refused_check_and_failed_rename_leave_no_temporary) {
    testing::TempDir dir;
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    const auto refused = write_atomic_at(folder.get(), "a", "x", 0600,
                                         [](int) { return Result<void>(fail("not private")); });
    ASSERT_FALSE(refused.has_value());
    // Zero marks a failure that did not come from the operating system.
    EXPECT_EQ(refused.error().os_error, 0);
    EXPECT_EQ(refused.error().message, "not private");

    std::filesystem::create_directory(dir / "taken");
    std::filesystem::create_directory(dir / "taken" / "inside");
    // A regular file cannot be renamed over a directory, so this fails at the last step, when the
    // temporary file is already complete and the guard has to remove it.
    const auto rename = write_atomic_at(folder.get(), "taken", "x", 0600);
    ASSERT_FALSE(rename.has_value());
    EXPECT_EQ(rename.error().os_error, EISDIR);
    // Only "taken" is left: the refused "a" was never put in place, and "inside" lies one level
    // deeper.
    EXPECT_EQ(entries(dir.path()), 1u);

    // A relative name with an invalid folder descriptor fails on the first creation attempt, with
    // no retry.
    const auto closed = write_atomic_at(-1, "a", "x", 0600);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().os_error, EBADF);
}

TEST(ReadFile, refuses_files_over_the_limit) {
    testing::TempDir dir;
    const auto target = dir / "big";
    TAVO_ASSERT_OK(write_atomic(target, std::string(100, 'x')));
    // The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99.
    EXPECT_TRUE(read_file(target, 100).has_value());
    auto r = read_file(target, 99);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("larger than 99 bytes"), std::string::npos);
}

TEST(WriteAtomic, writes_through_a_link_to_a_regular_file) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "synced");
    TAVO_ASSERT_OK(write_atomic(dir / "synced" / "matches.json", "old"));
    std::filesystem::create_symlink(dir / "synced" / "matches.json", dir / "matches.json");
    TAVO_ASSERT_OK(write_atomic(dir / "matches.json", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "matches.json"));
    EXPECT_EQ(read_file(dir / "synced" / "matches.json", 64).value(), "new");
    // The temporary file is made beside the link's target, so this is the folder where a leftover
    // would be.
    EXPECT_EQ(entries(dir / "synced"), 1u);
    // The "synced" folder and the link.
    EXPECT_EQ(entries(dir.path()), 2u);

    // A dangling link has no target to keep: it is replaced by the file.
    std::filesystem::create_symlink(dir / "gone", dir / "ranks.json");
    TAVO_ASSERT_OK(write_atomic(dir / "ranks.json", "[]"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "ranks.json"));
    EXPECT_EQ(read_file(dir / "ranks.json", 64).value(), "[]");
}

TEST(ReadFile, refuses_what_is_not_a_regular_file_without_blocking) {
    testing::TempDir dir;
    // No process opens this FIFO for writing, so a blocking open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "matches.json").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    const struct {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {dir / "matches.json", "read " + (dir / "matches.json").string() + ": not a regular file"},
        {dir / "folder", "read " + (dir / "folder").string() + ": not a regular file"},
        {"/dev/zero", "read /dev/zero: not a regular file"},
    };
    for (const auto& c : cases) {
        // At 1 MiB the limit is no reason to refuse these entries; their type alone must be.
        // /dev/zero would otherwise deliver bytes without end.
        auto r = read_file(c.path, 1 << 20);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(RemoveStaleTemporaries, removes_only_our_old_temporary_files) {
    testing::TempDir dir;
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    // The first three have the full form of a temporary name. The others are an ordinary name, one
    // with nothing after the mark, one without the leading dot and one with a space in its suffix.
    const std::string names[] = {".matches.json.tmp-Ab12cD", ".catalog-cache.json.tmp-41-7",
                                 ".draft-history.json.tmp-zzzzzz", "matches.json",
                                 ".matches.json.tmp-", "notes.tmp-abc", ".x.tmp-a b"};
    for (const auto& name : names) {
        TAVO_ASSERT_OK(write_atomic(dir / name, "x"));
        // Has to follow the write, which gives the file a current time.
        std::filesystem::last_write_time(dir / name, old_time);
    }
    // Fresh, or not a regular file: kept.
    TAVO_ASSERT_OK(write_atomic(dir / ".ranks.json.tmp-fresh1", "x"));
    // Its name matches and its time is old, so only its type keeps it from removal.
    std::filesystem::create_directory(dir / ".replays.tmp-abcdef");
    std::filesystem::last_write_time(dir / ".replays.tmp-abcdef", old_time);

    // Of the seven old files three go and four stay; with the fresh file and the folder, six
    // entries remain.
    EXPECT_EQ(remove_stale_temporaries(dir.path(), std::chrono::hours(24)), 3u);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".matches.json.tmp-", ".ranks.json.tmp-fresh1",
                                              ".replays.tmp-abcdef", ".x.tmp-a b", "matches.json",
                                              "notes.tmp-abc"}));
    // A folder that cannot be opened counts as nothing removed, not as an error.
    EXPECT_EQ(remove_stale_temporaries(dir / "missing", std::chrono::seconds(0)), 0u);
}

}  // namespace
}  // namespace tavo_base
