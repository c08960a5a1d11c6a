#include "draft/ratings/folder_stamp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <system_error>

namespace tavo_draft {

std::optional<FolderStamp> folder_stamp(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& wanted) {
    // Taken before the files are examined, so a write after this counts as recent.
    const std::int64_t taken_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
    const std::int64_t recent_ns =
        taken_ns - std::chrono::duration_cast<std::chrono::nanoseconds>(k_recent_file_change).count();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    FolderStamp stamp;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (wanted && !wanted(it->path())) continue;
        FileStamp file{.path = it->path().native(), .identity = {}};
        struct stat status {};
        if (::stat(it->path().c_str(), &status) == 0) {
            file.identity = tavo_base::identity_of(status);
            if (file.identity.changed_since(recent_ns)) stamp.recent = true;
        } else {
            stamp.recent = true;
        }
        stamp.files.push_back(std::move(file));
    }
    if (ec) stamp.recent = true;  // a listing cut short describes nothing for sure
    std::sort(stamp.files.begin(), stamp.files.end(),
              [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });
    return stamp;
}

}  // namespace tavo_draft
