#include "draft/ratings/folder_stamp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <system_error>

namespace tavo_draft {

namespace {

// Adds the file at `path` to the stamp; a file that cannot be examined is added with its path
// alone and makes the stamp recent.
void add_file(FolderStamp& stamp, const std::filesystem::path& path, std::int64_t recent_ns) {
    FileStamp file{.path = path.native(), .identity = {}};
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        file.identity = tavo_base::identity_of(status);
        if (file.identity.changed_since(recent_ns)) stamp.recent = true;
    } else {
        stamp.recent = true;
    }
    stamp.files.push_back(std::move(file));
}

}  // namespace

FolderStamp file_stamp(const std::filesystem::path& file) {
    // Taken before the file is examined, so a write after this counts as recent.
    const std::int64_t recent_ns = tavo_base::recent_change_floor_ns();
    FolderStamp stamp;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 && errno == ENOENT) return stamp;
    add_file(stamp, file, recent_ns);
    return stamp;
}

std::optional<FolderStamp> folder_stamp(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& wanted) {
    // Taken before the files are examined, so a write after this counts as recent.
    const std::int64_t recent_ns = tavo_base::recent_change_floor_ns();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    FolderStamp stamp;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (wanted && !wanted(it->path())) continue;
        add_file(stamp, it->path(), recent_ns);
    }
    if (ec) stamp.recent = true;  // a listing cut short describes nothing for sure
    std::sort(stamp.files.begin(), stamp.files.end(),
              [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });
    return stamp;
}

}  // namespace tavo_draft
