#pragma once
// What a folder's files look like on disk without reading them: per file its path, size,
// modification and change times and inode. Two equal stamps of a folder mean its listed files
// were not replaced, rewritten or touched in between, so what was read from them still holds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_identity.hpp"

namespace tavo_draft {

struct FileStamp {
    std::string path;
    tavo_base::FileIdentity identity;  // all zero for a file that could not be examined

    bool operator==(const FileStamp&) const = default;
};

struct FolderStamp {
    std::vector<FileStamp> files;  // sorted by path
    // Whether a file was modified so shortly before the stamp was taken that a further write in
    // the same clock tick could leave the stamp unchanged (or a file could not be examined); such
    // a stamp is never trusted to describe what was read. A file written anew always gets a new
    // inode or modification time, so a replaced file never looks unchanged.
    bool recent = false;

    bool operator==(const FolderStamp& other) const { return files == other.files; }
};

// A file changed less than this before its stamp counts as recent.
inline constexpr std::chrono::seconds k_recent_file_change = tavo_base::k_recent_file_change;

// The stamp of the folder's entries whose path `wanted` accepts (all when unset); an entry that
// cannot be examined is stamped with its path alone. Nothing when the folder cannot be listed.
std::optional<FolderStamp> folder_stamp(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& wanted = {});

// The stamp of one file, as `folder_stamp` of its folder with only that file wanted gives it,
// without listing the folder: no files when it does not exist.
FolderStamp file_stamp(const std::filesystem::path& file);

// What was read from a folder, by key, with the folder's stamp at the read: a read is made again
// only when the folder's stamp differs, and a read of a recent stamp is never kept. Safe for any
// number of threads; the reading itself runs outside the memo's lock.
template <class Key, class Value>
class StampedMemo {
public:
    explicit StampedMemo(std::size_t capacity) : m_capacity(capacity) {}

    template <class Read>
    Value get(const Key& key, const FolderStamp& stamp, Read&& read) {
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_kept.find(key);
            if (found != m_kept.end() && found->second.first == stamp) return found->second.second;
        }
        Value value = std::forward<Read>(read)();
        if (stamp.recent) return value;
        std::lock_guard lock(m_mutex);
        if (m_kept.size() >= m_capacity) m_kept.clear();  // past the capacity memory starts again
        m_kept.insert_or_assign(key, std::pair(stamp, value));
        return value;
    }

private:
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::map<Key, std::pair<FolderStamp, Value>> m_kept;
};

}  // namespace tavo_draft
